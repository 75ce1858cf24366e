// Camera properties: lookup, values, automatic modes, XML round trip, effect on the picture.
#include <numeric>

#include "tests/orbelin/fixture.h"

using namespace Orbelin;
using namespace orbelin_test;

namespace {

// Every test starts with its own open of kCam640 and the property set fetched right after it. A
// test that opens another camera has to fetch that camera's set itself, because props stays as
// SetUp left it.
class Properties : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.openDevByDisplayName(kCam640));
    props = g.getAvailableVCDProperties();
    ASSERT_TRUE(props);
  }
  // Yields an empty pointer when the element does not exist or lacks the range interface. Tests
  // use that as a negative check, and those that dereference the result directly rely on the
  // camera having the element.
  smart_com<IVCDRangeProperty> range(const GUID& item, const GUID& element = VCDElement_Value) {
    return props->findInterfaceT<IVCDRangeProperty>(item, element, IID_IVCDRangeProperty);
  }
  // Switch values follow the -1 for on, 0 for off convention, so callers pass -1 and not 1.
  smart_com<IVCDSwitchProperty> autoSwitch(const GUID& item) {
    return props->findInterfaceT<IVCDSwitchProperty>(item, VCDElement_Auto, IID_IVCDSwitchProperty);
  }
  // Mean grey level of the next RGB32 frame.
  double meanOfNextFrame() {
    // A new sink for each call means that frames counted during an earlier call cannot satisfy the
    // wait below, so the picture measured was taken with the current property values.
    auto sink = FrameHandlerSink::create(eRGB32, 2);
    g.setSinkType(sink);
    g.startLive(false);
    waitFor([&] { return sink->getFrameCount() >= 2; });
    // Streaming ends before the buffer is fetched, so no later frame takes its place as the last
    // one while the bytes are summed.
    g.stopLive();
    auto b = sink->getLastAcqMemBuffer();
    const std::uint8_t* p = b->getPtr();
    double sum = 0;
    // Each pixel takes four bytes; the fourth carries no colour and is left out of the sum.
    for (std::uint32_t i = 0; i < b->getBufferSize(); i += 4)
      sum += p[i] + p[i + 1] + p[i + 2];
    // Three samples for each pixel: a 640x480 frame has 1228800 bytes, which is 307200 pixels and
    // 921600 samples. The result is therefore on the 0 to 255 scale.
    const std::uint32_t samples = b->getBufferSize() / 4 * 3;
    return sum / samples;
  }
  Grabber g;
  tVCDPropertyItemsPtr props;
};

}  // namespace

TEST_F(Properties, ItemsElementsAndInterfacesAreFoundByIdentifier) {
  auto brightness = props->findItem(std::wstring(L"{284C0E06-010B-45BF-8291-09D90A459B28}"));
  ASSERT_TRUE(brightness);
  EXPECT_EQ(brightness->getName(), L"Brightness");
  // An element is addressed by the item identifier and the element identifier, joined with a
  // colon.
  auto el = props->findElement(std::wstring(
      L"{284C0E06-010B-45BF-8291-09D90A459B28}:{B57D3000-0AC6-4819-A609-272A33140ACA}"));
  ASSERT_TRUE(el);
  EXPECT_TRUE(el->findInterface(IID_IVCDRangeProperty));
  EXPECT_FALSE(el->findInterface(IID_IVCDSwitchProperty));
  // An item identifier alone is no element address. It gives an empty result, as malformed text
  // does in the next check, and no exception.
  EXPECT_FALSE(props->findElement(std::wstring(L"{284C0E06-010B-45BF-8291-09D90A459B28}")));
  EXPECT_FALSE(props->findElement(std::wstring(L"not:an id")));
  EXPECT_TRUE(props->findItem(VCDID_Focus));  // the focus hint of the main frame
  // The exposure value offers the absolute interface first, then the range.
  auto abs = props->findInterfaceT<IVCDAbsoluteValueProperty>(VCDID_Exposure, VCDElement_Value,
                                                              IID_IVCDAbsoluteValueProperty);
  ASSERT_TRUE(abs);
  double seconds = 0;
  ASSERT_EQ(abs->getValue(&seconds), S_OK);
  // The same exposure reads as 33333 through the range interface in the round trip test, so one
  // range step is a microsecond and the tolerance is about one step.
  EXPECT_NEAR(seconds, 0.033333, 1e-6);
  EXPECT_EQ(abs->getUnit(), L"s");
  // White balance: red and blue elements, no plain value element.
  EXPECT_TRUE(range(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed));
  EXPECT_TRUE(range(VCDID_WhiteBalance, VCDElement_WhiteBalanceBlue));
  EXPECT_FALSE(range(VCDID_WhiteBalance));
  auto onePush = props->findInterfaceT<IVCDButtonProperty>(VCDID_WhiteBalance, VCDElement_OnePush,
                                                           IID_IVCDButtonProperty);
  ASSERT_TRUE(onePush);
}

