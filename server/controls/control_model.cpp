/*
 * Makes the decisions behind the tool-bar controls: combo box contents, the layout of a control
 * group, the value interface to use and the texts a list offers. BufferComboModel alone keeps
 * state: pending items and a selection are gathered first, then commitItems compares them with
 * what is shown and drives the window through ComboWindow. The other functions build their results
 * from their arguments.
 */
#include "server/controls/control_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zorvi::server {

// ---- Buffered combo box ----------------------------------------------------------------------

void BufferComboModel::selectText(ComboWindow& window, const std::wstring& text) const {
  // An exact match goes first because CBufferComboBox searches by prefix in selectString: PAL_B
  // would find PAL_BG if that item came earlier.
  const auto found = std::find(shownItems_.begin(), shownItems_.end(), text);
  if (found != shownItems_.end()) {
    window.setCurSel(static_cast<int>(found - shownItems_.begin()));
  } else {
    window.selectString(text);
  }
}

void BufferComboModel::commitItems(ComboWindow& window) {
  // Equal lists leave the items alone, and an index equal to the last one applied makes no window
  // call. A pending text takes precedence over a pending index.
  if (pendingItems_ == shownItems_) {
    if (!pendingText_.empty()) {
      selectText(window, pendingText_);
    } else if (pendingIndex_ != shownIndex_ && pendingIndex_ != kNoRequest) {
      shownIndex_ = pendingIndex_;
      window.setCurSel(shownIndex_);
    }
  } else {
    window.resetContent();
    for (const auto& item : pendingItems_) {
      window.addString(item);
    }
    // Must come before selectText, which searches shownItems_.
    shownItems_ = std::move(pendingItems_);
    if (!pendingText_.empty()) {
      selectText(window, pendingText_);
    } else {
      // Qt selects the first item added to an empty combo box, so without a request the selection
      // has to be cleared with -1.
      window.setCurSel(pendingIndex_ == kNoRequest ? -1 : pendingIndex_);
    }
    shownText_ = pendingText_;
    shownIndex_ = pendingIndex_ == kNoRequest ? -1 : pendingIndex_;
  }
  // Each commit uses up the request, so the whole list must be added again before the next one; a
  // commit without pending items empties the window.
  pendingItems_.clear();
  pendingText_.clear();
  pendingIndex_ = kNoRequest;
}

// ---- Control group layout -------------------------------------------------------------------

GroupLayout layoutControlGroup(const GroupLayoutInput& in) {
  using namespace group_flags;
  const int f = in.flags;
  const Box& c = in.client;
  const int mid = (c.top + c.bottom) / 2;

  int x0 = 0;
  if (f & kIconCaption) {
    x0 = c.left + ((f & kCaptionFitsText) ? 32 : in.captionWidth);
  } else if (f & kCaptionFitsText) {
    x0 = c.left + in.captionTextWidth + ((f & kNoSlider) ? 10 : 0);
  } else {
    x0 = c.left + in.captionWidth;
  }

  const int re = (f & kOnePush) ? c.right - 60 : c.right;
  int sw = 0;
  int el = 0;
  int er = 0;
  // Without a slider the parts run rightwards from the caption; with one they are placed leftwards
  // from re and the slider gets the rest. With no flags set, caption 80, edit 40 and switch text
  // 35 in a client from 0 to 300 give sw 240, er 220 and el 180, so the slider spans 80 to 180.
  if (f & kNoSlider) {
    if (f & kNoEdit) {
      el = er = sw = x0;
    } else {
      el = x0;
      er = x0 + in.editWidth;
      sw = er + 20;
    }
  } else {
    sw = (f & kNoSwitch) ? re : re - in.switchTextWidth - 25;
    if (f & kNoEdit) {
      el = er = sw;
    } else {
      er = sw - 20;
      el = er - in.editWidth;
    }
  }

  GroupLayout out;
  out.captionText = {0, c.top, x0, c.bottom - 1};
  out.captionIcon = {x0 - 32, mid - 17, x0, mid + 15};
  if (!(f & kNoSlider)) {
    out.slider = Box{x0, c.top + 1, el, c.bottom - 1};
  }
  if (!(f & kNoEdit)) {
    out.edit = Box{el, mid - 11, er, mid + 10};
    out.spin = Box{er, mid - 11, sw, mid + 10};
  }
  if (!(f & kNoSwitch)) {
    out.autoSwitch = Box{sw, c.top, re, c.bottom};
  }
  if (f & kOnePush) {
    out.onePush = Box{re + 1, c.top + 1, c.right, c.bottom - 1};
  }
  out.combo = {x0 + 5, c.top + 1, sw - 5, c.bottom + 100};
  return out;
}

