/*
 * Writes a camera document's settings into a "device" XML element and applies them again from one.
 * Reading has two stages: readRecord turns the element into a plain Record without touching the
 * camera, then restoreDeviceState applies that record step by step. The order there matters:
 * device, format and rate, flips and region, camera properties, trigger, live video, and last zoom
 * and scroll. The small text and number helpers decide what counts as unreadable, and their
 * defaults make incomplete elements usable. Saving and restoring both run on the user-interface
 * thread.
 */
#include "server/document/device_state.h"

#include <tinyxml2.h>
#include <QGuiApplication>
#include <QPoint>
#include <QString>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/debug_output.h"
#include "server/camera/device_manager.h"
#include "server/camera/threads.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/document/zoom.h"

namespace zorvi::server {

namespace device_state {

namespace {

std::string_view trimLeft(std::string_view text) {
  // isspace is undefined for negative values other than EOF, and char may be signed, hence the
  // cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  return text;
}

// The text of the first child element of that name when its first node is a text.
std::string childText(const tinyxml2::XMLElement& parent, const char* name) {
  const tinyxml2::XMLElement* child = parent.FirstChildElement(name);
  if (child == nullptr) {
    return {};
  }
  const tinyxml2::XMLNode* first = child->FirstChild();
  const tinyxml2::XMLText* text = first != nullptr ? first->ToText() : nullptr;
  return text != nullptr && text->Value() != nullptr ? std::string(text->Value()) : std::string();
}

// Missing and unreadable both give no value, so readRecord needs only one test per offset.
std::optional<int> intAttribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return readInt(value);
}

std::string attribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string printed(const tinyxml2::XMLElement& element) {
  tinyxml2::XMLPrinter printer(nullptr, true);
  element.Accept(&printer);
  // CStrSize() counts the terminating null, which must not end up in the string.
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

}  // namespace

// from_chars accepts a minus sign but neither leading blanks nor a plus, so both are taken off
// first. "+-5" is refused, because removing the plus would otherwise let it pass as -5. Text after
// the digits is ignored: " +12px" gives 12. No digits, or a number beyond int, gives no value.
std::optional<int> readInt(std::string_view text) {
  text = trimLeft(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// Only the number 1 counts as set: "1" and " +1" are true, while "true", "2" and an empty text are
// false.
bool readFlag(std::string_view text) {
  return readInt(text) == 1;
}

// The saved number is passed through nextZoomUp rather than used as it stands. Without a readable
// number the caller leaves the zoom alone.
std::optional<int> restoredZoom(std::string_view swzoom) {
  const std::optional<int> value = readInt(swzoom);
  if (!value) {
    return std::nullopt;
  }
  return nextZoomUp(*value);
}

// Two decimals always: 30 gives "30.00" and 29.97 gives "29.97". A rate too long for the buffer
// gives an empty text.
std::string formatFps(double fps) {
  // Independent of the user's locale: the rate is matched as this text.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, fps, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    return {};
  }
  return std::string(text, result.ptr);
}

// Compares texts, so rates that differ only past the second decimal are the same here and the last
// one wins: for {30, 29.97, 29.971} and "29.97" the result is 2. "30" does not match "30.00". No
// match gives -1.
int lastMatchingRate(const std::vector<double>& rates, std::string_view text) {
  int index = -1;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (formatFps(rates[i]) == text) {
      index = static_cast<int>(i);
    }
  }
  return index;
}

// Refuses negative corners and empty rectangles, which also catches the -1 that readRecord puts in
// for an unreadable side. The rest is cut to the frame: (100, 50, 900, 700) in 640 x 480 becomes
// (100, 50, 640, 480), while a region starting at x = 640 has nothing left and is refused. A frame
// without a size cuts nothing.
std::optional<Orbelin::RECT> acceptedRegion(const ReadRect& rect, Orbelin::SIZE frame) {
  if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top) {
    return std::nullopt;
  }
  Orbelin::RECT region{rect.left, rect.top, rect.right, rect.bottom};
  if (frame.cx > 0 && frame.cy > 0) {
    region.right = std::min(region.right, frame.cx);
    region.bottom = std::min(region.bottom, frame.cy);
    if (region.right <= region.left || region.bottom <= region.top) {
      return std::nullopt;
    }
  }
  return region;
}

// The match is exact, including case. The result points into a static table, so it stays valid and
// must not be freed; an unknown name gives null. Three rows share the white balance item and
// differ only in the value element.
const LegacyRow* legacyRow(std::string_view name) {
  using namespace Orbelin;
  static constexpr LegacyRow kRows[] = {
      {"brightness", VCDID_Brightness, VCDElement_Value},
      {"contrast", VCDID_Contrast, VCDElement_Value},
      {"hue", VCDID_Hue, VCDElement_Value},
      {"saturation", VCDID_Saturation, VCDElement_Value},
      {"sharpness", VCDID_Sharpness, VCDElement_Value},
      {"gamma", VCDID_Gamma, VCDElement_Value},
      {"colorenable", VCDID_ColorEnable, VCDElement_Value},
      {"whitebalance", VCDID_WhiteBalance, VCDElement_Value},
      {"backlightcompensation", VCDID_BacklightCompensation, VCDElement_Value},
      {"pan", VCDID_Pan, VCDElement_Value},
      {"tilt", VCDID_Tilt, VCDElement_Value},
      {"roll", VCDID_Roll, VCDElement_Value},
      {"zoom", VCDID_Zoom, VCDElement_Value},
      {"exposure", VCDID_Exposure, VCDElement_Value},
      {"iris", VCDID_Iris, VCDElement_Value},
      {"focus", VCDID_Focus, VCDElement_Value},
      {"whitebalred", VCDID_WhiteBalance, VCDElement_WhiteBalanceRed},
      {"whitebalblue", VCDID_WhiteBalance, VCDElement_WhiteBalanceBlue},
  };
  for (const LegacyRow& row : kRows) {
    if (name == row.name) {
      return &row;
    }
  }
  return nullptr;
}

long legacyValue(std::string_view text) {
  return readInt(text).value_or(0);
}

// Drops the part after the last blank, the same part that deviceItemText shows in brackets: "Cam X
// 0042" gives "Cam X". Without a blank the whole text is returned.
std::string fallbackName(std::string_view unique) {
  const std::size_t blank = unique.rfind(' ');
  return std::string(blank == std::string_view::npos ? unique : unique.substr(0, blank));
}

// Image pixels become view pixels at `zoom` percent with the sign turned round. The 50 rounds
// halves away from zero: 150 at 33 percent is 49.5 and gives -50. The product is formed in long
// long so that it cannot overflow before the clamp.
int scrollToViewPixels(int imagePixels, int zoom) {
  const long long view =
      -(static_cast<long long>(imagePixels) * zoom + (imagePixels >= 0 ? 50 : -50)) / 100;
  return static_cast<int>(std::clamp<long long>(view, INT_MIN, INT_MAX));
}

// Reverses scrollToViewPixels, with half the zoom added for rounding. The way back is only as fine
// as the view's pixels: -50 at 33 percent is (5000 + 16) / 33 = 152, although 150 was saved. A
// positive view position ends at 0, and a zoom of 0 or less is caught before the division.
int scrollFromViewPixels(int viewPixels, int zoom) {
  if (zoom <= 0) {
    return 0;
  }
  // The position inside the view is 0 or negative; the image position is the opposite.
  const long long magnitude = -static_cast<long long>(viewPixels);
  const long long image = (magnitude * 100 + (magnitude >= 0 ? zoom / 2 : -(zoom / 2))) / zoom;
  return static_cast<int>(std::clamp<long long>(image, 0, INT_MAX));
}

// Touches no camera. Most values stay as text, empty when the element is missing, so that
// restoring can tell "not saved" from a value.
Record readRecord(const tinyxml2::XMLElement& device) {
  Record r;
  r.name = attribute(device, "name");
  r.unique = childText(device, "unique");
  r.videonorm = childText(device, "videonorm");
  r.videoformat = childText(device, "videoformat");
  r.inputchannel = childText(device, "inputchannel");
  r.fps = childText(device, "fps");
  r.framerate = childText(device, "framerate");
  r.swzoom = childText(device, "swzoom");
  r.scrollx = childText(device, "scrollx");
  r.scrolly = childText(device, "scrolly");
  r.externaltrigger = childText(device, "externaltrigger");
  if (const tinyxml2::XMLElement* format = device.FirstChildElement("videoformat")) {
    const std::optional<int> x = intAttribute(*format, "offsetX");
    const std::optional<int> y = intAttribute(*format, "offsetY");
    // One offset alone is useless, so both are taken or neither.
    if (x && y) {
      r.offset = Orbelin::POINT{*x, *y};
    }
  }
  r.flipH = readFlag(childText(device, "fliph"));
  r.flipV = readFlag(childText(device, "flipv"));
  r.rotation = readInt(childText(device, "rotation")).value_or(0);
  r.denoise = readInt(childText(device, "denoise")).value_or(0);
  if (const tinyxml2::XMLElement* roi = device.FirstChildElement("roi")) {
    if (const tinyxml2::XMLElement* rect = roi->FirstChildElement("rect")) {
      r.roi.left = readInt(childText(*rect, "left")).value_or(-1);
      r.roi.top = readInt(childText(*rect, "top")).value_or(-1);
      r.roi.right = readInt(childText(*rect, "right")).value_or(-1);
      r.roi.bottom = readInt(childText(*rect, "bottom")).value_or(-1);
    }
  }
  // This element wins over the older list even when it is empty: an empty one yields
  // PropertySource::empty, and "properties" is then not looked at.
  if (const tinyxml2::XMLElement* vcd = device.FirstChildElement("vcdproperties")) {
    if (vcd->FirstChild() != nullptr) {
      r.properties = PropertySource::vcdXml;
      // The text includes the enclosing vcdproperties element, not just its content.
      r.vcdXml = printed(*vcd);
    } else {
      r.properties = PropertySource::empty;
    }
  } else if (const tinyxml2::XMLElement* list = device.FirstChildElement("properties")) {
    r.properties = PropertySource::legacy;
    for (const tinyxml2::XMLElement* p = list->FirstChildElement(); p != nullptr;
         p = p->NextSiblingElement()) {
      r.legacy.push_back({attribute(*p, "name"), attribute(*p, "auto"), attribute(*p, "value")});
    }
  }
  r.hasExtensions = device.FirstChildElement("Extensions") != nullptr;
  return r;
}

}  // namespace device_state

