// The tool bar's property groups find V4L2 cameras' controls: every group's elements
// are the addresses that the V4L2 backend gives the matching controls.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <optional>

#include "orbelin/v4l2/mapping.h"
#include "server/controls/property_groups.h"

namespace zorvi::server {
namespace {

using Orbelin::V4l2::addressOfControl;
using Orbelin::V4l2::ControlAddress;

// The number must be one from the table, because the result refers to the entry found there. That
// entry belongs to the table, so the reference outlasts the call.
const PropertyGroupEntry& group(int controlId) {
  const auto& all = property_groups::kAll;
  const auto* it = std::find_if(all.begin(), all.end(),
                                [controlId](const auto& g) { return g.controlId == controlId; });
  EXPECT_NE(it, all.end()) << controlId;
  return *it;
}

// A text that is no GUID is reported, and an empty GUID is returned so the caller can go on. A
// function with a return value cannot use the ASSERT macros, which return nothing.
Orbelin::GUID guid(const std::string& text) {
  const auto id = Orbelin::guidFromString(text);
  EXPECT_TRUE(id.has_value()) << text;
  return id.value_or(Orbelin::GUID{});
}

// Selects which of the three element addresses of a table entry a case is compared with.
enum class Element { Value, Auto, OnePush };

// One expected link between a V4L2 control and a part of a tool bar group. Several cases may share
// a group: 1533 has one each for its value, its automatic mode and its one-push button.
struct Case {
  int controlId;
  Element element;
  std::uint32_t cid;  ///< 0: the colour-enable address (made from the colour effects menu)
  // Handed to addressOfControl() together with the control's id; not read when cid is 0.
  std::uint32_t type;
};

constexpr auto kInt = V4L2_CTRL_TYPE_INTEGER;
constexpr auto kBool = V4L2_CTRL_TYPE_BOOLEAN;
constexpr auto kMenu = V4L2_CTRL_TYPE_MENU;
constexpr auto kButton = V4L2_CTRL_TYPE_BUTTON;

// Each control is translated by the backend's mapping and compared with the table. For 1513 with
// Element::Auto, the address of V4L2_CID_EXPOSURE_AUTO as a menu must have the group's item and
// its autoElement. A change to either side alone breaks the match, and the tool bar would no
// longer find the control.
TEST(V4l2Controls, ReachTheToolBarGroups) {
  const Case cases[] = {
      {1511, Element::Value, V4L2_CID_BRIGHTNESS, kInt},
      {1511, Element::Auto, V4L2_CID_AUTOBRIGHTNESS, kBool},
      {1512, Element::Value, V4L2_CID_CONTRAST, kInt},
      {1513, Element::Value, V4L2_CID_EXPOSURE_ABSOLUTE, kInt},
      {1513, Element::Auto, V4L2_CID_EXPOSURE_AUTO, kMenu},
      {1521, Element::Value, V4L2_CID_GAIN, kInt},
      {1521, Element::Auto, V4L2_CID_AUTOGAIN, kBool},
      {1522, Element::Value, V4L2_CID_SHARPNESS, kInt},
      {1523, Element::Value, V4L2_CID_GAMMA, kInt},
      {1532, Element::Value, V4L2_CID_BLUE_BALANCE, kInt},
      {1533, Element::Value, V4L2_CID_RED_BALANCE, kInt},
      {1533, Element::Auto, V4L2_CID_AUTO_WHITE_BALANCE, kBool},
      {1533, Element::OnePush, V4L2_CID_DO_WHITE_BALANCE, kButton},
      {1541, Element::Value, V4L2_CID_SATURATION, kInt},
      {1542, Element::Value, V4L2_CID_HUE, kInt},
      {1542, Element::Auto, V4L2_CID_HUE_AUTO, kBool},
      {1543, Element::Value, V4L2_CID_BACKLIGHT_COMPENSATION, kInt},
      {1544, Element::Value, 0, 0},
      {1551, Element::Value, V4L2_CID_ZOOM_ABSOLUTE, kInt},
      {1552, Element::Value, V4L2_CID_FOCUS_ABSOLUTE, kInt},
      {1552, Element::Auto, V4L2_CID_FOCUS_AUTO, kBool},
      {1552, Element::OnePush, V4L2_CID_AUTO_FOCUS_START, kButton},
      {1553, Element::Value, V4L2_CID_IRIS_ABSOLUTE, kInt},
  };
  for (const Case& c : cases) {
    const PropertyGroupEntry& g = group(c.controlId);
    // colorEnableAddress() is wrapped in an optional so that both branches have the same type.
    const std::optional<ControlAddress> address =
        c.cid != 0 ? addressOfControl(c.cid, c.type, "control")
                   : std::optional(Orbelin::V4l2::colorEnableAddress());
    // A control without an address ends the test here, since the lines below read the address.
    ASSERT_TRUE(address.has_value()) << c.controlId;
    const Orbelin::GUID& element = c.element == Element::Value  ? g.valueElement
                                   : c.element == Element::Auto ? g.autoElement
                                                                : g.onePushElement;
    // Item and element are checked separately, so a failure tells whether the property or only the
    // part within it differs.
    EXPECT_EQ(guid(address->item), g.item) << c.controlId << " " << address->item;
    EXPECT_EQ(guid(address->element), element) << c.controlId << " " << address->element;
  }
}

}  // namespace
}  // namespace zorvi::server
