#pragma once
// The help window: the contents tree and the keyword index on the left, the page
// on the right, with back, forward and contents buttons. GUI thread only.
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class QTreeWidget;

namespace zorvi::server::help {

class CHelpSet;

class CHelpWindow : public QWidget {
  Q_OBJECT
 public:
  /// `set` must outlive the window and be usable.
  explicit CHelpWindow(const CHelpSet& set, QWidget* parent = nullptr);

  /// Shows "page[#anchor]" of the set; false (and nothing changes) when the set
  /// has no such page.
  bool showTarget(const QString& target);
  /// The contents pane in front, the contents page shown.
  void showContentsPane();
  /// The index pane in front with its filter field focused.
  void showIndexPane();

  /// The page file shown now ("camera-window.html"), empty before the first page.
  QString currentPage() const;
  QTextBrowser* browser() const { return browser_; }

 private:
  void fillContents();
  void fillIndex();
  void filterIndex(const QString& text);
  void openIndexItem();
  /// Selects the contents topic of the page shown.
  void markCurrentTopic(const QUrl& source);

  const CHelpSet& set_;
  QTabWidget* panes_ = nullptr;
  QTreeWidget* contents_ = nullptr;
  QLineEdit* indexFilter_ = nullptr;
  QListWidget* index_ = nullptr;
  QTextBrowser* browser_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
};

}  // namespace zorvi::server::help
