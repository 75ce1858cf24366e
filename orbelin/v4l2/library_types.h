#pragma once
// The few library values the backend makes itself (identifiers from text, wide
// texts, media subtypes), so that it needs only the library's headers and the
// library can link it without a cycle.
#include <string>
#include <string_view>

#include "orbelin/colorformat.h"
#include "orbelin/types.h"
#include "orbelin/v4l2/mapping.h"

namespace Orbelin::V4l2 {

/// An identifier in registry form; the null identifier for anything else.
GUID parseGuid(std::string_view text);

/// UTF-8 to a wide text; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view s);

/// The library's colour format and media subtype of a delivered colour.
tColorformatEnum colorformatOf(Colour colour);
GUID subtypeOf(Colour colour);
/// RGB frames are stored bottom line first, the others top line first.
bool storedBottomUp(Colour colour);

}  // namespace Orbelin::V4l2
