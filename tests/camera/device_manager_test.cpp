// The device manager on simulated cameras: identities, enumeration and its cache,
// the open-device list, the rules for opening by name, and the settings a device gets
// when it is opened the first time in a run or again.
#include <gtest/gtest.h>

#include "orbelin/sim.h"
#include "server/camera/caching_grabber.h"
#include "server/camera/device_manager.h"
#include "tests/camera/camera_fixture.h"

namespace zorvi::server::test {
namespace {

std::wstring formatOf(const CCachingGrabber& grabber) {
  return grabber.getVideoFormat().toStringW();
}

// ---- Identities ----------------------------------------------------------------------------

struct IdentityCase {
  DeviceIdentity a;
  DeviceIdentity b;
  bool equal;
  // Expected result of a < b. It is false for equal identities as well as for a pair in reverse
  // order.
  bool aBeforeB;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

// Checks equality and ordering together, because sorted containers rely on the two agreeing.
TEST_P(Identity, ComparesNameAndUniqueNameOnly) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  EXPECT_EQ(c.a < c.b, c.aBeforeB);
  // Equal identities must be unordered both ways. If one still came before the other, a map keyed
  // by identity would hold two entries for one device.
  if (c.equal) {
    EXPECT_FALSE(c.b < c.a);
  }
}

// The unique name decides the order first, then the name. {B, U} comes before {A, V} because U <
// V, although B > A; with U on both sides, A comes before B. The first case differs in the display
// name alone and still counts as equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Identity,
    ::testing::Values(IdentityCase{{L"A", L"U", L"one"}, {L"A", L"U", L"other"}, true, false},
                      IdentityCase{{L"A", L"U", L""}, {L"B", L"U", L""}, false, true},
                      IdentityCase{{L"B", L"U", L""}, {L"A", L"V", L""}, false, true},
                      IdentityCase{{L"A", L"V", L""}, {L"B", L"U", L""}, false, false},
                      IdentityCase{{L"A", L"", L""}, {L"A", L"U", L""}, false, true}));

struct TextCase {
  DeviceIdentity identity;
  std::wstring text;
};

class ItemText : public ::testing::TestWithParam<TextCase> {};

// The expected texts fit one rule: the part of the unique name after its last space goes in
// brackets behind the name. "Test Cam 00000001" gives "(00000001)", "Test Analog" gives
// "(Analog)", and "Serial42", having no space, is used whole. An empty unique name leaves the name
// without brackets.
TEST_P(ItemText, NamesTheDeviceBySerial) {
  EXPECT_EQ(deviceItemText(GetParam().identity), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemText,
                         ::testing::Values(TextCase{kCam1, L"Test Cam (00000001)"},
                                           TextCase{kAnalog, L"Test Analog (Analog)"},
                                           TextCase{{L"Cam", L"", L""}, L"Cam"},
                                           TextCase{{L"Cam", L"Serial42", L""},
                                                    L"Cam (Serial42)"}));

// ---- Enumeration -------------------------------------------------------------------------------

TEST(DeviceManager, EnumeratesTheConnectedDevicesInOrder) {
  CDeviceManager manager;
  const std::vector<DeviceIdentity> devices = manager.getAvailableDevices();
  // Stops the test on a different length, so the loop below can index both lists with i.
  ASSERT_EQ(devices, kAllDevices);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Identity equality ignores the display name, so the comparison above would pass with wrong
    // ones. They need this check of their own.
    EXPECT_EQ(devices[i].displayName, kAllDevices[i].displayName);
  }
}

// Shows that the cache hides changes in both directions: an unplugged device stays listed, and a
// device plugged in again stays absent, until the list is refreshed.
TEST(DeviceManager, DeviceListStaysCachedUntilRefreshed) {
  CDeviceManager manager;
  ASSERT_EQ(manager.getAvailableDevices().size(), kAllDevices.size());
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kRgb.displayName));
  EXPECT_EQ(manager.getAvailableDevices().size(), kAllDevices.size());
  manager.refreshDeviceList();
  std::vector<DeviceIdentity> devices = manager.getAvailableDevices();
  EXPECT_EQ(devices.size(), kAllDevices.size() - 1);
  EXPECT_EQ(std::count(devices.begin(), devices.end(), kRgb), 0);

  // Plugging the camera back in also restores the simulated set, which is shared by the tests of
  // the program and compared with kAllDevices elsewhere.
  ASSERT_TRUE(Orbelin::Sim::plugDevice(kRgb.displayName));
  EXPECT_EQ(manager.getAvailableDevices().size(), kAllDevices.size() - 1);
  manager.refreshDeviceList();
  devices = manager.getAvailableDevices();
  EXPECT_EQ(std::count(devices.begin(), devices.end(), kRgb), 1);
}

