/*
 * Lets the user pick one free device from a list and hands its identity back to the caller.
 * refresh() fills records_ and the list widget in the same order, so a row number doubles as an
 * index into records_. onOk() relies on this to copy the picked record into chosen_ before it
 * accepts the dialog, and run() returns that copy, or an empty identity when the dialog ends any
 * other way.
 */
#include "server/controls/select_device_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/framework/language_module.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {
namespace {

QString dialogText(int control, const char* fallback) {
  const CLanguageModule* module = CLanguageModule::current();
  const DialogResource* dialog =
      module != nullptr ? module->dialog(ids::IDD_SELECT_DEVICE) : nullptr;
  const QString text = dialog != nullptr ? dialog->control(control) : QString();
  return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

}  // namespace

CSelectDeviceDialog::CSelectDeviceDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CSelectDeviceDialog"));
  // F1 and the Help button open the help at this dialog's page.
  setProperty("helpContext", ids::IDD_SELECT_DEVICE);
  const CLanguageModule* module = CLanguageModule::current();
  const DialogResource* dialog =
      module != nullptr ? module->dialog(ids::IDD_SELECT_DEVICE) : nullptr;
  setWindowTitle(dialog != nullptr ? dialog->title : QStringLiteral("Select Device"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(dialogText(ids::IDC_DEVICE_LIST, ""), this));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("1022"));
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  refresh_ = new QPushButton(dialogText(ids::IDC_REFRESH, "&Refresh"), this);
  help_ = new QPushButton(dialogText(ids::IDC_HELP, "&Help"), this);
  // The help system connects the button named after its control id (and disables it
  // when no help is installed).
  help_->setObjectName(QStringLiteral("1044"));
  ok_ = new QPushButton(dialogText(ids::IDOK_BUTTON, "OK"), this);
  cancel_ = new QPushButton(dialogText(ids::IDCANCEL_BUTTON, "Cancel"), this);
  ok_->setDefault(true);
  buttons->addWidget(refresh_);
  buttons->addWidget(help_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
  connect(ok_, &QPushButton::clicked, this, [this] { onOk(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  // Goes through pressOk() and not onOk(), because the message row shown when no device is free
  // can be double-clicked too; the disabled OK button then stops it.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { pressOk(); });
  resize(420, 260);
  // Has to follow the creation of list_ and ok_, which it writes to. run() does not refill the
  // list, so its content dates from here or from the last refresh().
  refresh();
}

void CSelectDeviceDialog::refresh() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CDeviceManager::instance().refreshDeviceList();
  list_->clear();
  records_ = CDeviceManager::instance().getFreeDevices();
  if (!records_.empty()) {
    ok_->setEnabled(true);
    for (const DeviceIdentity& id : records_) {
      list_->addItem(QString::fromStdWString(deviceItemText(id)));
    }
    list_->setCurrentRow(0);
  } else {
    ok_->setEnabled(false);
    list_->addItem(loadString(ids::IDS_NO_DEVICE_FOUND));
    list_->setCurrentRow(-1);
    list_->clearSelection();
  }
  QApplication::restoreOverrideCursor();
}

bool CSelectDeviceDialog::pressOk() {
  if (!ok_->isEnabled()) {
    return false;
  }
  onOk();
  return true;
}

void CSelectDeviceDialog::onOk() {
  const int row = list_->currentRow();
  // The message row has no record behind it: row 0 with an empty records_ gives 0 >= 0, so the
  // dialog stays open. The sign is tested before the cast, which would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= records_.size()) {
    return;
  }
  chosen_ = records_[static_cast<std::size_t>(row)];
  accept();
}

DeviceIdentity CSelectDeviceDialog::run() {
  // Drops the pick of an earlier run, so that chosen() is empty after a cancel.
  chosen_ = DeviceIdentity();
  if (exec() == QDialog::Accepted) {
    return chosen_;
  }
  return DeviceIdentity();
}

}  // namespace zorvi::server