TEST_F(Properties, RangesDefaultsAndAutomaticModes) {
  auto gain = range(VCDID_Gain);
  ASSERT_TRUE(gain);
  // Starting at -1 shows that the getters really wrote their results, since 0 is the expected
  // minimum and default.
  long min = -1, max = -1, def = -1, value = -1;
  gain->getRangeMin(&min);
  gain->getRangeMax(&max);
  gain->getDefault(&def);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 480);
  EXPECT_EQ(def, 0);
  EXPECT_EQ(gain->setValue(100), S_OK);
  gain->getValue(&value);
  EXPECT_EQ(value, 100);
  // One above the maximum is refused, not clamped. Loading from XML treats the same situation
  // differently and clamps.
  EXPECT_EQ(gain->setValue(481), E_INVALIDARG);
  auto gainAuto = autoSwitch(VCDID_Gain);
  ASSERT_TRUE(gainAuto);
  ASSERT_EQ(gainAuto->setSwitch(-1), S_OK);
  long on = 0;
  gainAuto->getSwitch(&on);
  EXPECT_EQ(on, -1);
  // With the automatic mode on, the value belongs to the camera. The refused 50 lies within 0 to
  // 480, so the error is about access and not about the range.
  EXPECT_TRUE(gain->isReadOnly());
  EXPECT_EQ(gain->setValue(50), E_ACCESSDENIED);
  // Turning the mode off makes the same interface object writable again; it need not be looked up
  // a second time.
  gainAuto->setSwitch(0);
  EXPECT_FALSE(gain->isReadOnly());
  // ROI offsets exist on ROI cameras only.
  EXPECT_FALSE(range(VCDID_PartialScanOffset, VCDElement_PartialScanOffsetX));
}

TEST_F(Properties, AListOnlyPropertyOffersTheListInterface) {
  // Replaces the camera opened by SetUp on the same grabber, which is why the set is fetched again
  // into p and props is not used here.
  ASSERT_TRUE(g.openDevByDisplayName(L"SimCam Mono NIR (10000006)"));
  auto p = g.getAvailableVCDProperties();
  auto el = p->findElement(VCDID_BacklightCompensation, VCDElement_Value);
  ASSERT_TRUE(el);
  EXPECT_FALSE(el->findInterface(IID_IVCDAbsoluteValueProperty));
  EXPECT_FALSE(el->findInterface(IID_IVCDRangeProperty));
  auto list = el->findInterfaceT<IVCDMapStringsProperty>(IID_IVCDMapStringsProperty);
  ASSERT_TRUE(list);
  std::vector<std::wstring> strings;
  list->getStrings(&strings);
  EXPECT_EQ(strings, (std::vector<std::wstring>{L"Off", L"Low", L"High"}));
  // Setting by text and reading by number address the same value: the number is the position in
  // the list, so "High" in Off, Low, High reads as 2.
  EXPECT_EQ(list->setString(L"High"), S_OK);
  long v = 0;
  list->getValue(&v);
  EXPECT_EQ(v, 2);
  // Text must match an entry of the list; there is no fallback to the nearest or last one.
  EXPECT_EQ(list->setString(L"Max"), E_INVALIDARG);
}

