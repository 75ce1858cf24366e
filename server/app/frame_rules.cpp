/*
 * Turns profile text, camera properties, device names, typed text and screen geometry into plain
 * values for the main frame to act on. The functions keep no state and do not depend on each
 * other, so they can be called in any order. The two readers of text split off blanks with isBlank
 * and let std::from_chars judge the digits, which makes them independent of the locale; bad input
 * gives 0 or nullopt, not an exception.
 */
#include "server/app/frame_rules.h"

#include <algorithm>
#include <charconv>

namespace zorvi::server::frame_rules {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::array<int, 9> parseToolBarState(std::string_view text) {
  std::array<int, 9> values{};
  std::size_t pos = 0;
  for (int& value : values) {
    while (pos < text.size() && isBlank(text[pos])) {
      ++pos;
    }
    std::size_t end = pos;
    while (end < text.size() && !isBlank(text[end])) {
      ++end;
    }
    if (end == pos) {
      break;  // the text ended: the rest stay 0
    }
    int parsed = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, parsed);
    // The whole word must be a number: "1x", "+1" and a value too large for int all give 0.
    value = ec == std::errc() && ptr == last ? parsed : 0;
    pos = end;
  }
  return values;
}

std::string formatToolBarState(const std::array<bool, 9>& visible) {
  std::string text;
  text.reserve(visible.size() * 2);
  for (bool v : visible) {
    text += v ? '1' : '0';
    text += ' ';
  }
  return text;
}

std::vector<ToolBarChoice> deviceToolBars(const PropertyPresence& p, bool swapped,
                                          bool externalTransport) {
  // A camera that has only gain shows 208, or 209 when swapped.
  const bool groupA = swapped ? p.gain : p.contrast;
  const bool groupB = swapped ? p.contrast : p.gain;
  return {
      {215, true},
      {205, true},
      {203, true},
      {209, p.brightness || groupA || p.exposure},
      {208, p.gamma || groupB || p.sharpness},
      {210, p.whiteBalance},
      {211, p.hue || p.saturation || p.colorEnable || p.backlight},
      {213, p.zoom || p.focus || p.iris},
      {206, externalTransport},
  };
}

std::vector<MenuEntry> externalDeviceMenu(const std::vector<std::wstring>& names) {
  constexpr std::size_t kCap =
      static_cast<std::size_t>(kLastExternalDeviceCommand - kFirstExternalDeviceCommand + 1);
  const std::size_t count = std::min(names.size(), kCap);
  std::vector<MenuEntry> entries;
  entries.reserve(count);
  // Ids follow the index in names, not the place in the menu: three names give 40002, 40001,
  // 40000.
  for (std::size_t i = count; i-- > 0;) {
    entries.push_back({kFirstExternalDeviceCommand + static_cast<int>(i),
                       names[i].substr(0, kExternalDeviceNameMax)});
  }
  return entries;
}

std::optional<int> parseTypedZoom(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(text[end - 1])) {
    --end;
  }
  // One percent sign goes, with the blanks before it: "150 %" becomes "150", while "150%%" keeps a
  // sign and fails the ptr != last test.
  if (end > begin && text[end - 1] == '%') {
    --end;
    while (end > begin && isBlank(text[end - 1])) {
      --end;
    }
  }
  if (begin == end || text[begin] == '+' || text[begin] == '-') {
    return std::nullopt;
  }
  int value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || value < kZoomMin || value > kZoomMax) {
    return std::nullopt;
  }
  return value;
}

Point toolDialogPosition(int dialogId, const Rect& area, const Size& size) {
  const int right = area.left + area.width;
  const int x = right - 10 - size.width;
  // In an area at 0,0 of 1000 x 800, a dialog of 200 x 100 gets x = 790 and y = 690 for the
  // sequence status, else y = 10.
  const int y =
      dialogId == kSequenceStatusDialog ? area.top + area.height - 10 - size.height : area.top + 10;
  return {x, y};
}

Point toolBarDialogPosition(const Point& cursor, const Size& size, const Size& screen) {
  Point p{cursor.x - size.width / 3, cursor.y - size.height / 3};
  if (p.x + size.width > screen.width) {
    p.x = screen.width - size.width;
  }
  if (p.y + size.height > screen.height) {
    p.y = screen.height - size.height;
  }
  // Comes last so that a dialog larger than the screen keeps its top-left corner visible: width
  // 1000 on a screen of 800 gives -200 above, then 0.
  p.x = std::max(p.x, 0);
  p.y = std::max(p.y, 0);
  return p;
}

}  // namespace zorvi::server::frame_rules
