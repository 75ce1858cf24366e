#pragma once
// The device state element ("device"): everything that makes a camera window look and
// behave as the user left it. The capture document writes it and rebuilds its device
// from it (CMarvaneDoc::saveDeviceState / restoreDeviceState, defined in
// device_state.cpp); the configuration file holds one per camera window and the image
// server link passes one as text.
//
// The reading half here is free of Qt and of the camera: an element becomes a plain
// record, and the rules for its values (zoom level, region, scroll position, frame
// rate, the old property list) are small functions.
//
// Threads: none of its own; every function works on its arguments only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbelin/types.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zorvi::server::device_state {

/// A rectangle as read: -1 for each side that is missing or unreadable.
struct ReadRect {
  long left = -1;
  long top = -1;
  long right = -1;
  long bottom = -1;
  bool operator==(const ReadRect&) const = default;
};

/// One child of the old "properties" list (attributes "name", "auto", "value").
struct LegacyProperty {
  std::string name;
  std::string autoText;
  std::string value;
  bool operator==(const LegacyProperty&) const = default;
};

/// What the camera property items get from a state.
enum class PropertySource {
  none,    ///< neither "vcdproperties" nor "properties": unchanged
  empty,   ///< an empty "vcdproperties": unchanged, and no old list either
  vcdXml,  ///< the library's own property text
  legacy,  ///< the old list of named properties
};

/// A "device" element as read. Texts are empty when the element is missing or its
/// first child node is not a text.
struct Record {
  std::string name;
  std::string unique;
  std::string videonorm;
  std::string videoformat;
  std::string inputchannel;
  std::string fps;
  std::string framerate;
  std::string swzoom;
  std::string scrollx;
  std::string scrolly;
  std::string externaltrigger;
  /// "offsetX" and "offsetY" of "videoformat", when both are integers.
  std::optional<Orbelin::POINT> offset;
  bool flipH = false;
  bool flipV = false;
  int rotation = 0;
  int denoise = 0;
  ReadRect roi;
  PropertySource properties = PropertySource::none;
  /// The whole "vcdproperties" element printed, its own tags included (vcdXml only).
  std::string vcdXml;
  std::vector<LegacyProperty> legacy;
  bool hasExtensions = false;
};

/// Reads every item of the element; never fails (missing items keep their defaults).
Record readRecord(const tinyxml2::XMLElement& device);

/// Stream extraction of a decimal integer: leading blanks, a sign and the leading
/// digits ("12abc" reads 12); nullopt for a text that starts with none or overflows.
std::optional<int> readInt(std::string_view text);

/// A flag's text: "1" is true, anything else false.
bool readFlag(std::string_view text);

/// The zoom a "swzoom" text restores: the smallest zoom level at or above its value,
/// 1600 above the table; nullopt for an empty or unreadable text.
std::optional<int> restoredZoom(std::string_view swzoom);

/// The frame rate as the state writes it ("%.2f", always with a point).
std::string formatFps(double fps);

/// The index of the last listed rate whose "%.2f" text equals `text`; -1 for none.
int lastMatchingRate(const std::vector<double>& rates, std::string_view text);

/// The region a state may push: only with 0 <= left < right and 0 <= top < bottom,
/// cut to a frame of `frame` (when that is known, i.e. not empty); nullopt when
/// nothing of it is left.
std::optional<Orbelin::RECT> acceptedRegion(const ReadRect& rect, Orbelin::SIZE frame);

/// One row of the old named property list: the property item, and the element its
/// "value" is written to (the value element, or white balance red/blue).
struct LegacyRow {
  const char* name;
  Orbelin::GUID item;
  Orbelin::GUID valueElement;
};

/// The row of an old property name (exact, case-sensitive); null for names not known.
const LegacyRow* legacyRow(std::string_view name);

/// "value" of an old property: the decimal conversion of its leading digits (0 when
/// there are none, like the older versions did).
long legacyValue(std::string_view text);

/// The device identity tried when the saved camera is not there: another camera of
/// the same model, named by the unique name up to its last blank (whole without one).
std::string fallbackName(std::string_view unique);

/// The scroll position a state writes: the offset of the video window inside the view
/// in view pixels (0 or negative when scrolled), from the view's position in image
/// pixels at `zoom` percent; and back.
int scrollToViewPixels(int imagePixels, int zoom);
int scrollFromViewPixels(int viewPixels, int zoom);

}  // namespace zorvi::server::device_state
