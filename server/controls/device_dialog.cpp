/*
 * Builds a modal window of four selector lists with OK and Cancel, and ties the lists to one
 * document. The constructor hands each list the document as if it had just become active, then
 * cuts the list off from later changes of the active document. Showing the dialog fires the
 * document-changed event, on which the lists fill themselves. A choice goes from the list straight
 * to the document, so OK and Cancel decide only what runDeviceDialog returns.
 */
#include "server/controls/device_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/camera/device_manager.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/language_module.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {
namespace {

// Looks the text up in the current language module and uses the built-in English one when the
// module, the dialog resource or the text itself is absent. The fallback must be Latin-1.
QString dialogText(int control, const char* fallback) {
  const CLanguageModule* module = CLanguageModule::current();
  const DialogResource* dialog =
      module != nullptr ? module->dialog(device_dialog_ids::kDialog) : nullptr;
  const QString text = dialog != nullptr ? dialog->control(control) : QString();
  return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

}  // namespace

CDeviceDialog::CDeviceDialog(CMarvaneDoc& document, QWidget* parent, CEventManager* events)
    : QDialog(parent),
      document_(document),
      events_(events != nullptr ? *events : CEventManager::instance()) {
  setObjectName(QStringLiteral("CDeviceDialog"));

  norm_ = new CVNormComboBox(this, &events_);
  format_ = new CVFormatComboBox(this, &events_);
  rate_ = new CFrameRateCombo(this, &events_);
  input_ = new CInputComboBox(this, &events_);
  // The tool bar's widths are too narrow for a dialog.
  for (QWidget* list : {static_cast<QWidget*>(norm_), static_cast<QWidget*>(format_),
                        static_cast<QWidget*>(rate_), static_cast<QWidget*>(input_)}) {
    // The list constructors call setFixedWidth, which pins the minimum and the maximum alike, so
    // both have to be set again before the form can stretch the lists.
    list->setMinimumWidth(160);
    list->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  // Replaces the names the constructors gave, such as "norm_1115", by the dialog's own control
  // ids.
  norm_->setObjectName(QString::number(device_dialog_ids::kVideoNorm));
  format_->setObjectName(QString::number(device_dialog_ids::kVideoFormat));
  rate_->setObjectName(QString::number(device_dialog_ids::kFrameRate));
  input_->setObjectName(QString::number(device_dialog_ids::kInputChannel));

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->addRow(dialogText(device_dialog_ids::kVideoNorm, "Video &norm:"), norm_);
  form->addRow(dialogText(device_dialog_ids::kVideoFormat, "Video &format:"), format_);
  form->addRow(dialogText(device_dialog_ids::kFrameRate, "F&rame rate:"), rate_);
  form->addRow(dialogText(device_dialog_ids::kInputChannel, "&Input channel:"), input_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  ok_ = new QPushButton(dialogText(ids::IDOK_BUTTON, "OK"), this);
  cancel_ = new QPushButton(dialogText(ids::IDCANCEL_BUTTON, "Cancel"), this);
  ok_->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Each list follows this dialog's document and nothing else: it keeps listening to
  // event 1 (the document's changes) but no longer to event 2, so a window that becomes
  // active meanwhile cannot move the dialog onto another camera.
  EventParam param;
  param.document = &document_;
  for (CDefaultEventListener* list :
       std::initializer_list<CDefaultEventListener*>{norm_, format_, rate_, input_}) {
    // The document has to be delivered before the listener is removed: this event is what gives
    // the list its active document.
    events_.sendEvent(list, ActiveDocumentChanged, &param);
    events_.removeListener(ActiveDocumentChanged, list);
  }
  events_.addListener(DocumentChanged, this);
}

CDeviceDialog::~CDeviceDialog() {
  events_.removeListener(AllEvents, this);
}

// The visibility test keeps a dialog that is not on screen from being rejected.
void CDeviceDialog::onEvent(int id, const EventParam*) {
  // A lost device closes its window at the next idle: nothing is left to set up.
  if (id == DocumentChanged && document_.isDeviceLost() && isVisible()) {
    reject();
  }
}

void CDeviceDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The event goes out only after the base class has handled the show.
  events_.fire(DocumentChanged);
  setWindowTitle(QString::fromStdWString(deviceItemText(document_.identity())));
}

bool runDeviceDialog(CMarvaneDoc& document) {
  // The dialog lives on the stack and exec blocks until it closes, so the document must outlast
  // the call.
  CDeviceDialog dialog(document, document.view());
  return dialog.exec() == QDialog::Accepted;
}

void installDeviceDialog() {
  CMarvaneDoc::setDeviceDialog([](CMarvaneDoc& document) { return runDeviceDialog(document); });
}

}  // namespace zorvi::server
