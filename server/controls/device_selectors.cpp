/*
 * Fills five combo boxes from the active document's grabber and turns a user's pick into a call on
 * that document. Each update() distinguishes the states it can meet (no document, no valid device,
 * feature not available, real choices) and sets items, selection and enable state to match. Four
 * of the lists collect pending items and end in commitItems, which touches the window only on a
 * difference; the format list clears and refills itself directly. Picks arrive through
 * QComboBox::activated, which Qt emits for user action only, so a refill does not call back into
 * the document.
 */
#include "server/controls/device_selectors.h"

#include <QAbstractItemView>
#include <optional>

#include "server/camera/device_manager.h"
#include "server/document/marvane_doc.h"

namespace zorvi::server {

namespace {

// The function-local static is built on first use, so the poster can be set at any point of
// start-up. The reference lets the setter assign to it.
std::function<void(int)>& mainWindowPoster() {
  static std::function<void(int)> poster;
  return poster;
}

// Gives null both when there is no active document and when the active one is of another type;
// callers test for null before using it.
CMarvaneDoc* documentOf(const CDefaultEventListener& listener) {
  return dynamic_cast<CMarvaneDoc*>(listener.activeDocument());
}

QString qText(const std::wstring& text) {
  return QString::fromStdWString(text);
}

}  // namespace

void setMainWindowPoster(std::function<void(int message)> poster) {
  mainWindowPoster() = std::move(poster);
}

// With a choice on offer and a recording running, the result is false by default but true when
// followsRecording is false. Without a choice it is false in either case.
bool selectorEnabled(bool offersChoice, bool recording, bool followsRecording) {
  return offersChoice && !(followsRecording && recording);
}

// ---- Device list -----------------------------------------------------------------------------

CDevComboBox::CDevComboBox(QWidget* parent, CEventManager* events)
    : CBufferComboBox(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("device_%1").arg(selector_ids::kDevice));
  setFixedWidth(190);
  connect(this, &QComboBox::activated, this, [this](int index) { switchDevice(index); });
}

// Keeps records_ and the list items in the same order, because switchDevice uses the item index to
// look up the record.
void CDevComboBox::update() {
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr) {
    records_.clear();
    setPendingSelection(-1);
    applyEnable(false);
    commitItems();
    return;
  }
  // Stays empty without a valid device, so that no blank identity heads the list. With one, item 0
  // is the window's own device, which is why index 0 is selected below.
  std::optional<DeviceIdentity> own;
  if (doc->isDevValid()) {
    own = doc->identity();
  }
  records_ = deviceListRecords(own, CDeviceManager::instance().getFreeDevices());
  if (records_.empty()) {
    commitItems();
    return;
  }
  for (const DeviceIdentity& d : records_) {
    addPendingItem(deviceItemText(d));
  }
  setPendingSelection(0);
  applyEnable(selectorEnabled(true, doc->isRecording()));
  commitItems();
}

// Queries the free devices again just before the list opens, so cameras connected or released
// since the last event are taken into account.
void CDevComboBox::showPopup() {
  update();
  CBufferComboBox::showPopup();
}

// Tries the chosen device and judges success by whether the document is live afterwards. If it is
// not, the document goes back to the device it had before.
void CDevComboBox::switchDevice(int index) {
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr || index < 0 || index >= static_cast<int>(records_.size())) {
    return;
  }
  // Both identities are copied before the switch: the document's own identity changes with it, and
  // a notification may run update(), which replaces records_ while the chosen entry is still
  // needed.
  const DeviceIdentity kept = doc->isDevValid() ? doc->identity() : DeviceIdentity{};
  const DeviceIdentity chosen = records_[static_cast<std::size_t>(index)];
  doc->switchToDevice(chosen, /*startLive=*/true, /*silent=*/false, /*notify=*/true);
  if (doc->isLive()) {
    // The main frame shows the new device's external transport.
    if (const auto& post = mainWindowPoster()) {
      post(kDeviceSwitchedLiveMessage);
    }
    return;
  }
  // A window that had no device has nothing to go back to (opening an empty name would
  // only report a failure).
  if (!kept.empty()) {
    doc->switchToDevice(kept, true, false, true);
  }
}

// ---- Video norm list -------------------------------------------------------------------------