// Unlike the test above, nothing here calls refreshDeviceList. The list has to become current
// through the watching alone, so the condition asks for it anew on each poll.
TEST(DeviceManager, PluggedCameraAppearsInTheNextListWhileWatching) {
  CDeviceManager manager;
  manager.watchDeviceChanges();
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kNir.displayName));
  EXPECT_TRUE(waitFor([&] {
    auto d = manager.getAvailableDevices();
    return std::count(d.begin(), d.end(), kNir) == 0;
  }));
  ASSERT_TRUE(Orbelin::Sim::plugDevice(kNir.displayName));
  // The last list fetched in the first wait no longer had the camera. It can reappear only if that
  // cached list is dropped after the plug.
  EXPECT_TRUE(waitFor([&] {
    auto d = manager.getAvailableDevices();
    return std::count(d.begin(), d.end(), kNir) == 1;
  }));
  manager.stopWatchingDeviceChanges();
}

// ---- The open-device list ---------------------------------------------------------------------

TEST(DeviceManager, DeviceOpenInOneDocumentCannotBeOpenedByAnother) {
  CDeviceManager manager;
  CCachingGrabber first, second;
  FakeDocument firstDoc, secondDoc;
  ASSERT_TRUE(manager.openDevice(first, kCam1, &firstDoc));
  ASSERT_TRUE(manager.openDevice(second, kRgb, &secondDoc));
  // Taken before the refused attempt, so that a change made to the second grabber on the way to
  // the refusal would show up below.
  const std::wstring secondFormat = formatOf(second);

  // The second grabber already holds kRgb. The refusal has to come before that device is closed,
  // or the second document would lose its camera for nothing.
  EXPECT_FALSE(manager.openDevice(second, kCam1, &secondDoc));
  // Both documents keep what they had.
  EXPECT_EQ(DeviceIdentity::fromItem(first.getDev()), kCam1);
  EXPECT_TRUE(first.isDevValid());
  EXPECT_EQ(DeviceIdentity::fromItem(second.getDev()), kRgb);
  EXPECT_EQ(formatOf(second), secondFormat);
  EXPECT_EQ(manager.getOpenDevices(), (std::vector<DeviceIdentity>{kCam1, kRgb}));
  EXPECT_EQ(secondDoc.profileReads.size(), 1u);  // only for its own device

  // The same device under another display name is still the same device.
  DeviceIdentity renamed = kCam1;
  renamed.displayName = L"something else";
  EXPECT_FALSE(manager.openDevice(second, renamed, &secondDoc));
}

