/*
 * Builds the help window: a contents tree and a filtered keyword list beside a text browser. Tree
 * and list items carry their target as item data, and picking one runs through showTarget(), which
 * asks the set for a URL and loads it. Links inside pages and the Back and Forward buttons move
 * the browser directly. Its sourceChanged signal covers all these ways, and from there the
 * matching topic is marked in the tree, so the tree follows the page however it was reached.
 */
#include "server/help/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <vector>

#include "server/help/help_set.h"

namespace zorvi::server::help {
namespace {

// The tree and the list both store the "page[#anchor]" string under this role.
constexpr int kTargetRole = Qt::UserRole;

}  // namespace

CHelpWindow::CHelpWindow(const CHelpSet& set, QWidget* parent) : QWidget(parent), set_(set) {
  setObjectName(QStringLiteral("HelpWindow"));
  // Keeps this a window of its own even with a parent; without the flag it would be drawn inside
  // the modal dialog that owns it.
  setWindowFlag(Qt::Window);
  setWindowTitle(tr("%1 Help").arg(set_.product()));

  auto* buttons = new QHBoxLayout;
  const auto makeButton = [this, buttons](const char* name, const QString& text) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttons->addWidget(button);
    return button;
  };
  back_ = makeButton("HelpBack", tr("< &Back"));
  forward_ = makeButton("HelpForward", tr("&Forward >"));
  QToolButton* home = makeButton("HelpHome", tr("&Contents"));
  buttons->addStretch(1);

  panes_ = new QTabWidget(this);
  panes_->setObjectName(QStringLiteral("HelpPanes"));
  contents_ = new QTreeWidget(panes_);
  contents_->setObjectName(QStringLiteral("HelpContents"));
  contents_->setHeaderHidden(true);
  panes_->addTab(contents_, tr("Contents"));

  auto* indexPane = new QWidget(panes_);
  auto* indexLayout = new QVBoxLayout(indexPane);
  indexLayout->setContentsMargins(0, 0, 0, 0);
  indexFilter_ = new QLineEdit(indexPane);
  indexFilter_->setObjectName(QStringLiteral("HelpIndexFilter"));
  indexFilter_->setPlaceholderText(tr("Type a keyword"));
  index_ = new QListWidget(indexPane);
  index_->setObjectName(QStringLiteral("HelpIndex"));
  indexLayout->addWidget(indexFilter_);
  indexLayout->addWidget(index_);
  panes_->addTab(indexPane, tr("Index"));

  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  // The browser follows links by itself but does not hand web addresses to the desktop's browser.
  browser_->setOpenExternalLinks(false);
  browser_->setOpenLinks(true);

  auto* splitter = new QSplitter(this);
  splitter->addWidget(panes_);
  splitter->addWidget(browser_);
  // The browser, at position 1, takes the extra width when the window grows.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({220, 560});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(splitter, 1);

  // There is no history yet; from here on the browser's two availability signals switch the
  // buttons.
  back_->setEnabled(false);
  forward_->setEnabled(false);
  connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(home, &QToolButton::clicked, this, [this] { showContentsPane(); });
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::sourceChanged, this,
          [this](const QUrl& source) { markCurrentTopic(source); });
  // Activation covers the Enter key and the click signal a single click. One action can raise
  // both, which just asks for the same target again.
  connect(contents_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { showTarget(item->data(0, kTargetRole).toString()); });
  connect(contents_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { showTarget(item->data(0, kTargetRole).toString()); });
  connect(indexFilter_, &QLineEdit::textChanged, this, &CHelpWindow::filterIndex);
  connect(indexFilter_, &QLineEdit::returnPressed, this, &CHelpWindow::openIndexItem);
  connect(index_, &QListWidget::itemActivated, this, [this] { openIndexItem(); });
  connect(index_, &QListWidget::itemClicked, this, [this] { openIndexItem(); });

  fillContents();
  fillIndex();
  resize(820, 600);
}

void CHelpWindow::fillContents() {
  std::vector<QTreeWidgetItem*> parents;  // the last item at each depth
  for (const ContentsEntry& entry : set_.contents()) {
    const auto depth = static_cast<std::size_t>(entry.depth);
    // Cuts the list back to the ancestors of this topic. For depths 0, 1, 1 the second 1 shrinks
    // it to the depth 0 item, which becomes the parent. This needs depths that rise by at most
    // one, as the set ensures: a jump would pad the list with null pointers.
    parents.resize(depth);
    QTreeWidgetItem* item =
        parents.empty() ? new QTreeWidgetItem(contents_) : new QTreeWidgetItem(parents.back());
    item->setText(0, QString::fromStdString(entry.title));
    item->setData(0, kTargetRole, QString::fromStdString(entry.target));
    parents.push_back(item);
  }
  contents_->expandAll();
}

