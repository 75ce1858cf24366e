// The value model of the property controls, without widgets: what each control shows
// of an element, how typed text is read, and a binding over a simulated camera that
// loses its device.
#include <gtest/gtest.h>

#include <clocale>

#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/velpane/binding.h"

namespace {

using namespace Velpane::detail;
using Orbelin::smart_com;

// The whole text has to be a number, apart from blanks around it: "12x", "1e" and "1.2.3" fail
// although each starts with one. A comma counts as the decimal point, so "0,25" gives 0.25, and
// the overflowing "1e999" is refused rather than read as infinity.
TEST(VelpaneEditText, ParsesNumbersInTheCFormAndRejectsTheRest) {
  struct Case {
    const wchar_t* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {L"128", true, 128.0},  {L"-12", true, -12.0}, {L" 0.5 ", true, 0.5}, {L"0,25", true, 0.25},
      {L"1e-3", true, 0.001}, {L"+3.", true, 3.0},   {L"", false, 0},       {L"abc", false, 0},
      {L"12x", false, 0},     {L"1e", false, 0},     {L"-", false, 0},      {L"1e999", false, 0},
      {L"1.2.3", false, 0},
  };
  for (const Case& c : cases) {
    auto v = parseEditText(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << std::string(c.text, c.text + wcslen(c.text));
    // EXPECT_EQ does not end the loop, so v is tested again before it is dereferenced.
    if (c.ok && v) {
      EXPECT_DOUBLE_EQ(*v, c.value);
    }
  }
}

// One state is changed step by step, so the order of the blocks matters. hasRange stays true
// throughout, which shows that an absolute value, and later a list, wins over the plain range
// number.
TEST(VelpaneEditText, ShowsAbsoluteThenRangeThenListTextWhateverTheLocale) {
  ElementState s;
  s.bound = true;
  s.hasRange = true;
  s.value = 42;
  EXPECT_EQ(editText(s), L"42");
  s.hasAbsolute = true;
  s.absValue = 0.033333;
  // A decimal comma locale must not turn the text into "0,033333".
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when the machine has it
  EXPECT_EQ(editText(s), L"0.033333");
  // The locale belongs to the whole process, so it is put back for whatever runs next.
  std::setlocale(LC_NUMERIC, "C");
  s.hasAbsolute = false;
  s.hasList = true;
  s.strings = {L"Off", L"Low", L"High"};
  s.value = 2;
  EXPECT_EQ(editText(s), L"High");
  s.value = 7;  // an index the list does not have
  EXPECT_EQ(editText(s), L"");
  // Index 1 would give "Low", so the empty text can only come from gone.
  s.gone = true;
  s.value = 1;
  EXPECT_EQ(editText(s), L"");
}

TEST(VelpaneSlider, MapsRangeAbsoluteAndSwitch) {
  ElementState range;
  range.hasRange = true;
  range.min = -180;
  range.max = 180;
  range.delta = 5;
  range.value = 400;  // outside: the slider stays at the end
  SliderModel m = sliderModel(range);
  EXPECT_EQ(m.min, -180);
  EXPECT_EQ(m.max, 180);
  EXPECT_EQ(m.step, 5);
  EXPECT_EQ(m.position, 180);

  ElementState abs;
  abs.hasAbsolute = true;
  abs.absMin = 0.0;
  abs.absMax = 2.0;
  abs.absValue = 0.5;
  m = sliderModel(abs);
  // 0.5 lies a quarter of the way from 0.0 to 2.0, hence a quarter of the steps. The other way
  // round, half the steps give 1.0, and twice the steps give the end, 2.0, instead of 4.0.
  EXPECT_EQ(m.max, kAbsoluteSteps);
  EXPECT_EQ(m.position, kAbsoluteSteps / 4);
  EXPECT_DOUBLE_EQ(absoluteAtPosition(abs, kAbsoluteSteps / 2), 1.0);
  EXPECT_DOUBLE_EQ(absoluteAtPosition(abs, kAbsoluteSteps * 2), 2.0);

  ElementState sw;
  sw.hasSwitch = true;
  sw.switchOn = true;
  m = sliderModel(sw);
  EXPECT_EQ(m.max, 1);
  EXPECT_EQ(m.position, 1);
}

TEST(VelpaneSpin, StepsByDeltaAndStopsAtTheEnds) {
  ElementState s;
  s.hasRange = true;
  s.min = 0;
  s.max = 10;
  s.delta = 4;
  s.value = 8;
  // 8 + 4 = 12 passes the end and becomes 10, while 8 - 4 = 4 fits as it is.
  EXPECT_EQ(spinTarget(s, 1), 10.0);
  EXPECT_EQ(spinTarget(s, -1), 4.0);
  s.value = 0;
  EXPECT_EQ(spinTarget(s, -1), 0.0);
  ElementState a;
  a.hasAbsolute = true;
  a.absMin = 1.0;
  a.absMax = 3.0;
  a.absValue = 2.0;
  // The step here is 0.02, a hundredth of the span from 1.0 to 3.0.
  EXPECT_DOUBLE_EQ(spinTarget(a, 1), 2.02);
  a.absValue = 3.0;
  EXPECT_DOUBLE_EQ(spinTarget(a, 1), 3.0);
}

// The library starts once for the suite, and each test gets a grabber of its own. The environment
// is set before InitLibrary so that it is in place when the library starts.
class VelpaneBinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZORVI_CAMERAS", "builtin", 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(Orbelin::InitLibrary());
  }
  static void TearDownTestSuite() { Orbelin::ExitLibrary(); }
  smart_com<Orbelin::IVCDPropertyElement> element(const Orbelin::GUID& item,
                                                  const Orbelin::GUID& el) {
    auto props = grabber.getAvailableVCDProperties();
    return props ? props->findElement(item, el) : smart_com<Orbelin::IVCDPropertyElement>();
  }
  Orbelin::Grabber grabber;
};