TEST(DeviceManager, FreeAndOtherOpenDevices) {
  CDeviceManager manager;
  CCachingGrabber a, b;
  // A null document is accepted: the device opens without anyone to receive filter data or profile
  // calls.
  ASSERT_TRUE(manager.openDevice(a, kCam2, nullptr));
  ASSERT_TRUE(manager.openDevice(b, kRgb, nullptr));
  std::vector<DeviceIdentity> expectedFree;
  for (const DeviceIdentity& d : kAllDevices) {
    // Walking kAllDevices keeps the enumeration order, which the free list is expected to follow
    // as well.
    if (!(d == kCam2) && !(d == kRgb)) {
      expectedFree.push_back(d);
    }
  }
  EXPECT_EQ(manager.getFreeDevices(), expectedFree);
  // The argument is a device name, not an identity: "Test Cam" leaves out kCam2 by its name alone.
  // An empty name matches no open device, so both are returned.
  EXPECT_EQ(manager.getOtherOpenDevices(L"Test Cam"), (std::vector<DeviceIdentity>{kRgb}));
  EXPECT_EQ(manager.getOtherOpenDevices(L"Test RGB"), (std::vector<DeviceIdentity>{kCam2}));
  EXPECT_EQ(manager.getOtherOpenDevices(L""), (std::vector<DeviceIdentity>{kCam2, kRgb}));
}

TEST(DeviceManager, AddAndRemoveOpenDevicesTouchOnlyTheList) {
  CDeviceManager manager;
  manager.addOpenDevice(kMono);
  manager.addOpenDevice(kNir);
  // Duplicates are kept. The list is now Mono, Nir, Mono, and removing one Mono takes the front
  // one, leaving Nir, Mono.
  manager.addOpenDevice(kMono);
  manager.removeOpenDevice(kMono);  // the first equal entry
  EXPECT_EQ(manager.getOpenDevices(), (std::vector<DeviceIdentity>{kNir, kMono}));
  manager.removeOpenDevice(kAnalog);  // not there: nothing
  EXPECT_EQ(manager.getOpenDevices().size(), 2u);
  CCachingGrabber grabber;
  // An entry in the list is enough to block opening, even though no grabber has this device open.
  EXPECT_FALSE(manager.openDevice(grabber, kNir, nullptr));
  EXPECT_FALSE(grabber.isDevOpen());
}

TEST(DeviceManager, FailedOpenLeavesNothingInTheList) {
  CDeviceManager manager;
  CCachingGrabber grabber;
  FakeDocument doc;
  // Has a unique name that no device carries; the next call has no name of any kind. Both must
  // fail without leaving a list entry behind.
  EXPECT_FALSE(manager.openDevice(grabber, {L"No Such Cam", L"No Such Cam 1", L""}, &doc));
  EXPECT_FALSE(manager.openDevice(grabber, {L"", L"", L""}, &doc));
  EXPECT_TRUE(manager.getOpenDevices().empty());
  EXPECT_FALSE(grabber.isDevOpen());
  // The document is not asked to read a profile or restore filter data for a device that did not
  // open.
  EXPECT_TRUE(doc.profileReads.empty());
  EXPECT_TRUE(doc.restored.empty());
}

// ---- Which device is opened ------------------------------------------------------------------

struct OpenCase {
  const char* name;
  // What the caller asks for. Empty fields select the rule under test, since an empty display name
  // or unique name cannot be used to open by.
  DeviceIdentity requested;
  DeviceIdentity opened;
};

class OpenRules : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRules, OpenTheRightDevice) {
  const OpenCase& c = GetParam();
  CDeviceManager manager;
  CCachingGrabber grabber;
  ASSERT_TRUE(manager.openDevice(grabber, c.requested, nullptr));
  // Read back from the grabber, because the device that opened can differ from the one requested.
  const DeviceIdentity opened = DeviceIdentity::fromItem(grabber.getDev());
  EXPECT_EQ(opened, c.opened) << narrow(opened.name) << " / " << narrow(opened.uniqueName);
  EXPECT_EQ(opened.displayName, c.opened.displayName);
  // The list holds the device as it was opened.
  ASSERT_EQ(manager.getOpenDevices().size(), 1u);
  EXPECT_EQ(manager.getOpenDevices()[0].displayName, c.opened.displayName);
}