CVNormComboBox::CVNormComboBox(QWidget* parent, CEventManager* events)
    : CBufferComboBox(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("norm_%1").arg(selector_ids::kVideoNorm));
  setFixedWidth(40);
  // Passes the text and not the index: the offered norms are a selection from the library's list,
  // so positions in the two need not agree.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (CMarvaneDoc* doc = documentOf(*this)) {
      doc->setVideoNorm(currentText().toStdWString(), true);
    }
  });
}

void CVNormComboBox::update() {
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr) {
    applyEnable(false);
  } else if (!doc->isDevValid()) {
    addPendingItem(kSelectDeviceFirst);
    setPendingSelection(-1);
    applyEnable(false);
  } else if (!doc->grabber().isVideoNormAvailableWithCurDev()) {
    addPendingItem(kNotAvailable);
    setPendingSelection(0);
    applyEnable(false);
  } else {
    std::vector<std::wstring> norms;
    // When the grabber returns no list, norms stays empty and only the current norm is left for
    // offeredNorms to consider.
    if (auto list = doc->grabber().getAvailableVideoNorms()) {
      for (const auto& n : *list) {
        norms.push_back(n.toStringW());
      }
    }
    const std::wstring current = doc->grabber().getVideoNorm().toStringW();
    const auto offered = offeredNorms(norms, current);
    for (const auto& n : offered) {
      addPendingItem(n);
    }
    // Selected by text because the position of the current norm in the reduced list is not known
    // here.
    setPendingSelectionText(current);
    applyEnable(selectorEnabled(!offered.empty(), doc->isRecording()));
  }
  commitItems();
}

// ---- Video format list -----------------------------------------------------------------------

CVFormatComboBox::CVFormatComboBox(QWidget* parent, CEventManager* events)
    : CControlBase<QComboBox>(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("format_%1").arg(selector_ids::kVideoFormat));
  setFixedWidth(110);
  connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
}

// Rebuilds the list on every call. names_ runs parallel to the combo box items, and filling_ makes
// choose() ignore calls until the refill is done; each way out of the method must reset it.
void CVFormatComboBox::update() {
  filling_ = true;
  names_.clear();
  clear();
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr || !doc->isDevValid()) {
    setCurrentIndex(-1);
    shownIndex_ = -1;
    applyEnable(false);
    filling_ = false;
    return;
  }
  std::vector<FormatEntry> entries;
  // Runs parallel to entries, so that a choice's sourceIndex finds the original format item for
  // the comparison below.
  std::vector<Orbelin::VideoFormatItem> items;
  if (auto list = doc->grabber().getStandardFormatList()) {
    for (const auto& f : *list) {
      const Orbelin::GUID subtype = f.getSubtype();
      // Stays empty for other subtypes. The strings must match those formatChoices expects,
      // including the blank that ends "BY8 ".
      std::string code;
      if (subtype == Orbelin::MEDIASUBTYPE_RGB32) {
        code = "RGB32";
      } else if (subtype == Orbelin::MEDIASUBTYPE_RGB24) {
        code = "RGB24";
      } else if (subtype == Orbelin::MEDIASUBTYPE_BY8) {
        code = "BY8 ";
      }
      entries.push_back({f.toStringW(), f.getColorformatString(), code,
                         static_cast<int>(f.getSize().cx), static_cast<int>(f.getSize().cy)});
      items.push_back(f);
    }
  }
  const Orbelin::VideoFormatItem current = doc->grabber().getVideoFormat();
  // Remains -1, showing no selection, when the current format is not among the kept choices.
  int selected = -1;
  for (const FormatChoice& c : formatChoices(entries, doc->getShowAllFormats())) {
    if (items[static_cast<std::size_t>(c.sourceIndex)] == current) {
      // The size before the push is the position the new item will get. If the choices kept are
      // source entries 0 and 2 and the current format is entry 2, selected becomes 1.
      selected = static_cast<int>(names_.size());
    }
    names_.push_back(c.name);
    addItem(qText(c.text));
  }
  setCurrentIndex(selected);
  shownIndex_ = selected;
  applyEnable(selectorEnabled(!names_.empty(), doc->isRecording()));
  filling_ = false;
}