void CHelpWindow::fillIndex() {
  for (const IndexEntry& entry : set_.index()) {
    // Passing the list as parent appends the item and gives the list ownership, so rows keep the
    // sorted order of the set.
    auto* item = new QListWidgetItem(QString::fromStdString(entry.keyword), index_);
    item->setData(kTargetRole, QString::fromStdString(entry.target));
  }
}

void CHelpWindow::filterIndex(const QString& text) {
  // An empty text is contained in every keyword and begins each one, so clearing the field shows
  // all rows and selects the first.
  const QString needle = text.trimmed();
  QListWidgetItem* firstMatch = nullptr;
  QListWidgetItem* firstPrefix = nullptr;  // a keyword that begins with the text wins
  for (int row = 0; row < index_->count(); ++row) {
    QListWidgetItem* item = index_->item(row);
    const bool match = item->text().contains(needle, Qt::CaseInsensitive);
    item->setHidden(!match);
    if (match && firstMatch == nullptr) {
      firstMatch = item;
    }
    if (match && firstPrefix == nullptr && item->text().startsWith(needle, Qt::CaseInsensitive)) {
      firstPrefix = item;
    }
  }
  // For "gain", a row "Gain" is chosen even if "Auto gain" stands above it. With no match the
  // pointer is null and every row is hidden, so Enter opens nothing.
  index_->setCurrentItem(firstPrefix != nullptr ? firstPrefix : firstMatch);
}

// Serves Enter in the filter field as well as clicks in the list. The hidden test keeps a row that
// was filtered out from being opened.
void CHelpWindow::openIndexItem() {
  if (QListWidgetItem* item = index_->currentItem(); item != nullptr && !item->isHidden()) {
    showTarget(item->data(kTargetRole).toString());
  }
}

bool CHelpWindow::showTarget(const QString& target) {
  const QUrl url = set_.urlFor(target);
  // An unknown target leaves the present page in place and reports false, so that the caller can
  // choose a fallback.
  if (url.isEmpty()) {
    return false;
  }
  browser_->setSource(url);
  return true;
}

void CHelpWindow::showContentsPane() {
  panes_->setCurrentWidget(contents_);
  showTarget(QString::fromLatin1(CHelpSet::kContentsPage));
}

void CHelpWindow::showIndexPane() {
  // The index pane is the second tab added in the constructor, hence 1; changing the tab order
  // means changing this number.
  panes_->setCurrentIndex(1);
  indexFilter_->setFocus();
  indexFilter_->selectAll();
  // A new window has no page yet and gets the contents page; one already in use keeps what the
  // user was reading.
  if (browser_->source().isEmpty()) {
    showTarget(QString::fromLatin1(CHelpSet::kContentsPage));
  }
}

void CHelpWindow::markCurrentTopic(const QUrl& source) {
  // The topic of the page shown: its exact target first, else the first topic on the page.
  const QString page = QFileInfo(source.path()).fileName();
  // For "camera-window.html#properties" the topic with that very target wins at once. Failing
  // that, the first topic with the page "camera-window.html" is taken, whatever its anchor.
  const QString exact =
      source.fragment().isEmpty() ? page : page + QLatin1Char('#') + source.fragment();
  QTreeWidgetItem* best = nullptr;
  for (QTreeWidgetItemIterator it(contents_); *it != nullptr; ++it) {
    const QString target = (*it)->data(0, kTargetRole).toString();
    if (target == exact) {
      best = *it;
      break;
    }
    if (best == nullptr && target.section(QLatin1Char('#'), 0, 0) == page) {
      best = *it;
    }
  }
  // A page that no topic names leaves the old mark where it is.
  if (best != nullptr && contents_->currentItem() != best) {
    // The tree's signals are held back so that moving the mark is not reported as a change of
    // topic.
    const QSignalBlocker blocker(contents_);
    contents_->setCurrentItem(best);
  }
}

// Gives the file name without the anchor, and an empty string before the first page is loaded.
QString CHelpWindow::currentPage() const {
  return QFileInfo(browser_->source().path()).fileName();
}

}  // namespace zorvi::server::help