TEST_F(Properties, SaveAndLoadRoundTrip) {
  range(VCDID_Brightness)->setValue(40);
  range(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed)->setValue(90);
  autoSwitch(VCDID_Exposure)->setSwitch(-1);
  // Text that save may put ahead of the items element, such as an XML declaration, would be
  // malformed inside a wrapper. The load below therefore takes the text from the opening tag
  // onwards.
  std::wstring xml;
  ASSERT_FALSE(props->save(xml).isError());
  // Everything that was saved is changed again, so the checks at the end can only pass if load
  // wrote the values back.
  range(VCDID_Brightness)->setValue(200);
  range(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed)->setValue(10);
  // The automatic mode has to go off before the exposure is changed, because a value under
  // automatic control refuses writes.
  autoSwitch(VCDID_Exposure)->setSwitch(0);
  range(VCDID_Exposure)->setValue(1000);
  // The text may come wrapped in an element of the caller (the device state does that).
  ASSERT_FALSE(props
                   ->load(L"<vcdproperties>" + xml.substr(xml.find(L"<vcdpropertyitems")) +
                          L"</vcdproperties>")
                   .isError());
  long v = 0;
  range(VCDID_Brightness)->getValue(&v);
  EXPECT_EQ(v, 40);
  range(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed)->getValue(&v);
  EXPECT_EQ(v, 90);
  autoSwitch(VCDID_Exposure)->getSwitch(&v);
  EXPECT_EQ(v, -1);
  range(VCDID_Exposure)->getValue(&v);
  EXPECT_EQ(v, 33333);  // restored before the automatic mode was switched back on
}

// One rejected input. The second member is a fragment that the error text has to contain, not the
// whole message.
struct BadXml {
  const wchar_t* text;
  const char* mentions;
};

class PropertiesBadXml : public Properties, public ::testing::WithParamInterface<BadXml> {};

TEST_P(PropertiesBadXml, IsRejectedWithAClearErrorAndChangesNothing) {
  // A marker value that no case contains. One case holds a valid 10 for this very element ahead of
  // a broken entry; finding 77 afterwards shows that load checks the whole text before it applies
  // anything.
  range(VCDID_Brightness)->setValue(77);
  Error e = props->load(GetParam().text);
  EXPECT_EQ(e.getVal(), eXML_ERROR);
  EXPECT_NE(e.toString().find(GetParam().mentions), std::string::npos) << e.toString();
  long v = 0;
  range(VCDID_Brightness)->getValue(&v);
  EXPECT_EQ(v, 77);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesBadXml,
    ::testing::Values(
        BadXml{L"<vcdpropertyitems><item", "not XML"}, BadXml{L"", "not XML"},
        BadXml{L"<other/>", "expected the element"},
        BadXml{L"<vcdpropertyitems><thing/></vcdpropertyitems>", "unexpected element"},
        BadXml{L"<vcdpropertyitems><item id='nope'/></vcdpropertyitems>", "valid \"id\""},
        BadXml{L"<vcdpropertyitems><item id='{284C0E06-010B-45BF-8291-09D90A459B28}'>"
               L"<element id='{B57D3000-0AC6-4819-A609-272A33140ACA}'><range value='10'/></element>"
               L"<element id='{B57D3000-0AC6-4819-A609-272A33140ACA}'><range value='x'/></element>"
               L"</item></vcdpropertyitems>",
               "line 1: a value that is not an integer"},
        BadXml{L"<vcdpropertyitems><item id='{284C0E06-010B-45BF-8291-09D90A459B28}'>"
               L"<element id='{B57D3000-0AC6-4819-A609-272A33140ACA}'><slider value='1'/></element>"
               L"</item></vcdpropertyitems>",
               "unexpected element \"slider\""}));

TEST_F(Properties, ValuesOutsideTheRangeAreClampedAndUnknownItemsSkipped) {
  ASSERT_FALSE(
      props
          ->load(
              L"<vcdpropertyitems>"
              L"<item id='{00000000-0000-0000-0000-000000000001}'><element "
              L"id='{B57D3000-0AC6-4819-A609-272A33140ACA}'><range value='5'/></element></item>"
              L"<item id='{284C0E06-010B-45BF-8291-09D90A459B28}'><element "
              L"id='{B57D3000-0AC6-4819-A609-272A33140ACA}'><range value='999'/></element></item>"
              L"</vcdpropertyitems>")
          .isError());
  // The unknown item did not stop the load, and the 999 of the item after it was cut to the
  // maximum of 255.
  long v = 0;
  range(VCDID_Brightness)->getValue(&v);
  EXPECT_EQ(v, 255);
}

TEST_F(Properties, ObjectsOutliveTheDeviceAndThenFail) {
  // The interface has to be obtained while the device is open. It stays a valid object afterwards,
  // and its calls report the missing device through their return codes.
  auto b = range(VCDID_Brightness);
  g.closeDev();
  long v = 0;
  EXPECT_EQ(b->getValue(&v), E_DEVICE_GONE);
  EXPECT_EQ(b->setValue(1), E_DEVICE_GONE);
  EXPECT_FALSE(b->isAvailable());
  std::wstring xml;
  EXPECT_TRUE(props->save(xml).isError());
}