// The rules go from display name to unique name to name. A refused display name skips the unique
// name: "Test Cam (gone)" carries the unique name of kCam2, yet kCam1 opens as the first free
// "Test Cam".
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRules,
    ::testing::Values(
        OpenCase{"ByDisplayName", kCam2, kCam2},
        // A display name the library no longer knows: opened by its name (the first free
        // device of that name).
        OpenCase{"RefusedDisplayNameFallsBackToTheName",
                 {L"Test Cam", L"Test Cam 00000002", L"Test Cam (gone)"},
                 kCam1},
        OpenCase{"ByUniqueName", {L"Test Cam", L"Test Cam 00000002", L""}, kCam2},
        // Two devices share this unique name: by name, not by unique name.
        OpenCase{"SharedUniqueNameOpensByName", {L"Test NIR", L"Test 00000005", L""}, kNir},
        OpenCase{"SharedUniqueNameOtherModel", {L"Test Mono", L"Test 00000005", L""}, kMono},
        OpenCase{"ByNameAlone", {L"Test RGB", L"", L""}, kRgb}),
    [](const auto& test) { return std::string(test.param.name); });

// The results fit this rule: a unique name is unambiguous if no connected device carries it under
// a different name. An unknown one such as "Test 00000099" therefore passes, while kCam1's unique
// name asked for under "Other" does not.
TEST(OpenRules, UniqueNameAmbiguity) {
  CDeviceManager manager;
  EXPECT_TRUE(manager.isUniqueNameUnambiguous(kCam1));
  EXPECT_TRUE(manager.isUniqueNameUnambiguous({L"Test Cam", L"Test 00000099", L""}));
  EXPECT_FALSE(manager.isUniqueNameUnambiguous({L"Test NIR", L"Test 00000005", L""}));
  EXPECT_FALSE(manager.isUniqueNameUnambiguous({L"Test Mono", L"Test 00000005", L""}));
  EXPECT_FALSE(manager.isUniqueNameUnambiguous({L"Other", L"Test Cam 00000001", L""}));
}

TEST(OpenRules, UniqueNameWithoutFallback) {
  // By unique name there is no second try by name.
  CDeviceManager manager;
  CCachingGrabber grabber;
  // No device carries this unique name, so it counts as unambiguous and is tried. The open then
  // fails, although kCam1 and kCam2 are free under the same name.
  EXPECT_FALSE(manager.openDevice(grabber, {L"Test Cam", L"Test Cam 00000077", L""}, nullptr));
  EXPECT_FALSE(grabber.isDevOpen());
}

// ---- Settings on opening ------------------------------------------------------------------------

struct DefaultCase {
  const char* name;
  DeviceIdentity device;
  std::wstring format;
  double fps;
  // Empty for a device that reports no video norm.
  std::wstring norm;
};

class FirstOpen : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(FirstOpen, GetsTheDefaultSettings) {
  const DefaultCase& c = GetParam();
  // A new manager remembers no settings, so opening has to take the path that chooses defaults.
  CDeviceManager manager;
  CCachingGrabber grabber;
  ASSERT_TRUE(manager.openDevice(grabber, c.device, nullptr));
  EXPECT_EQ(formatOf(grabber), c.format);
  EXPECT_DOUBLE_EQ(grabber.getFPS(), c.fps);
  EXPECT_EQ(grabber.getVideoNorm().toStringW(), c.norm);
}

// The analog case differs from the default norm rule: chooseDefaultVideoNorm would pick PAL_B for
// this device, but opening leaves the valid NTSC_M in place, and the rate of 29.97 goes with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstOpen,
    ::testing::Values(
        // UYVY before Y800, 640x480 before 1280x960.
        DefaultCase{"ColourAndSize", kCam1, L"UYVY (640x480)", 60.0, L""},
        DefaultCase{"OnlyFormat", kRgb, L"RGB24 (800x600)", 20.0, L""},
        // Sizes first among the preferred colours: RGB32 640x480 over YUY2 1024x768.
        DefaultCase{"SizeAmongPreferredColours", kYuy2, L"RGB32 (640x480)", 30.0, L""},
        // No preferred colour: the preferred size among all formats.
        DefaultCase{"SizeWithoutPreferredColour", kGray8, L"RGB8 (640x480)", 30.0, L""},
        DefaultCase{"NeitherPreferred", kOdd, L"RGB8 (160x120)", 30.0, L""},
        // A ROI sensor offers the standard sizes; 744x480 comes first.
        DefaultCase{"PreferredSize744", kMono, L"Y800 (744x480)", 30.0, L""},
        // A 2048x1536 sensor: the fastest rate below 30, else the slowest.
        DefaultCase{"LargeSensorBelow30", kLarge, L"Y800 (744x480)", 15.0, L""},
        DefaultCase{"LargeSensorNothingBelow30", kLargeFast, L"Y800 (2048x1536)", 30.0, L""},
        // A device whose norm is valid keeps it, and its fixed rate.
        DefaultCase{"ValidNormIsKept", kAnalog, L"UYVY (640x480)", 29.97, L"NTSC_M"}),
    [](const auto& test) { return std::string(test.param.name); });

