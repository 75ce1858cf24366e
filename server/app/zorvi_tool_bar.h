#pragma once
// The main frame's tool bars and their tool tips. User-interface thread only.
#include <QPointer>
#include <QToolBar>
#include <vector>

class QAction;

namespace zorvi::server {

/// A tool bar of the main frame, known by its resource id (object name "ToolBar<id>").
/// Sliders and spin boxes embedded in it work as they do anywhere in Qt, so the bar
/// needs no message reflection of its own.
class CZorviToolBar : public QToolBar {
 public:
  CZorviToolBar(int id, const QString& title, QWidget* parent);
  int id() const { return id_; }

  /// The button of a command (nullptr when the bar has none).
  QAction* button(int command) const;
  /// Puts `control` in place of the placeholder button `command` (at the end when the
  /// bar has no such button), `width` pixels wide. Returns the control's action.
  QAction* replaceButton(int command, QWidget* control, int width);
  /// Inserts `widget` before the action `before` (at the end when null); its action
  /// carries `id`.
  QAction* insertBefore(QAction* before, QWidget* widget, int id);

 private:
  int id_;
};

/// The tool tips of the embedded controls, under their string ids. Qt shows a tool tip
/// for a disabled widget as well (the hover is tracked by the application, not by the
/// widget), so registering a tool only has to keep the list and set the text.
class CAdvancedToolTipCtrl {
 public:
  void addTool(QWidget* tool, const QString& text);
  void removeTool(QWidget* tool);
  /// The registered tools still alive, in registration order.
  std::vector<QWidget*> tools() const;

 private:
  std::vector<QPointer<QWidget>> tools_;
};

}  // namespace zorvi::server
