#pragma once
// The tool dialogs of the camera windows: the sequence status (112), the recorder
// status (117) and the region of interest (121). They sit 10 pixels inside the MDI
// area, and at most one of them is visible. User-interface thread only.
#include <QPointer>
#include <functional>

class QDialog;
class QWidget;

namespace zorvi::server {

class CDocument;
class CEventManager;

class CToolDialogs {
 public:
  /// `frame` parents the sequence status, `mdiArea` the other two (and gives the area
  /// they are placed in). `activeDocument` names the document a new dialog follows.
  CToolDialogs(QWidget* frame, QWidget* mdiArea, std::function<CDocument*()> activeDocument,
               CEventManager* events = nullptr);
  ~CToolDialogs();
  CToolDialogs(const CToolDialogs&) = delete;
  CToolDialogs& operator=(const CToolDialogs&) = delete;

  /// The show operation: creates and places the dialog and shows it, hiding the other
  /// two first; a visible dialog is hidden instead. Returns whether it is visible now.
  bool toggle(int dialogId);
  /// Shows (hiding the other two) or hides the dialog.
  void setVisible(int dialogId, bool show);
  bool visible(int dialogId) const;
  /// The dialog (nullptr before its first show).
  QDialog* dialog(int dialogId) const;
  void hideAll();

 private:
  QDialog* create(int dialogId);
  void place(int dialogId, QDialog& dialog) const;
  QPointer<QDialog>& slot(int dialogId);
  const QPointer<QDialog>& slot(int dialogId) const;

  QWidget* frame_;
  QWidget* mdiArea_;
  std::function<CDocument*()> activeDocument_;
  CEventManager* events_;
  QPointer<QDialog> sequence_;
  QPointer<QDialog> recorder_;
  QPointer<QDialog> region_;
  QPointer<QDialog> none_;
};

}  // namespace zorvi::server