// One property change and the direction in which it must move the mean grey level. The name
// becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
struct Effect {
  const char* name;
  GUID item;
  GUID element;
  long value;
  bool brighter;
};

class PropertyEffect : public Properties, public ::testing::WithParamInterface<Effect> {};

TEST_P(PropertyEffect, ChangesThePicture) {
  const double before = meanOfNextFrame();
  // Fails here, and not at the comparison, if the camera refuses the value; an unchanged picture
  // would otherwise look like a missing effect.
  ASSERT_EQ(range(GetParam().item, GetParam().element)->setValue(GetParam().value), S_OK);
  const double after = meanOfNextFrame();
  if (GetParam().brighter) {
    // The margin of 2 grey levels keeps small differences between two frames from counting as an
    // effect.
    EXPECT_GT(after, before + 2.0);
  } else {
    EXPECT_LT(after, before - 2.0);
  }
}

// The direction depends on the starting value: an exposure of 5000 is far below the initial 33333
// and so darkens the picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyEffect,
    ::testing::Values(Effect{"brightness", VCDID_Brightness, VCDElement_Value, 200, true},
                      Effect{"contrast", VCDID_Contrast, VCDElement_Value, 20, true},
                      Effect{"gain", VCDID_Gain, VCDElement_Value, 200, true},
                      Effect{"exposure", VCDID_Exposure, VCDElement_Value, 5000, false},
                      Effect{"red", VCDID_WhiteBalance, VCDElement_WhiteBalanceRed, 128, true},
                      Effect{"blue", VCDID_WhiteBalance, VCDElement_WhiteBalanceBlue, 10, false},
                      Effect{"gamma", VCDID_Gamma, VCDElement_Value, 250, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Properties, SaturationHueAndSharpnessChangeColours) {
  // Returns the bytes of 400 of the 480 rows, 1024000 in all. Rows are stored from the bottom up,
  // so cutting the end of the buffer removes the top of the picture, where a changing number would
  // make any two frames differ.
  auto frame = [&] {
    auto sink = FrameHandlerSink::create(eRGB32, 2);
    g.setSinkType(sink);
    g.startLive(false);
    const bool delivered = waitFor([&] { return sink->getFrameCount() >= 2; });
    g.stopLive();
    auto b = sink->getLastAcqMemBuffer();
    EXPECT_TRUE(delivered);
    if (!b)
      return std::vector<std::uint8_t>();
    // Bottom-up rows: leave out the top 80 lines (frame number stamps).
    return std::vector<std::uint8_t>(b->getPtr(), b->getPtr() + (480 - 80) * 640 * 4);
  };
  // With motion stopped, a difference from the base frame comes from the property and not from a
  // moving picture.
  Sim::setMotion(kCam640, 0);
  auto base = frame();
  for (auto [item, value] :
       {std::pair{VCDID_Saturation, 0L}, {VCDID_Hue, 90L}, {VCDID_Sharpness, 10L}}) {
    auto r = range(item);
    long def = 0;
    r->getDefault(&def);
    r->setValue(value);
    EXPECT_NE(frame(), base) << guidToString(item);
    // Back to the default before the next round, so each property is compared with the base on its
    // own.
    r->setValue(def);
  }
  // Motion is set by camera name and not through this grabber, so it is turned on again by hand
  // for tests that run later.
  Sim::setMotion(kCam640, 2);
}

TEST_F(Properties, OnePushBalancesTheWhiteBalanceOnce) {
  auto red = range(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed);
  // Moves red away from its default, so that the push has something to correct.
  red->setValue(200);
  auto push = props->findInterfaceT<IVCDButtonProperty>(VCDID_WhiteBalance, VCDElement_OnePush,
                                                        IID_IVCDButtonProperty);
  ASSERT_EQ(push->push(), S_OK);
  long v = 0, def = 0;
  red->getValue(&v);
  red->getDefault(&def);
  EXPECT_EQ(v, def);
  autoSwitch(VCDID_WhiteBalance)->setSwitch(-1);
  // The button is blocked while the continuous mode runs, and push reports the same access error
  // as a value under automatic control.
  EXPECT_FALSE(push->isAvailable());
  EXPECT_EQ(push->push(), E_ACCESSDENIED);
  autoSwitch(VCDID_WhiteBalance)->setSwitch(0);
}
