#pragma once
// The field rules of the region-of-interest dialog without Qt: the spin ranges and
// positions shown for a selection, the enabled buttons, and the selection that a
// typed value gives (4-pixel alignment, minimum side 24, size lock). Rectangles are
// left, top, right, bottom in image pixels, right and bottom exclusive; W x H is the
// video data size.
#include <array>
#include <optional>
#include <string_view>

#include "orbelin/types.h"

namespace zorvi::server {

/// The six fields in the order of their timers 1..6.
enum class RoiField : int { Left = 1, Top = 2, Right = 3, Bottom = 4, Width = 5, Height = 6 };

inline constexpr long kRoiMinSide = 24;

struct SpinRange {
  long min = 0;
  long max = 0;
};

/// What the six fields show for a rectangle (left < 0: no selection). Indexed by
/// field - 1.
struct RoiFieldValues {
  std::array<SpinRange, 6> range;
  std::array<long, 6> value{};
  const SpinRange& rangeOf(RoiField f) const { return range[static_cast<int>(f) - 1]; }
  long valueOf(RoiField f) const { return value[static_cast<int>(f) - 1]; }
};
RoiFieldValues roiFieldValues(const Orbelin::RECT& r, const Orbelin::SIZE& video);

/// Which of the four buttons are enabled.
struct RoiButtonStates {
  bool apply = false;   ///< a valid selection (selection mode on and a selection)
  bool centre = false;  ///< a region in force or a valid selection
  bool back = false;    ///< a region in force
  bool clear = false;   ///< a region in force
};
RoiButtonStates roiButtonStates(bool validSelection, bool hasROI);

/// The text of a field as a signed decimal number (blanks around it allowed); none for
/// anything else.
std::optional<long> parseRoiFieldText(std::string_view text);

/// The alignment of a typed value v against its old value b: v steps away from b (down
/// when v < b, else up), starting with v itself, until the side length is a multiple
/// of 4. The side is other - v for a leading edge (left, top), v - other for a trailing
/// edge (right, bottom) and v for a width or height (other = 0, leading false).
long alignRoiValue(long v, long old, long other, bool leadingEdge);

/// The outcome of applying a field.
struct RoiFieldChange {
  Orbelin::RECT selection;         ///< the new selection for the view
  bool switchSizeLockOff = false;  ///< the selection was created from none
};

/// Applying field `field` with text `text` to the view's selection `s`. None when
/// nothing changes: the text is no number, or a right / bottom edge less than 24 from
/// the opposite edge, or a width / height below 24. A left or top edge without the
/// size lock is first kept within 0 .. opposite edge - 24, so the side never drops
/// below 24 and the edge never leaves the image.
std::optional<RoiFieldChange> applyRoiField(RoiField field, std::string_view text,
                                            const Orbelin::RECT& s, const Orbelin::SIZE& video,
                                            bool sizeLock);

}  // namespace zorvi::server
