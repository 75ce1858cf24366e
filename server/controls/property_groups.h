#pragma once
// The property control groups of the main frame's tool bars: which tool bar, control id
// (also the caption's string id), property item and elements, icons, edit width, the
// pixels added to the placeholder button and the layout flags of each.
#include <array>

#include "orbelin/properties.h"
#include "server/controls/control_model.h"

namespace zorvi::server {

struct PropertyGroupEntry {
  int toolBar;
  int controlId;
  Orbelin::GUID item;
  Orbelin::GUID valueElement;
  Orbelin::GUID autoElement;
  Orbelin::GUID onePushElement;
  int normalIcon;    ///< 0: the caption is text
  int disabledIcon;  ///< 0: none
  int editWidth;
  int extraWidth;  ///< added to the placeholder button's width
  int flags;       ///< group_flags; kIconCaption is included for groups with icons
};

namespace property_groups {
/// Group A: contrast, or gain when the two are swapped.
inline constexpr int kGroupA = 1512;
/// Group B: gain, or contrast when the two are swapped.
inline constexpr int kGroupB = 1521;

inline constexpr Orbelin::GUID kNone{};

inline constexpr PropertyGroupEntry standard(int bar, int id, const Orbelin::GUID& item, int icon,
                                             int disabled, int edit, int extra, int flags) {
  return {bar,
          id,
          item,
          Orbelin::VCDElement_Value,
          Orbelin::VCDElement_Auto,
          Orbelin::VCDElement_OnePush,
          icon,
          disabled,
          edit,
          extra,
          icon != 0 ? flags | group_flags::kIconCaption : flags};
}

inline constexpr std::array<PropertyGroupEntry, 16> kAll = {{
    standard(209, 1511, Orbelin::VCDID_Brightness, 400, 420, 40, 295, 0),
    standard(209, kGroupA, Orbelin::VCDID_Contrast, 401, 421, 54, 295, 0),
    standard(209, 1513, Orbelin::VCDID_Exposure, 0, 0, 60, 295, 0),
    standard(208, kGroupB, Orbelin::VCDID_Gain, 0, 0, 40, 295, 0),
    standard(208, 1522, Orbelin::VCDID_Sharpness, 0, 0, 40, 295, 0),
    standard(208, 1523, Orbelin::VCDID_Gamma, 0, 0, 40, 295, 0),
    {210, 1532, Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceBlue, kNone, kNone, 0,
     0, 40, 295, 3},
    {210, 1534, Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceGreen, kNone, kNone, 0,
     0, 40, 295, 3},
    {210, 1533, Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceRed,
     Orbelin::VCDElement_Auto, Orbelin::VCDElement_OnePush, 0, 0, 40, 375, 0x11},
    standard(211, 1541, Orbelin::VCDID_Saturation, 415, 424, 40, 295, 0),
    standard(211, 1542, Orbelin::VCDID_Hue, 417, 423, 40, 295, 0),
    standard(211, 1543, Orbelin::VCDID_BacklightCompensation, 416, 422, 0, 189, 7),
    standard(211, 1544, Orbelin::VCDID_ColorEnable, 418, 425, 0, 92, 7),
    standard(213, 1551, Orbelin::VCDID_Zoom, 0, 0, 40, 295, 0),
    standard(213, 1552, Orbelin::VCDID_Focus, 0, 0, 40, 355, 0x10),
    standard(213, 1553, Orbelin::VCDID_Iris, 0, 0, 40, 295, 0),
}};
}  // namespace property_groups

}  // namespace zorvi::server
