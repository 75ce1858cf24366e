/*
 * Shows the selection of the active document's view in six number fields and turns typing back
 * into selections. Events reach updateFields() through onEvent(); it writes the fields while
 * ready_ is false, so that its own text changes start no timer. Typing runs the other way:
 * fieldEdited() restarts the field's timer, and applyField() later puts the text through
 * applyRoiField(), gives the result to the view and reads the view's selection back. The buttons
 * and the size lock act on the view directly. followDocument() swaps document and view together.
 */
#include "server/controls/select_roi_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/language_module.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {

namespace {

// Shared by all instances and read at each timer start, so a new value counts from the next edit
// and leaves running timers alone.
int gApplyDelayMs = 800;

// Turns an array position back into its field, the inverse of index(). The order must match the
// enum and the id arrays kEdits and kSpins, since the constructor walks them with one counter.
constexpr std::array<RoiField, 6> kFields{RoiField::Left,   RoiField::Top,   RoiField::Right,
                                          RoiField::Bottom, RoiField::Width, RoiField::Height};

/// Default texts of the controls when the language bundle has none.
QString controlText(int id) {
  if (const CLanguageModule* module = CLanguageModule::current()) {
    if (const DialogResource* dialog = module->dialog(ids::IDD_SELECT_ROI)) {
      if (QString text = dialog->control(id); !text.isEmpty()) {
        return text;
      }
    }
  }
  switch (id) {
    case roi_ids::kApply:
      return QStringLiteral("Apply");
    case roi_ids::kCentre:
      return QStringLiteral("Center");
    case roi_ids::kBack:
      return QStringLiteral("Back");
    case roi_ids::kClear:
      return QStringLiteral("Clear");
    case roi_ids::kSizeLock:
      return QStringLiteral("Lock size");
    // The numeric cases are the edit ids from roi_ids::kEdits: each label's text is looked up
    // under the id of the edit line beside it.
    case 1084:
      return QStringLiteral("Left:");
    case 1093:
      return QStringLiteral("Top:");
    case 1095:
      return QStringLiteral("Right:");
    case 1097:
      return QStringLiteral("Bottom:");
    case 1103:
      return QStringLiteral("Width:");
    case 1105:
      return QStringLiteral("Height:");
    default:
      return {};
  }
}

QPushButton* makeButton(QWidget* parent, int id, int icon) {
  auto* button = new QPushButton(controlText(id), parent);
  button->setObjectName(QString::number(id));
  // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter would then
  // click one of them.
  button->setAutoDefault(false);
  button->setDefault(false);
  if (const CLanguageModule* module = CLanguageModule::current();
      module != nullptr && module->hasIcon(icon)) {
    button->setIcon(module->icon(icon));
    // The tool tip takes over the text, so it must be set before the text is cleared.
    button->setToolTip(button->text());
    button->setText(QString());
  }
  return button;
}

}  // namespace

// ---- A field --------------------------------------------------------------------------

CRoiSpinField::CRoiSpinField(QWidget* parent) : QAbstractSpinBox(parent) {
  setKeyboardTracking(true);
  setAccelerated(true);
}

void CRoiSpinField::setRange(long minimum, long maximum) {
  minimum_ = minimum;
  // A reversed range shrinks to its minimum: 24 and 10 give 24..24. std::clamp in stepBy() needs
  // the lower bound not to exceed the upper. The text stays as it is, even when it lies outside
  // the new range.
  maximum_ = std::max(minimum, maximum);
  update();
}

void CRoiSpinField::setValue(long value) {
  const QString text = QString::number(value);
  // Setting a QLineEdit's text moves the cursor and clears selection and undo history, so a
  // refresh with an unchanged number must not touch it.
  if (lineEdit()->text() != text) {
    lineEdit()->setText(text);
  }
}