// Gain and its automatic mode are two elements of one item, with a binding each. Each binding
// holds its own state, so gain.read() has to follow a write made through gainAuto before gain's
// state is checked.
TEST_F(VelpaneBinding, WritesClampToTheRangeAndFollowTheAutomaticMode) {
  ASSERT_TRUE(grabber.openDevByDisplayName(L"SimCam 640 (10000001)"));
  ElementBinding gain;
  gain.bind(element(Orbelin::VCDID_Gain, Orbelin::VCDElement_Value));
  ElementBinding gainAuto;
  gainAuto.bind(element(Orbelin::VCDID_Gain, Orbelin::VCDElement_Auto));
  ASSERT_TRUE(gain.isBound());
  EXPECT_TRUE(gain.state().hasRange);
  EXPECT_TRUE(gain.state().hasAbsolute);
  EXPECT_EQ(gain.state().unit, L"dB");
  EXPECT_EQ(gain.itemId(), Orbelin::VCDID_Gain);

  EXPECT_EQ(gain.setValue(9999), WriteResult::Written);  // clamped to 480
  gain.read();
  EXPECT_EQ(gain.state().value, 480);
  EXPECT_TRUE(gain.state().usable());

  EXPECT_EQ(gainAuto.setSwitch(true), WriteResult::Written);
  EXPECT_TRUE(gain.read());
  EXPECT_FALSE(gain.state().usable());  // read-only under the automatic mode
  EXPECT_EQ(gain.state().value, 0);     // the value the camera settled on
  EXPECT_EQ(gain.setValue(100), WriteResult::Refused);
  gainAuto.setSwitch(false);
  gain.read();
  EXPECT_TRUE(gain.state().usable());
}

TEST_F(VelpaneBinding, AClosedDeviceLeavesTheBindingGoneForGood) {
  ASSERT_TRUE(grabber.openDevByDisplayName(L"SimCam 640 (10000001)"));
  ElementBinding brightness;
  brightness.bind(element(Orbelin::VCDID_Brightness, Orbelin::VCDElement_Value));
  ASSERT_TRUE(brightness.isBound());
  grabber.closeDev();
  // The loss is noticed by a read: this one returns true for the change to gone, and the binding
  // gives up its element. Later reads return false.
  EXPECT_TRUE(brightness.read());
  EXPECT_TRUE(brightness.state().gone);
  EXPECT_FALSE(brightness.isBound());
  EXPECT_FALSE(brightness.element());
  EXPECT_FALSE(brightness.state().usable());
  EXPECT_EQ(brightness.setValue(10), WriteResult::Refused);
  EXPECT_FALSE(brightness.read());  // nothing is read any more
}

TEST_F(VelpaneBinding, AnElementWithoutValueInterfacesIsNotUsable) {
  ASSERT_TRUE(grabber.openDevByDisplayName(L"SimCam 640 (10000001)"));
  ElementBinding push;
  push.bind(element(Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_OnePush));
  EXPECT_TRUE(push.state().hasButton);
  EXPECT_FALSE(push.state().hasRange);
  // A one-push element has a button but no value to set, so the write is refused although the
  // device is open.
  EXPECT_EQ(push.setValue(1), WriteResult::Refused);
  ElementBinding none;
  none.bind({});
  EXPECT_FALSE(none.isBound());
  EXPECT_FALSE(none.state().usable());
}

}  // namespace
