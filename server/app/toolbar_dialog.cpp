/*
 * Shows one checkable entry per tool bar and passes the marks on to the host. The host's state
 * comes in through refresh(), and a click travels the other way: it flips the mark, the list
 * reports the change, and apply() sends the marks to ShowToolBand(). Both directions change the
 * same items, so refreshing_ keeps the first from setting off the second.
 */
#include "server/app/toolbar_dialog.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/app/frame_rules.h"
#include "server/framework/language_module.h"

namespace zorvi::server {

namespace {
// Takes a control's text from the current language module, falling back to the given Latin-1 text
// when the module, the dialog resource or the text itself is absent.
QString dialogText(int control, const char* fallback) {
  if (const CLanguageModule* module = CLanguageModule::current()) {
    if (const DialogResource* dialog = module->dialog(CToolbarDialog::kDialogId)) {
      QString text = dialog->control(control);
      if (!text.isEmpty()) {
        return text;
      }
    }
  }
  return QString::fromLatin1(fallback);
}
}  // namespace

CToolbarDialog::CToolbarDialog(IToolBarHost& host, QWidget* parent)
    : QDialog(parent, Qt::Tool), host_(host) {
  setObjectName(QStringLiteral("ToolbarDialog"));
  // Closing destroys the object, so a plain pointer to the dialog must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  const CLanguageModule* module = CLanguageModule::current();
  const DialogResource* resource = module != nullptr ? module->dialog(kDialogId) : nullptr;
  setWindowTitle(resource != nullptr && !resource->title.isEmpty() ? resource->title
                                                                   : QStringLiteral("Toolbars"));
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("Control%1").arg(kListId));
  for (int id : frame_rules::kDialogToolBars) {
    auto* item = new QListWidgetItem(loadString(id), list_);
    // The id stored here ties the row to its tool bar; refresh() and apply() read it back instead
    // of relying on the row number.
    item->setData(Qt::UserRole, id);
    // The mark is toggled by the dialog itself (a click anywhere on the entry), so the
    // list's own check box handling stays off.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
  layout->addWidget(list_);
  auto* close = new QPushButton(dialogText(kCloseId, "Close"), this);
  close->setObjectName(QStringLiteral("Control%1").arg(kCloseId));
  layout->addWidget(close);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  // Connected only after the list is filled, so setting the first marks above does not reach
  // apply().
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem*) { apply(); });
  // A click on an enabled entry toggles its mark; the change applies every entry.
  connect(list_, &QListWidget::itemClicked, this, [](QListWidgetItem* item) {
    if ((item->flags() & Qt::ItemIsEnabled) != 0) {
      item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
  });
  refresh();
}

void CToolbarDialog::refresh() {
  // Changing flags or marks emits itemChanged. Without this guard the first changed row would make
  // apply() send the rows not yet refreshed to the host with their old marks.
  refreshing_ = true;
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    const int id = item->data(Qt::UserRole).toInt();
    bool enabled = true;
    if (id == frame_rules::kTransportToolBar) {
      enabled = host_.activeDeviceHasTransport();
    }
    item->setFlags(enabled ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags);
    // A disabled entry is unchecked even if its bar is visible, so the next apply() asks the host
    // to hide that bar.
    item->setCheckState(enabled && host_.toolBandVisible(id) ? Qt::Checked : Qt::Unchecked);
  }
  refreshing_ = false;
}

void CToolbarDialog::placeAt(const QPoint& cursor, const QSize& screen) {
  // The size has to be settled before frameGeometry() is read for the position.
  adjustSize();
  const frame_rules::Point p = frame_rules::toolBarDialogPosition(
      {cursor.x(), cursor.y()}, {frameGeometry().width(), frameGeometry().height()},
      {screen.width(), screen.height()});
  move(p.x, p.y);
}

void CToolbarDialog::apply() {
  if (refreshing_) {
    return;
  }
  // Every entry in list order, as the user's choice.
  for (int row = 0; row < list_->count(); ++row) {
    const QListWidgetItem* item = list_->item(row);
    host_.ShowToolBand(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked,
                       /*refresh=*/false, /*byUser=*/true);
  }
}

void CToolbarDialog::closeEvent(QCloseEvent* event) {
  event->accept();
  QDialog::closeEvent(event);
}

}  // namespace zorvi::server
