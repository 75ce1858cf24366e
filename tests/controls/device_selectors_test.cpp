// The device tool bar's lists and the device settings dialog, offscreen, on simulated
// cameras in real camera windows.
#include "server/controls/device_selectors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "orbelin/sim.h"
#include "server/controls/device_dialog.h"
#include "server/controls/select_device_dialog.h"
#include "tests/controls/app_fixture.h"

namespace zorvi::server {
namespace {

using test_support::itemsOf;

// The last form, with the number in parentheses, is the text the lists show and the name by which
// the simulator plugs and unplugs a camera.
const DeviceIdentity kCam{L"Sel Cam", L"Sel Cam 00000201", L"Sel Cam (00000201)"};
const DeviceIdentity kOther{L"Sel Other", L"Sel Other 00000202", L"Sel Other (00000202)"};

// A test gets a document from open(), with or without a camera, and ties a list to it with
// follow(). It then emits the list's activated signal in place of a user's choice and looks at the
// document, the posted messages and the message boxes from boxes().
class DeviceSelectors : public test_support::AppFixture {
 protected:
  DeviceSelectors() : AppFixture(ZORVI_SELECTOR_CAMERAS) {}
  void TearDown() override {
    // The posters set by the tests write into a vector local to the test, which is gone by now.
    // The poster is removed first so that nothing posted during the rest of the teardown reaches
    // it.
    setMainWindowPoster(nullptr);
    // Some tests unplug a camera, and that state belongs to the simulator, not to the fixture.
    // Both are plugged in again so the next test finds them.
    Orbelin::Sim::plugDevice(kOther.displayName);
    Orbelin::Sim::plugDevice(kCam.displayName);
    AppFixture::TearDown();
  }
};

TEST_F(DeviceSelectors, TheOpenCameraComesFirstAndSelectedAndAnotherWindowSeesOnlyFreeOnes) {
  CMarvaneDoc* first = open(&kCam);
  ASSERT_NE(first, nullptr);
  CDevComboBox devices;
  follow(devices, first);
  EXPECT_EQ(itemsOf(devices), (QStringList{"Sel Cam (00000201)", "Sel Other (00000202)"}));
  EXPECT_EQ(devices.currentIndex(), 0);
  EXPECT_TRUE(devices.isEnabled());

  CMarvaneDoc* empty = open(nullptr);
  ASSERT_NE(empty, nullptr);
  CDevComboBox second;
  follow(second, empty);
  // The first window holds Sel Cam, so only the other camera is left to offer here.
  EXPECT_EQ(itemsOf(second), QStringList{"Sel Other (00000202)"});
}

TEST_F(DeviceSelectors, ChoosingADeviceInAnEmptyWindowOpensItThere) {
  CMarvaneDoc* doc = open(nullptr);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  follow(devices, doc);
  const int index = devices.findText(QStringLiteral("Sel Other (00000202)"));
  ASSERT_GE(index, 0);
  // QComboBox emits activated for a user's choice only, not for setCurrentIndex(), so the test
  // emits it itself.
  emit devices.activated(index);
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(doc->identity(), kOther);
}

TEST_F(DeviceSelectors, Rgb24HidesBehindRgb32OfTheSameSizeUntilShowAll) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CVFormatComboBox formats;
  follow(formats, doc);
  const auto has = [&formats](const char* colour) {
    // True for exactly one matching entry; none or several both give false.
    return itemsOf(formats).filter(QString::fromLatin1(colour)).size() == 1;
  };
  EXPECT_TRUE(has("RGB32")) << itemsOf(formats).join(',').toStdString();
  EXPECT_FALSE(has("RGB24")) << itemsOf(formats).join(',').toStdString();
  doc->setShowAllFormats(true);
  // The test asks for the refill itself after changing the document's setting.
  formats.update();
  EXPECT_TRUE(has("RGB32"));
  EXPECT_TRUE(has("RGB24")) << itemsOf(formats).join(',').toStdString();
}

TEST_F(DeviceSelectors, AFrameRateChoiceReachesTheDocument) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CFrameRateCombo rates;
  follow(rates, doc);
  // The leading space belongs to the text: rates are padded to six characters with two decimals.
  ASSERT_EQ(itemsOf(rates), (QStringList{" 15.00", " 30.00", " 60.00"}));
  // Emitting activated does not move the selection, so the index is set first, as a real choice
  // would do both.
  rates.setCurrentIndex(2);
  emit rates.activated(2);
  EXPECT_EQ(doc->grabber().getFPS(), 60.0);
  // update() reads the rate back from the document. Index 2 is 60.00, so a choice that had not
  // been taken over would show up as another index.
  rates.update();
  EXPECT_EQ(rates.currentIndex(), 2);  // the list shows the document's rate
}