struct NormCase {
  DeviceIdentity device;
  std::wstring norm;
};

class DefaultNorm : public ::testing::TestWithParam<NormCase> {};

TEST_P(DefaultNorm, PrefersPalThenNtscThenTheFirst) {
  CCachingGrabber grabber;
  // Opened directly rather than through the manager, so the choice is tested without the manager
  // having applied any settings first.
  ASSERT_TRUE(grabber.openDevByDisplayName(GetParam().device.displayName));
  EXPECT_EQ(CDeviceManager::chooseDefaultVideoNorm(grabber), GetParam().norm);
}

// kSecam offers neither preferred norm and falls back to the first in its list. kCam1 has no
// norms, which gives an empty text rather than a failure.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultNorm,
                         ::testing::Values(NormCase{kAnalog, L"PAL_B"},  // NTSC_M is listed first
                                           NormCase{kNtsc, L"NTSC_M"}, NormCase{kSecam, L"SECAM_L"},
                                           NormCase{kCam1, L""}));

// An empty text or a rate of 0 means there is nothing to choose, so callers can ask without
// checking for an open device first.
TEST(DefaultRules, WithoutDeviceThereIsNoChoice) {
  CCachingGrabber grabber;
  EXPECT_EQ(CDeviceManager::chooseDefaultVideoNorm(grabber), L"");
  EXPECT_EQ(CDeviceManager::chooseDefaultVideoFormat(grabber), L"");
  EXPECT_EQ(CDeviceManager::chooseDefaultFrameRate(grabber), 0.0);
}

TEST(Remembered, ClosedDeviceGetsItsSettingsBackInTheSameRun) {
  CDeviceManager manager;
  FakeDocument doc;
  doc.filterData = {{"debayer", "1 2 0 0 "}};
  {
    CCachingGrabber grabber;
    ASSERT_TRUE(manager.openDevice(grabber, kCam1, &doc));
    // Format and rate both differ from the defaults for this camera, UYVY (640x480) at 60, so
    // getting them back later cannot be mistaken for a first open.
    ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (1280x960)", false));
    ASSERT_TRUE(grabber.setFPS(15.0));
    // The settings have to be read before the grabber closes, since a closed grabber has no valid
    // format to report.
    manager.closeDevice(grabber, kCam1, &doc);
    EXPECT_FALSE(grabber.isDevOpen());
    EXPECT_TRUE(manager.getOpenDevices().empty());
    ASSERT_EQ(doc.profileWrites, (std::vector<DeviceIdentity>{kCam1}));
  }
  const auto settings = manager.getRememberedSettings(kCam1);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->videoFormat, "Y800 (1280x960)");
  EXPECT_DOUBLE_EQ(settings->frameRate, 15.0);
  EXPECT_EQ(settings->filterData, doc.filterData);

  // Another grabber (another window) opens it again: not the defaults (UYVY, 60).
  CCachingGrabber again;
  FakeDocument other;
  // The settings belong to the device and not to the document: the second document receives the
  // filter data that the first one reported.
  ASSERT_TRUE(manager.openDevice(again, kCam1, &other));
  EXPECT_EQ(formatOf(again), L"Y800 (1280x960)");
  EXPECT_DOUBLE_EQ(again.getFPS(), 15.0);
  ASSERT_EQ(other.restored.size(), 1u);
  EXPECT_EQ(other.restored[0], doc.filterData);
  // The profile is read on reopening too, in addition to the restored filter data.
  EXPECT_EQ(other.profileReads, (std::vector<DeviceIdentity>{kCam1}));
}