std::optional<long> CRoiSpinField::value() const {
  // Kept in a local because the string_view points into its buffer while the text is parsed.
  const QByteArray text = lineEdit()->text().toLatin1();
  return parseRoiFieldText(
      std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

void CRoiSpinField::stepBy(int steps) {
  // The start value is clamped before the step: with range 0..100 and "250" typed, one step down
  // gives 99, not 100. Text that is no number counts as the minimum. The new text raises
  // textChanged like a keystroke, so an arrow click is also applied through the field's timer.
  const long from = std::clamp(value().value_or(minimum_), minimum_, maximum_);
  setValue(std::clamp(from + steps, minimum_, maximum_));
  lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled CRoiSpinField::stepEnabled() const {
  const std::optional<long> v = value();
  // Both arrows stay on for text that is no number, as stepBy() can start from the minimum. A
  // number above the range leaves just the down arrow, one below it just the up arrow.
  if (!v) {
    return StepUpEnabled | StepDownEnabled;
  }
  StepEnabled steps = StepNone;
  if (*v < maximum_) {
    steps |= StepUpEnabled;
  }
  if (*v > minimum_) {
    steps |= StepDownEnabled;
  }
  return steps;
}

// ---- The dialog -----------------------------------------------------------------------

void CSelectROIDialog::setApplyDelayMs(int ms) {
  // A negative delay becomes 0, which lets the timer fire as soon as the event loop runs again.
  gApplyDelayMs = std::max(0, ms);
}

int CSelectROIDialog::applyDelayMs() {
  return gApplyDelayMs;
}

CSelectROIDialog::CSelectROIDialog(QWidget* parent, CEventManager* events)
    : QDialog(parent), events_(events != nullptr ? events : &CEventManager::instance()) {
  setObjectName(QStringLiteral("Dialog121"));
  if (const CLanguageModule* module = CLanguageModule::current()) {
    if (const DialogResource* dialog = module->dialog(ids::IDD_SELECT_ROI)) {
      setWindowTitle(dialog->title);
    }
  }

  auto* fields = new QGridLayout;
  for (int i = 0; i < 6; ++i) {
    auto* spin = new CRoiSpinField(this);
    spin->setObjectName(QString::number(roi_ids::kSpins[i]));
    spin->edit()->setObjectName(QString::number(roi_ids::kEdits[i]));
    auto* label = new QLabel(controlText(roi_ids::kEdits[i]), this);
    label->setBuddy(spin);
    // Left, top, right, bottom in two columns; width and height below.
    const int row = i / 2;
    // Labels take the even columns and fields the odd ones: i = 3 (bottom) gives row 1, label in
    // column 2, field in column 3.
    const int column = (i % 2) * 2;
    fields->addWidget(label, row, column);
    fields->addWidget(spin, row, column + 1);
    spins_[i] = spin;

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timers_[i] = timer;
    const RoiField field = kFields[i];
    connect(timer, &QTimer::timeout, this, [this, field] { applyField(field); });
    // Every keystroke counts, also those that leave the field without a valid number.
    connect(spin->edit(), &QLineEdit::textChanged, this, [this, field] { fieldEdited(field); });
  }

  apply_ = makeButton(this, roi_ids::kApply, 439);
  centre_ = makeButton(this, roi_ids::kCentre, 443);
  back_ = makeButton(this, roi_ids::kBack, 440);
  clear_ = makeButton(this, roi_ids::kClear, 441);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (view_) {
      view_->applySelection();
    }
  });
  connect(centre_, &QPushButton::clicked, this, [this] {
    if (view_) {
      view_->centerROI();
    }
  });
  connect(back_, &QPushButton::clicked, this, [this] {
    if (view_) {
      view_->roiBack();
    }
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (view_) {
      view_->clearROI();
    }
  });
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {apply_, centre_, back_, clear_}) {
    buttons->addWidget(b);
  }

  sizeLock_ = new QCheckBox(controlText(roi_ids::kSizeLock), this);
  sizeLock_->setObjectName(QString::number(roi_ids::kSizeLock));
  // Uses clicked and not toggled: setChecked() in updateFields() emits toggled but not clicked, so
  // showing the view's state does not write it back to the view.
  connect(sizeLock_, &QCheckBox::clicked, this, [this](bool on) {
    if (view_) {
      view_->setSizeLock(on);
      updateFromView();
    }
  });

  auto* box = new QVBoxLayout(this);
  box->addLayout(fields);
  box->addWidget(sizeLock_);
  box->addLayout(buttons);

  // There is no view yet, so this ends in the early branch of updateFields() and disables the
  // controls, which must all exist by now.
  updateFields(Orbelin::RECT{-1, -1, -1, -1});
  ready_ = true;
  events_->addListener(ActiveDocumentChanged, this);
}

CSelectROIDialog::~CSelectROIDialog() {
  events_->removeListener(AllEvents, this);
}

bool CSelectROIDialog::applyPending(RoiField field) const {
  return timers_[index(field)]->isActive();
}

void CSelectROIDialog::onEvent(int id, const EventParam* param) {
  switch (id) {
    case ActiveDocumentChanged:
      // A document of another type casts to null and is treated like no document.
      followDocument(param != nullptr ? dynamic_cast<CMarvaneDoc*>(param->document) : nullptr);
      break;
    case DocumentChanged:
    case ROIChanged:
      if (view_) {
        updateFromView();
      }
      break;
    case ROITracking:
      if (view_ && param != nullptr) {
        // The cast is unchecked, so whoever sends ROITracking must pass a ROITrackingParam. The
        // rectangle comes from the event and not from the view's selection.
        const auto* tracking = static_cast<const ROITrackingParam*>(param);
        updateFields(
            Orbelin::RECT{tracking->left, tracking->top, tracking->right, tracking->bottom});
      }
      break;
    default:
      break;
  }
}