void CVFormatComboBox::showPopup() {
  QComboBox::showPopup();
  // Resized after the base call, since QComboBox sets the popup's geometry itself while opening
  // it. A control 22 pixels high gets a popup of 622.
  if (QWidget* popup = view()->window()) {
    popup->resize(popup->width(), height() + 600);
  }
}

void CVFormatComboBox::choose(int index) {
  CMarvaneDoc* doc = documentOf(*this);
  if (filling_ || doc == nullptr || index < 0 || index >= static_cast<int>(names_.size())) {
    return;
  }
  const std::wstring& name = names_[static_cast<std::size_t>(index)];
  // An entry without a name cannot be passed to the document, so the box returns to the last shown
  // index.
  if (name.empty()) {
    setCurrentIndex(shownIndex_);
    return;
  }
  // Recorded before the document is called, so that a refill during that call has the last word on
  // the index.
  shownIndex_ = index;
  doc->setVideoFormat(name, true);
}

// ---- Input channel list ----------------------------------------------------------------------

CInputComboBox::CInputComboBox(QWidget* parent, CEventManager* events)
    : CBufferComboBox(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("input_%1").arg(selector_ids::kInputChannel));
  setFixedWidth(90);
  connect(this, &QComboBox::activated, this, [this](int) {
    if (CMarvaneDoc* doc = documentOf(*this)) {
      doc->setInputChannel(currentText().toStdWString());
    }
  });
}

void CInputComboBox::update() {
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr) {
    setPendingSelection(-1);
    applyEnable(false);
  } else if (!doc->isDevValid()) {
    addPendingItem(kSelectDeviceFirst);
    setPendingSelection(0);
    applyEnable(false);
  } else if (!doc->grabber().isInputChannelAvailableWithCurDev()) {
    addPendingItem(kNotAvailable);
    setPendingSelection(0);
    applyEnable(false);
  } else {
    if (auto list = doc->grabber().getAvailableInputChannels()) {
      for (const auto& c : *list) {
        // The channel name is read as UTF-8 and widened for the pending list.
        addPendingItem(QString::fromUtf8(c.c_str()).toStdWString());
      }
    }
    // Here the index can serve as selection: the channels are added unfiltered and in the
    // library's order, so this relies on a channel's index being its list position.
    setPendingSelection(doc->grabber().getInputChannel().getIndex());
    applyEnable(selectorEnabled(true, doc->isRecording(), /*followsRecording=*/false));
  }
  commitItems();
}

// ---- Frame rate list -------------------------------------------------------------------------

CFrameRateCombo::CFrameRateCombo(QWidget* parent, CEventManager* events)
    : CBufferComboBox(parent), CDefaultEventListener(false, events) {
  setObjectName(QStringLiteral("framerate_%1").arg(selector_ids::kFrameRate));
  setFixedWidth(40);
  connect(this, &QComboBox::activated, this, [this](int index) {
    CMarvaneDoc* doc = documentOf(*this);
    // A placeholder or a single rate leaves one item and nothing to choose. The index goes to the
    // document unchanged, so items must keep the order of the device's rates.
    if (doc != nullptr && count() > 1) {
      doc->setFrameRateIndex(index, true);
    }
  });
}

void CFrameRateCombo::update() {
  CMarvaneDoc* doc = documentOf(*this);
  if (doc == nullptr) {
    setPendingSelection(-1);
    applyEnable(false);
    commitItems();
    return;
  }
  if (!doc->isDevValid()) {
    addPendingItem(kSelectDeviceFirstRate);
    setPendingSelection(0);
    applyEnable(false);
    commitItems();
    return;
  }
  std::optional<std::vector<double>> rates;
  // Both conditions must hold. Otherwise rates stays nullopt, which tells frameRateItems that the
  // device has no list, as distinct from a list with no entries.
  if (auto list = doc->grabber().getAvailableFPS();
      list && doc->grabber().isFrameRateListAvailable()) {
    rates = std::vector<double>(list->begin(), list->end());
  }
  const FrameRateItems items = frameRateItems(rates, doc->grabber().getFPS());
  for (const auto& t : items.items) {
    addPendingItem(t);
  }
  setPendingSelection(items.selection);
  applyEnable(selectorEnabled(items.offersChoice, doc->isRecording()));
  commitItems();
}

}  // namespace zorvi::server