TEST(Remembered, NormAndInputChannelComeBack) {
  CDeviceManager manager;
  {
    CCachingGrabber grabber;
    ASSERT_TRUE(manager.openDevice(grabber, kAnalog, nullptr));
    ASSERT_TRUE(grabber.setVideoNorm(L"NTSC_M"));
    ASSERT_TRUE(grabber.setInputChannel(1));
    manager.closeDevice(grabber, kAnalog, nullptr);
  }
  CCachingGrabber grabber;
  ASSERT_TRUE(manager.openDevice(grabber, kAnalog, nullptr));
  EXPECT_EQ(grabber.getVideoNorm().toStringW(), L"NTSC_M");
  EXPECT_EQ(grabber.getInputChannel().getIndex(), 1);
  // The rate follows the norm: this device runs at 29.97 with NTSC_M and at 25 with PAL_B.
  EXPECT_DOUBLE_EQ(grabber.getFPS(), 29.97);
}

// kCam1 and kCam2 share the name "Test Cam", so settings filed under the name alone would leak
// from one camera to the other.
TEST(Remembered, OnlyForTheDeviceThatWasClosed) {
  CDeviceManager manager;
  {
    CCachingGrabber grabber;
    ASSERT_TRUE(manager.openDevice(grabber, kCam1, nullptr));
    ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
    manager.closeDevice(grabber, kCam1, nullptr);
  }
  CCachingGrabber grabber;
  ASSERT_TRUE(manager.openDevice(grabber, kCam2, nullptr));
  EXPECT_EQ(formatOf(grabber), L"UYVY (640x480)");
  // Opening a device does not create remembered settings by itself; kCam2 has not been closed yet.
  EXPECT_FALSE(manager.getRememberedSettings(kCam2));
}

TEST(Remembered, RememberingWithoutADeviceKeepsOnlyFilterData) {
  CDeviceManager manager;
  CCachingGrabber grabber;
  FakeDocument doc;
  doc.filterData = {{"debayer", "0 0 1 1 "}};
  // Called directly on a grabber with no device, so there is no format to store, but the document
  // still supplies its filter data.
  manager.rememberSettings(grabber, &doc, kCam2);
  EXPECT_FALSE(manager.getRememberedSettings(kCam2));  // no format: not remembered
  // Opening gets the defaults and the filter data.
  ASSERT_TRUE(manager.openDevice(grabber, kCam2, &doc));
  EXPECT_EQ(formatOf(grabber), L"UYVY (640x480)");
  // The filter data was kept even though getRememberedSettings reported nothing, and it is handed
  // to the document once.
  ASSERT_EQ(doc.restored.size(), 1u);
  EXPECT_EQ(doc.restored[0], doc.filterData);
}

TEST(Closing, DeviceNotInTheListIsLeftAlone) {
  CDeviceManager manager;
  CCachingGrabber grabber;
  FakeDocument doc;
  ASSERT_TRUE(grabber.openDevByDisplayName(kCam1.displayName));  // not through the manager
  // The open-device list decides, not the state of the grabber: kCam1 is open here but was never
  // listed, so it is neither closed nor remembered.
  manager.closeDevice(grabber, kCam1, &doc);
  EXPECT_TRUE(grabber.isDevOpen());
  EXPECT_FALSE(manager.getRememberedSettings(kCam1));
  EXPECT_TRUE(doc.profileWrites.empty());
  manager.closeDevice(grabber, DeviceIdentity(), &doc);  // no name: nothing
  EXPECT_TRUE(grabber.isDevOpen());
}

}  // namespace
}  // namespace zorvi::server::test
