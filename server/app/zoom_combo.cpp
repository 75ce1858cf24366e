/*
 * Keeps an editable combo box in step with the zoom of the active document's view. Events lead to
 * update(), which rebuilds the items and the selection from the document. User input goes through
 * choose() or applyTypedText(), which change the view and then call update(), so the box ends up
 * showing what the view really took.
 */
#include "server/app/zoom_combo.h"

#include <QLineEdit>

#include "server/app/frame_rules.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/document/zoom.h"
#include "server/framework/language_module.h"

namespace zorvi::server {

namespace {
constexpr int kFitString = 63023;

QString fitText() {
  const QString text = loadString(kFitString);
  return text.isEmpty() ? QStringLiteral("Fit to window") : text;
}
}  // namespace

CZoomCombo::CZoomCombo(QWidget* parent, CEventManager* events)
    : CBufferComboBox(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("ZoomCombo"));
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setEnabled(false);  // until a camera window is active
  eventManager().addListener(ZoomChanged, this);
  // activated is emitted for the user's choices only, so the setCurrentIndex() in update() does
  // not come back into choose().
  connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
  connect(lineEdit(), &QLineEdit::editingFinished, this,
          [this] { applyTypedText(lineEdit()->text()); });
  update();
}

CZoomCombo::~CZoomCombo() {
  eventManager().removeListener(ZoomChanged, this);
}

void CZoomCombo::onEvent(int id, const EventParam* param) {
  if (id == ZoomChanged) {
    update();
    return;
  }
  CDefaultEventListener::onEvent(id, param);
}

// Null when no document is active or when it is of another type; callers treat both alike.
CMarvaneDoc* CZoomCombo::document() const {
  return dynamic_cast<CMarvaneDoc*>(activeDocument());
}

void CZoomCombo::update() {
  // While choose() or applyTypedText() is between its two view calls, the state is half changed.
  // Events arriving then are skipped, and the caller refreshes once at the end.
  if (applying_) {
    return;
  }
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    applyEnable(false);
    return;
  }
  int selected = -1;
  const int zoom = doc->getZoom();
  for (std::size_t i = 0; i < kZoomLevels.size(); ++i) {
    // A level of 200 becomes "200 %". choose() reads the number back from before the first space,
    // so the format must keep that space.
    addPendingItem(formatPrintf(QStringLiteral("%d %%"), {kZoomLevels[i]}).toStdWString());
    if (kZoomLevels[i] == zoom) {
      selected = static_cast<int>(i);
    }
  }
  // Added straight after the levels, so its index equals their count; kFitIndex has to change
  // whenever that count does.
  addPendingItem(fitText().toStdWString());
  const CMarvaneView* view = doc->view();
  // Fitting wins over a level that happens to equal the current zoom.
  if (view != nullptr && view->fitToWindow()) {
    selected = kFitIndex;
  }
  setPendingSelection(selected);
  commitItems();
  // A zoom that is none of the levels has no item to select and appears as edit text only.
  if (selected < 0) {
    setEditText(formatPrintf(QStringLiteral("%d %%"), {zoom}));
  } else if (currentText() != itemText(selected) || lineEdit()->text() != itemText(selected)) {
    setCurrentIndex(selected);
    setEditText(itemText(selected));
  }
  applyEnable(true);
}

void CZoomCombo::choose(int index) {
  CMarvaneDoc* doc = document();
  CMarvaneView* view = doc != nullptr ? doc->view() : nullptr;
  if (view == nullptr || index < 0 || index >= count()) {
    update();
    return;
  }
  applying_ = true;
  if (index == kFitIndex) {
    view->setFitToWindow(true);
  } else {
    // The number at the start of the item's text.
    const int percent = itemText(index).section(QLatin1Char(' '), 0, 0).toInt();
    // Fitting is switched off before the percentage is set, the same order as for typed text.
    view->setFitToWindow(false);
    view->setZoom(percent);
  }
  applying_ = false;
  update();
}

bool CZoomCombo::applyTypedText(const QString& text) {
  const std::optional<int> zoom = frame_rules::parseTypedZoom(text.toStdString());
  CMarvaneDoc* doc = document();
  CMarvaneView* view = doc != nullptr ? doc->view() : nullptr;
  if (!zoom || view == nullptr) {
    update();  // the box shows the window's zoom again
    return false;
  }
  applying_ = true;
  view->setFitToWindow(false);
  view->setZoom(*zoom);
  applying_ = false;
  update();
  return true;
}

}  // namespace zorvi::server
