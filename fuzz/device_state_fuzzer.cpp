// A device state element as a camera window reads it: the text parsed as XML, its
// first element read into the record, and the record's values put through the rules
// the restore applies (zoom level, region, scroll position, frame-rate text, the old
// property names). Nothing may crash or read out of bounds, and the rules' results
// must stay in their ranges. Built as a libFuzzer target (ZORVI_LIBFUZZER); otherwise
// a driver replays the files it is given.
#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "server/document/device_state.h"
#include "server/document/zoom.h"

namespace ds = zorvi::server::device_state;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "device state: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) {
    return 0;
  }
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS ||
      doc.FirstChildElement() == nullptr) {
    return 0;
  }
  const ds::Record r = ds::readRecord(*doc.FirstChildElement());

  if (const auto zoom = ds::restoredZoom(r.swzoom)) {
    check(std::find(zorvi::server::kZoomLevels.begin(), zorvi::server::kZoomLevels.end(), *zoom) !=
              zorvi::server::kZoomLevels.end(),
          "zoom is no level");
    for (const std::string* text : {&r.scrollx, &r.scrolly}) {
      if (const auto view = ds::readInt(*text)) {
        check(ds::scrollFromViewPixels(*view, *zoom) >= 0, "negative scroll position");
      }
    }
  }
  const Orbelin::SIZE frame{640, 480};
  if (const auto region = ds::acceptedRegion(r.roi, frame)) {
    check(region->left >= 0 && region->top >= 0 && region->left < region->right &&
              region->top < region->bottom && region->right <= frame.cx &&
              region->bottom <= frame.cy,
          "region outside the frame");
  }
  const std::vector<double> rates = {7.5, 15.0, 30.0, 30.0, 60.0};
  const int index = ds::lastMatchingRate(rates, r.fps);
  check(index >= -1 && index < static_cast<int>(rates.size()), "rate index out of the list");
  for (const ds::LegacyProperty& p : r.legacy) {
    if (const ds::LegacyRow* row = ds::legacyRow(p.name)) {
      check(p.name == row->name, "old property name mismatch");
      ds::legacyValue(p.value);
    }
  }
  ds::fallbackName(r.unique);
  if (r.properties == ds::PropertySource::vcdXml) {
    tinyxml2::XMLDocument printed;
    check(printed.Parse(r.vcdXml.c_str(), r.vcdXml.size()) == tinyxml2::XML_SUCCESS,
          "property text does not parse again");
  }
  return 0;
}

#include "fuzz/replay_main.h"