// ---- The capture document's side -----------------------------------------------------

namespace {

constexpr long kSwitchOn = -1;
constexpr long kSwitchOff = 0;

std::wstring wide(const std::string& utf8) {
  return QString::fromStdString(utf8).toStdWString();
}

std::string utf8(const std::wstring& text) {
  return QString::fromStdWString(text).toStdString();
}

/// The wait cursor for the life of the object.
class RestoreCursor {
 public:
  // Remembers whether a cursor was set, because Qt keeps override cursors on a stack and each
  // restore must match one set. Without an application object neither happens.
  RestoreCursor() {
    if (QGuiApplication::instance() != nullptr) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      set_ = true;
    }
  }
  ~RestoreCursor() {
    if (set_) {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  RestoreCursor(const RestoreCursor&) = delete;
  RestoreCursor& operator=(const RestoreCursor&) = delete;

 private:
  bool set_ = false;
};

// The parent's document owns the new element. It is returned so that the caller can add
// attributes, as saving does for the format offsets.
tinyxml2::XMLElement* appendText(tinyxml2::XMLElement& parent, const char* name,
                                 const std::string& text) {
  tinyxml2::XMLElement* child = parent.GetDocument()->NewElement(name);
  child->SetText(text.c_str());
  parent.InsertEndChild(child);
  return child;
}

// Names missing from the table and properties the camera lacks are skipped one by one, without
// stopping the rest.
void applyLegacyProperties(const Orbelin::tVCDPropertyItemsPtr& items,
                           const std::vector<device_state::LegacyProperty>& list) {
  if (!items) {
    return;
  }
  for (const device_state::LegacyProperty& p : list) {
    const device_state::LegacyRow* row = device_state::legacyRow(p.name);
    if (row == nullptr) {
      continue;
    }
    // The switch goes before the value, so that with auto="false" automatic mode is off by the
    // time the value is set. An empty text leaves the switch alone; any text other than "true"
    // turns it off.
    if (!p.autoText.empty()) {
      if (const auto sw = items->findInterfaceT<Orbelin::IVCDSwitchProperty>(
              row->item, Orbelin::VCDElement_Auto, Orbelin::IID_IVCDSwitchProperty)) {
        sw->setSwitch(p.autoText == "true" ? kSwitchOn : kSwitchOff);
      }
    }
    if (!p.value.empty()) {
      if (const auto range = items->findInterfaceT<Orbelin::IVCDRangeProperty>(
              row->item, row->valueElement, Orbelin::IID_IVCDRangeProperty)) {
        range->setValue(device_state::legacyValue(p.value));
      }
    }
  }
}

}  // namespace

// What the current device does not offer is left out instead of being written with a default.
// Restoring then skips the norm, format or input channel, and takes a missing trigger as off.
void CMarvaneDoc::saveDeviceState(tinyxml2::XMLElement* device) const {
  ZORVI_ASSERT_GUI_THREAD();
  if (device == nullptr) {
    return;
  }
  device->SetAttribute("name", utf8(identity_.name).c_str());
  appendText(*device, "unique", utf8(identity_.uniqueName));
  if (grabber_.isVideoNormAvailableWithCurDev()) {
    appendText(*device, "videonorm", grabber_.getVideoNorm().toString());
  }
  // A camera that cuts the region itself runs a format of the region's size: the
  // state keeps the format and offset the region was cut from, so that restoring it
  // cuts the same region again.
  const bool cameraCuts = cameraROI_.has_value() && grabber_.getBaseFormat().isValid();
  tinyxml2::XMLElement* format =
      appendText(*device, "videoformat",
                 (cameraCuts ? grabber_.getBaseFormat() : grabber_.getVideoFormat()).toString());
  if (cameraCuts) {
    // With automatic centring no offsets are written, and restoring then does not set any.
    if (!grabber_.getROIAutoCenter()) {
      format->SetAttribute("offsetX", static_cast<int>(grabber_.getBaseOffset().x));
      format->SetAttribute("offsetY", static_cast<int>(grabber_.getBaseOffset().y));
    }
  } else if (!grabber_.getROIAutoCenter()) {
    const Orbelin::tVCDPropertyItemsPtr items = grabber_.getAvailableVCDProperties();
    auto offset = [&](const Orbelin::GUID& element) -> std::optional<long> {
      const auto range =
          items ? items->findInterfaceT<Orbelin::IVCDRangeProperty>(
                      Orbelin::VCDID_PartialScanOffset, element, Orbelin::IID_IVCDRangeProperty)
                : Orbelin::smart_com<Orbelin::IVCDRangeProperty>();
      // Starts at -1 so that a call that leaves it alone counts as no offset. Only a full pair is
      // written, as readRecord would drop a single one.
      long value = -1;
      if (!range || Orbelin::failed(range->getValue(&value)) || value == -1) {
        return std::nullopt;
      }
      return value;
    };
    const std::optional<long> x = offset(Orbelin::VCDElement_PartialScanOffsetX);
    const std::optional<long> y = offset(Orbelin::VCDElement_PartialScanOffsetY);
    if (x && y) {
      format->SetAttribute("offsetX", static_cast<int>(*x));
      format->SetAttribute("offsetY", static_cast<int>(*y));
    }
  }
  if (grabber_.isInputChannelAvailableWithCurDev()) {
    appendText(*device, "inputchannel", grabber_.getInputChannel().toString());
  }
  if (grabber_.hasTrigger()) {
    appendText(*device, "externaltrigger", grabber_.getTrigger() ? "1" : "0");
  }
  if (grabber_.getAvailableFPS()) {
    appendText(*device, "fps", device_state::formatFps(grabber_.getFPS()));
  }
  // The camera's own flip counts when it has one; otherwise the document's software flag is saved
  // under the same name.
  const bool flipH = grabber_.isFlipHAvailable() ? grabber_.getFlipH() : softFlipH_;
  const bool flipV = grabber_.isFlipVAvailable() ? grabber_.getFlipV() : softFlipV_;
  appendText(*device, "fliph", flipH ? "1" : "0");
  appendText(*device, "flipv", flipV ? "1" : "0");
  appendText(*device, "rotation", std::to_string(rotation_));
  // Left out at 0, which is also what readRecord assumes for a missing element.
  if (denoise_ > 0) {
    appendText(*device, "denoise", std::to_string(denoise_));
  }
  if (roiHistory_.hasROI()) {
    const Orbelin::RECT r = getROIRect();
    tinyxml2::XMLElement* roi = device->InsertNewChildElement("roi");
    tinyxml2::XMLElement* rect = roi->InsertNewChildElement("rect");
    appendText(*rect, "left", std::to_string(r.left));
    appendText(*rect, "top", std::to_string(r.top));
    appendText(*rect, "right", std::to_string(r.right));
    appendText(*rect, "bottom", std::to_string(r.bottom));
  }
  const Orbelin::tVCDPropertyItemsPtr items = grabber_.getAvailableVCDProperties();
  if (items && items->getCount() > 0) {
    // Added before the texts are fetched: if saving or parsing fails, the element stays empty, and
    // restoring then leaves the camera properties as they are.
    tinyxml2::XMLElement* vcd = device->InsertNewChildElement("vcdproperties");
    std::wstring xml;
    if (items->save(xml).isError()) {
      xml.clear();
    }
    tinyxml2::XMLDocument parsed;
    const std::string text = utf8(xml);
    if (!text.empty() && parsed.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS &&
        parsed.RootElement() != nullptr) {
      // A tinyxml2 node belongs to its document, and `parsed` goes away at the end of this block,
      // so the tree is cloned into the target document.
      vcd->InsertEndChild(parsed.RootElement()->DeepClone(device->GetDocument()));
    }
  }
  appendText(*device, "swzoom", std::to_string(zoom_));
  const CMarvaneView* v = view();
  // Without a view the position counts as 0, 0 and both scroll values are written as 0.
  const QPoint scroll = v != nullptr ? v->scrollPosition() : QPoint();
  appendText(*device, "scrollx",
             std::to_string(device_state::scrollToViewPixels(scroll.x(), zoom_)));
  appendText(*device, "scrolly",
             std::to_string(device_state::scrollToViewPixels(scroll.y(), zoom_)));
  // Written even when no extension adds anything, so that restoring finds the element and calls
  // loadState on each.
  tinyxml2::XMLElement* extensions = device->InsertNewChildElement("Extensions");
  for (const IDocExtension* e : extensions_) {
    e->saveState(*extensions);
  }
}

// A wrong element or an empty name returns false before anything has changed. Later failures can
// leave parts applied: the extensions are loaded before the camera is opened and are not put back.
bool CMarvaneDoc::restoreDeviceState(const tinyxml2::XMLElement* device, bool silent) {
  ZORVI_ASSERT_GUI_THREAD();
  if (device == nullptr || std::strcmp(device->Name(), "device") != 0) {
    return false;
  }
  const device_state::Record state = device_state::readRecord(*device);
  if (state.name.empty()) {
    return false;
  }
  RestoreCursor wait;
  if (const tinyxml2::XMLElement* saved = device->FirstChildElement("Extensions")) {
    for (IDocExtension* e : extensions_) {
      e->loadState(*saved);
    }
  }
  try {
    const DeviceIdentity wanted(wide(state.name), wide(state.unique), std::wstring());
    // The same camera stays open and only its stream stops. Another one is switched to without
    // starting live video, since its settings come first.
    if (wanted == identity_ && isDevValid()) {
      if (isLive()) {
        stopLive(false);
      }
      dropCurrentImage();
    } else {
      switchToDevice(wanted, /*startLive=*/false, silent, /*notify=*/false);
    }
    if (!isDevValid() && !state.unique.empty()) {
      // Another camera of the same model.
      const DeviceIdentity model(wide(device_state::fallbackName(state.unique)), std::wstring(),
                                 std::wstring());
      switchToDevice(model, /*startLive=*/false, silent, /*notify=*/false);
    }
    if (!isDevValid()) {
      return false;
    }

    if (!state.videonorm.empty()) {
      setVideoNorm(wide(state.videonorm), false);
    }
    if (!state.videoformat.empty()) {
      setVideoFormat(wide(state.videoformat), false);
      // Follows setVideoFormat, because the offset belongs to the format just chosen.
      if (state.offset) {
        grabber_.setROIOffset(static_cast<int>(state.offset->x), static_cast<int>(state.offset->y));
      }
    }
    if (!state.inputchannel.empty()) {
      setInputChannel(wide(state.inputchannel));
    }
    // The plain number is used only when no "fps" text was saved; otherwise the rate is looked up
    // by its two-decimal text, and a rate the camera no longer offers leaves the current one.
    if (state.fps.empty() && !state.framerate.empty()) {
      if (const std::optional<int> rate = device_state::readInt(state.framerate)) {
        grabber_.setFrameRate(*rate);
      }
    } else if (const Orbelin::tFPSListPtr rates = grabber_.getAvailableFPS()) {
      const int index = device_state::lastMatchingRate(*rates, state.fps);
      if (index >= 0) {
        setFrameRateIndex(index, false);
      }
    }
    if (grabber_.isFlipHAvailable()) {
      grabber_.setFlipH(state.flipH);
      // Read back rather than copied from the record, so the software flag follows what the camera
      // really took.
      softFlipH_ = grabber_.getFlipH();
    } else {
      softFlipH_ = state.flipH;
    }
    if (grabber_.isFlipVAvailable()) {
      grabber_.setFlipV(state.flipV);
      softFlipV_ = grabber_.getFlipV();
    } else {
      softFlipV_ = state.flipV;
    }
    // Only right angles turn the picture; anything else is no rotation.
    rotation_ =
        state.rotation == 90 || state.rotation == 180 || state.rotation == 270 ? state.rotation : 0;
    denoise_ = std::max(0, state.denoise);
    // The region is checked against the frame size only now, after the format has been set. A
    // refused region clears the history, so no earlier region survives.
    if (const std::optional<Orbelin::RECT> region =
            device_state::acceptedRegion(state.roi, fullFrameSize())) {
      roiHistory_.push(*region);
    } else {
      roiHistory_.clear();
    }
    // The saved format is the one from before a camera cut, so an earlier cut no longer applies;
    // it is forgotten before the filter chain is built.
    cameraROI_.reset();
    buildDeviceFilterChain();

    const Orbelin::tVCDPropertyItemsPtr items = grabber_.getAvailableVCDProperties();
    if (state.properties == device_state::PropertySource::vcdXml && items) {
      // Texts of another version may not load; the other settings stay applied.
      const Orbelin::Error error = items->load(wide(state.vcdXml));
      if (error.isError()) {
        platform::outputDebugString(
            "device state: the camera properties were not loaded: " + error.toString() + "\n");
      }
    } else if (state.properties == device_state::PropertySource::legacy) {
      applyLegacyProperties(items, state.legacy);
    }
    if (items) {
      updateManager_->refresh();
    }

    // A missing element compares unequal to "1" and turns the trigger off. triggerOn_ then takes
    // the grabber's answer, not the wish.
    grabber_.setTrigger(state.externaltrigger == "1");
    grabber_.invalidateTrigger();
    triggerOn_ = grabber_.getTrigger();

    // Starts only after format, region, properties and trigger are in place.
    startLive(/*notify=*/true, /*silent=*/true);

    CMarvaneView* v = view();
    // Zoom comes before scroll, because the conversion below divides by zoom_. With no view the
    // document takes the zoom itself and the scroll position is dropped.
    if (const std::optional<int> zoom = device_state::restoredZoom(state.swzoom)) {
      if (v != nullptr) {
        v->setZoom(*zoom);
      } else {
        setZoom(*zoom);
      }
    }
    const std::optional<int> scrollX = device_state::readInt(state.scrollx);
    const std::optional<int> scrollY = device_state::readInt(state.scrolly);
    if (v != nullptr && scrollX && scrollY) {
      v->setScrollPosition(QPoint(device_state::scrollFromViewPixels(*scrollX, zoom_),
                                  device_state::scrollFromViewPixels(*scrollY, zoom_)));
    }
  } catch (const std::exception& e) {
    platform::outputDebugString(std::string("device state: restoring failed: ") + e.what() + "\n");
    // The identity the grabber holds: after the second attempt it is not the one saved.
    if (grabber_.isDevOpen()) {
      CDeviceManager::instance().closeDevice(grabber_, DeviceIdentity::fromItem(grabber_.getDev()),
                                             this);
      // closeDevice does nothing for an identity missing from the open-device list, so a grabber
      // that is still open is closed directly.
      if (grabber_.isDevOpen()) {
        grabber_.closeDev();
      }
    }
    // The document must not go on naming a camera it no longer holds; the image is dropped and the
    // views are updated for the same reason.
    identity_.clear();
    dropCurrentImage();
    UpdateAllViews();
    return false;
  }
  // The switches above ran with notify off, so the change is announced here, once everything is
  // applied.
  fireChanged();
  updateTitle();
  return true;
}

}  // namespace zorvi::server