TEST_F(DeviceSelectors, ASwitchThatGoesLiveTellsTheMainWindow) {
  std::vector<int> posted;
  setMainWindowPoster([&posted](int message) { posted.push_back(message); });
  CMarvaneDoc* doc = open(nullptr);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  follow(devices, doc);
  emit devices.activated(devices.findText(QStringLiteral("Sel Cam (00000201)")));
  ASSERT_TRUE(doc->isLive());
  // Comparing the whole vector also checks that the message was posted just once.
  EXPECT_EQ(posted, std::vector<int>{kDeviceSwitchedLiveMessage});
}

TEST_F(DeviceSelectors, AFailedSwitchInAWindowWithoutDeviceDoesNotTryToReopenNothing) {
  std::vector<int> posted;
  setMainWindowPoster([&posted](int message) { posted.push_back(message); });
  CMarvaneDoc* doc = open(nullptr);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  follow(devices, doc);
  // The index is looked up while the camera is still plugged in. Unplugging it afterwards leaves a
  // list entry whose device is gone, which makes the switch fail.
  const int index = devices.findText(QStringLiteral("Sel Other (00000202)"));
  ASSERT_GE(index, 0);
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kOther.displayName));
  emit devices.activated(index);
  EXPECT_FALSE(doc->isDevValid());
  // One box, for the device that was chosen; none for an empty name.
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("Sel Other"), std::string::npos) << shown[0].text;
  // No camera went live, so the main window is told nothing.
  EXPECT_TRUE(posted.empty());
}

TEST_F(DeviceSelectors, AFailedSwitchGoesBackToTheDeviceTheWindowHad) {
  std::vector<int> posted;
  setMainWindowPoster([&posted](int message) { posted.push_back(message); });
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  follow(devices, doc);
  const int index = devices.findText(QStringLiteral("Sel Other (00000202)"));
  ASSERT_GE(index, 0);
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kOther.displayName));
  emit devices.activated(index);
  // The window had a camera before the failed switch, so it ends up live on that one again. The
  // user still sees one box, and the return to the old camera does not post the message of a
  // successful switch.
  EXPECT_EQ(doc->identity(), kCam);
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_TRUE(posted.empty());
}

TEST_F(DeviceSelectors, DuringARecordingOnlyTheInputListCanBeChanged) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  CVFormatComboBox formats;
  CFrameRateCombo rates;
  CInputComboBox inputs;
  // The four lists are of different classes; follow() needs only their common listener base.
  for (CDefaultEventListener* list :
       std::initializer_list<CDefaultEventListener*>{&devices, &formats, &rates, &inputs}) {
    follow(*list, doc);
  }
  const auto enabled = [&] {
    return std::vector<bool>{devices.isEnabled(), formats.isEnabled(), rates.isEnabled(),
                             inputs.isEnabled()};
  };
  // Two inputs are needed here: a list that offers no choice is disabled whether or not a
  // recording runs, which would hide the rule under test.
  ASSERT_EQ(itemsOf(inputs), (QStringList{"Composite", "S-Video"}));
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));

  doc->recorder()->setFileName((ns.root() / "take.avi").wstring());
  ASSERT_TRUE(doc->recorder()->start());
  // The lists work out their enabled state again when DocumentChanged arrives, so the test fires
  // it after the start and again after the stop.
  CEventManager::instance().fire(DocumentChanged);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true}));
  doc->recorder()->stop();
  CEventManager::instance().fire(DocumentChanged);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
}