// ---- Interface choice -----------------------------------------------------------------------

BindPlan planBinding(const OfferedInterfaces& o) {
  BindPlan plan;
  // The first interface offered in this order wins: with both a list and a range the plan is List.
  if (o.absoluteValue) {
    plan.value = ValueInterface::AbsoluteValue;
  } else if (o.list) {
    plan.value = ValueInterface::List;
  } else if (o.range) {
    plan.value = ValueInterface::Range;
  }
  // A switch or a one-push button is enough, even with no value interface.
  plan.usable = plan.value != ValueInterface::None || o.autoSwitch || o.onePush;
  plan.listMode = plan.value == ValueInterface::List;
  return plan;
}

// ---- List texts -----------------------------------------------------------------------------

std::vector<DeviceIdentity> deviceListRecords(const std::optional<DeviceIdentity>& own,
                                              const std::vector<DeviceIdentity>& freeDevices) {
  std::vector<DeviceIdentity> records;
  records.reserve(freeDevices.size() + 1);
  // The own device takes row 0 and the free ones follow from row 1; without it they start at row
  // 0.
  if (own && !own->empty()) {
    records.push_back(*own);
  }
  records.insert(records.end(), freeDevices.begin(), freeDevices.end());
  return records;
}

std::vector<std::wstring> offeredNorms(const std::vector<std::wstring>& norms,
                                       const std::wstring& current) {
  const auto offered = [](const std::wstring& n) { return n == L"PAL_B" || n == L"NTSC_M"; };
  std::vector<std::wstring> out;
  for (const auto& n : norms) {
    if (offered(n) || (n == current && !current.empty())) {
      out.push_back(n);
    }
  }
  // A current norm the device does not list is still shown.
  if (!current.empty() && std::find(out.begin(), out.end(), current) == out.end()) {
    out.push_back(current);
  }
  return out;
}

std::vector<FormatChoice> formatChoices(const std::vector<FormatEntry>& formats, bool showAll) {
  const auto hasRgb32Of = [&formats](int w, int h) {
    return std::any_of(formats.begin(), formats.end(), [w, h](const FormatEntry& f) {
      return f.subtype == "RGB32" && f.width == w && f.height == h;
    });
  };
  std::vector<FormatChoice> out;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto& f = formats[i];
    if (!showAll && (f.subtype == "BY8 " || f.subtype == "RGB24") &&
        hasRgb32Of(f.width, f.height)) {
      continue;
    }
    wchar_t size[64];
    std::swprintf(size, sizeof size / sizeof size[0], L" (%dx%d)", f.width, f.height);
    // The stored index is the position in formats, not in the result: when a BY8 entry at 0 is
    // hidden in favour of an RGB32 one at 1, the first choice carries 1.
    out.push_back({f.colorFormat + size, f.name, static_cast<int>(i)});
  }
  return out;
}

std::wstring frameRateText(double fps) {
  // Locale-free, so that the texts compare the same everywhere.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, fps, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    return L" ";
  }
  return L" " + std::wstring(text, result.ptr);
}

FrameRateItems frameRateItems(const std::optional<std::vector<double>>& rates, double fps) {
  FrameRateItems out;
  if (rates) {
    for (std::size_t i = 0; i < rates->size(); ++i) {
      out.items.push_back(frameRateText((*rates)[i]));
      // Values are compared exactly, not their texts: 29.97 does not select 30000/1001, though
      // both read 29.97.
      if ((*rates)[i] == fps) {
        out.selection = static_cast<int>(i);
      }
    }
    out.offersChoice = !out.items.empty();
    return out;
  }
  // Without a rate list the current rate becomes the single, selected row.
  out.selection = 0;
  if (fps == 0.0) {
    out.items.push_back(kRateNotAvailable);
  } else {
    out.items.push_back(frameRateText(fps));
    out.offersChoice = true;
  }
  return out;
}

}  // namespace zorvi::server