void CSelectROIDialog::followDocument(CMarvaneDoc* doc) {
  document_ = doc;
  view_ = doc != nullptr ? doc->view() : nullptr;
  for (QTimer* t : timers_) {
    t->stop();  // typing meant for the document that was active
  }
  if (!view_) {
    // Without a view only ActiveDocumentChanged is still needed, to learn of the next document.
    events_->removeListener(DocumentChanged, this);
    events_->removeListener(ROIChanged, this);
    events_->removeListener(ROITracking, this);
    ready_ = false;
    setAllEnabled(false);
    ready_ = true;
    return;
  }
  events_->addListener(DocumentChanged, this);
  events_->addListener(ROIChanged, this);
  events_->addListener(ROITracking, this);
  updateFromView();
}

void CSelectROIDialog::updateFromView() {
  updateFields(view_ ? view_->selection() : Orbelin::RECT{-1, -1, -1, -1});
}

void CSelectROIDialog::setAllEnabled(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{apply_, centre_, back_, clear_, sizeLock_}) {
    w->setEnabled(on);
  }
  for (CRoiSpinField* s : spins_) {
    s->setEnabled(on);
  }
}

void CSelectROIDialog::updateFields(const Orbelin::RECT& r) {
  // textChanged is emitted during setValue(), so the flag has to be down before the first field is
  // written; otherwise the dialog would apply its own values. Each way out of this method raises
  // it again.
  ready_ = false;
  if (!view_ || document_ == nullptr) {
    setAllEnabled(false);
    ready_ = true;
    return;
  }
  const RoiButtonStates buttons = roiButtonStates(view_->hasValidSelection(), document_->hasROI());
  apply_->setEnabled(buttons.apply);
  centre_->setEnabled(buttons.centre);
  back_->setEnabled(buttons.back);
  clear_->setEnabled(buttons.clear);
  sizeLock_->setChecked(view_->sizeLock());
  sizeLock_->setEnabled(true);

  const RoiFieldValues values = roiFieldValues(r, document_->getVideoDataDimension());
  for (int i = 0; i < 6; ++i) {
    spins_[i]->setEnabled(true);
    // A field with typing still to be applied keeps the user's text (a live camera
    // window updates the dialog every second).
    if (timers_[static_cast<std::size_t>(i)]->isActive()) {
      // The range is skipped as well, so the arrows keep to the last range set until the timer has
      // fired.
      continue;
    }
    const SpinRange& range = values.range[i];
    spins_[i]->setRange(range.min, range.max);
    spins_[i]->setValue(values.value[i]);
  }
  ready_ = true;
}

void CSelectROIDialog::fieldEdited(RoiField field) {
  if (!view_ || !ready_) {
    return;
  }
  // Starting a running timer restarts it, so steady typing keeps putting the apply off. Each field
  // has its own timer, so edits in two fields are applied one after the other.
  timers_[index(field)]->start(gApplyDelayMs);
}

void CSelectROIDialog::applyField(RoiField field) {
  // The timer must be inactive before updateFromView() below, or updateFields() would skip this
  // field and leave the typed text in place of the resulting value.
  timers_[index(field)]->stop();
  if (!view_ || document_ == nullptr) {
    return;
  }
  const QByteArray text = edit(field)->text().toLatin1();
  const std::optional<RoiFieldChange> change = applyRoiField(
      field, std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
      view_->selection(), document_->getVideoDataDimension(), view_->sizeLock());
  if (change) {
    // The lock goes off before the new selection is handed over, so the view receives it unlocked.
    if (change->switchSizeLockOff) {
      view_->setSizeLock(false);
    }
    view_->setSelection(change->selection);
  }
  // Also runs when nothing changed: a rejected text such as "abc" is replaced by the value of the
  // current selection. view_ is a QPointer that turns null when the view is destroyed, hence the
  // second test after the calls into it.
  if (view_) {
    updateFromView();
  }
}

void CSelectROIDialog::reject() {
  if (view_ && view_->roiMode()) {
    view_->setROIMode(false);
  }
  QDialog::reject();
}

void CSelectROIDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Accepting the key keeps it from QDialog's default-button handling and from the parent
    // widget. It does not hurry a pending edit, which still waits for its timer.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace zorvi::server