TEST_F(DeviceSelectors, TheDeviceDialogStaysOnItsDocumentWhenAnotherWindowBecomesActive) {
  CMarvaneDoc* first = open(&kCam);
  ASSERT_NE(first, nullptr);
  CMarvaneDoc* second = open(&kOther);
  ASSERT_NE(second, nullptr);
  // The other document is made active before the dialog is built, so a dialog that took the active
  // document instead of the one passed in would show Sel Other.
  test_support::activate(second);
  first->setShowAllFormats(false);  // the device manager may remember it from before
  CDeviceDialog dialog(*first);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sel Cam (00000201)"));
  EXPECT_EQ(itemsOf(*dialog.frameRateList()), (QStringList{" 15.00", " 30.00", " 60.00"}));
  EXPECT_EQ(itemsOf(*dialog.inputList()), (QStringList{"Composite", "S-Video"}));
  // A list with nothing to choose holds a placeholder entry, so a count of 1 does not prove that
  // there is a real choice.
  EXPECT_EQ(itemsOf(*dialog.normList()), QStringList{"- NA -"});
  EXPECT_EQ(dialog.formatList()->count(), 1);  // RGB24 hidden behind RGB32

  // Another window becomes active while the dialog is open (as when a lost window
  // closes): the lists still show and change the first camera.
  test_support::activate(first);
  test_support::activate(second);
  EXPECT_EQ(itemsOf(*dialog.frameRateList()), (QStringList{" 15.00", " 30.00", " 60.00"}));
  // Even with no active document at all the dialog's lists must stay usable, because they belong
  // to the first camera.
  test_support::activate(nullptr);
  EXPECT_TRUE(dialog.frameRateList()->isEnabled());
  dialog.frameRateList()->setCurrentIndex(2);
  emit dialog.frameRateList()->activated(2);
  EXPECT_EQ(first->grabber().getFPS(), 60.0);
  // The second camera keeps its own 30, so the choice reached the dialog's camera alone.
  EXPECT_EQ(second->grabber().getFPS(), 30.0);
  EXPECT_EQ(dialog.frameRateList()->currentIndex(), 2);
}

TEST_F(DeviceSelectors, TheDeviceDialogAnswersWhetherItEndedWithOk) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  const auto answer = [doc](bool ok) {
    // runDeviceDialog() returns only after the dialog has ended, so the answer is queued
    // beforehand. The zero timer fires inside the dialog's own event loop, when it is the active
    // modal widget.
    QTimer::singleShot(0, [ok] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(), QStringLiteral("CDeviceDialog"));
      ok ? dialog->accept() : dialog->reject();
    });
    return runDeviceDialog(*doc);
  };
  EXPECT_TRUE(answer(true));
  EXPECT_FALSE(answer(false));
}

TEST_F(DeviceSelectors, TheDeviceDialogEndsAsCancelledWhenItsCameraIsLost) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CDeviceDialog dialog(*doc);
  dialog.show();
  ASSERT_TRUE(dialog.frameRateList()->isEnabled());
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam.displayName));
  // The loss is reported through the event loop, not within unplugDevice(), so the test waits for
  // the message box before it looks at the dialog.
  ASSERT_TRUE(test_support::waitUntil([this] { return !boxes().empty(); }));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.frameRateList()->isEnabled());
  // Without a device the list shows a hint in place of rates and is disabled.
  EXPECT_EQ(itemsOf(*dialog.frameRateList()), QStringList{"- Select device first -"});
}

TEST_F(DeviceSelectors, TheDeviceSelectionDialogNamesItsHelpPage) {
  // A missing property would convert to 0, so this also checks that the property was set.
  EXPECT_EQ(CSelectDeviceDialog().property("helpContext").toInt(), 108);
}

// A list is enabled if it offers a choice and is not held back by a recording. With a choice and a
// recording running, followsRecording true gives false, while followsRecording false, the input
// list's case, gives true. Without a choice the result is false in either case.
TEST(SelectorEnableRule, OnlyTheInputListStaysUsableWhileRecording) {
  struct Case {
    bool offersChoice;
    bool recording;
    bool followsRecording;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{{true, false, true, true},
                                         {true, true, true, false},
                                         {false, false, true, false},
                                         {true, true, false, true},
                                         {false, true, false, false}}) {
    // On failure the three inputs are printed as digits, for example 110 for a choice, a recording
    // and a list that does not follow it.
    EXPECT_EQ(selectorEnabled(c.offersChoice, c.recording, c.followsRecording), c.enabled)
        << c.offersChoice << c.recording << c.followsRecording;
  }
}

}  // namespace
}  // namespace zorvi::server
