// The property control group and the buffered list, offscreen, on the simulated cameras.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <memory>

#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/velpane/velpane.h"
#include "server/controls/combo_boxes.h"
#include "server/controls/vcd_control_group.h"

namespace zorvi::server {
namespace {

using namespace Orbelin;

const wchar_t* kCamNir = L"SimCam Mono NIR (10000006)";
const wchar_t* kCam640 = L"SimCam 640 (10000001)";

// The order matters: the list is filled once and its drop-down opened before the spies exist, so
// what they count comes from the repeated commits alone.
TEST(BufferComboBox, IdenticalUpdatesKeepAnOpenDropDownOpen) {
  QWidget bar;
  bar.resize(300, 40);
  CBufferComboBox combo(&bar);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  // One full refresh round. Entries are only collected until commitItems(), and each round names
  // the whole list: the later round with a single entry leaves a count of 1, not 3.
  const auto update = [&combo] {
    combo.addPendingItem(L"SimCam 640 (10000001)");
    combo.addPendingItem(L"SimCam HD (10000003)");
    combo.setPendingSelection(0);
    combo.commitItems();
  };
  update();
  combo.showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(combo.view()->window()));
  // A list that was cleared and refilled would end with the same two entries and index 0, so the
  // checks on the end state could not tell it from an untouched one. The removed rows and index
  // changes along the way can.
  QSignalSpy removed(combo.model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy selected(&combo, &QComboBox::currentIndexChanged);
  update();
  update();
  EXPECT_EQ(removed.count(), 0);  // the items were never touched
  EXPECT_EQ(selected.count(), 0);
  EXPECT_TRUE(combo.view()->isVisible());
  EXPECT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.currentIndex(), 0);
  // A change of items rebuilds the list.
  combo.addPendingItem(L"SimCam HD (10000003)");
  // The index counts within the pending entries: 0 now means the HD camera, which stood at 1 in
  // the earlier rounds.
  combo.setPendingSelection(0);
  combo.commitItems();
  EXPECT_EQ(combo.count(), 1);
  EXPECT_EQ(combo.currentText(), QStringLiteral("SimCam HD (10000003)"));
  combo.hidePopup();
}

// A test opens a camera in the grabber, creates the group with make() and then hands it the
// camera's properties and the update manager through bindTo(). The steps are separate, so a group
// can also be examined before it has a device, or with no camera open at all.
class ControlGroupGui : public ::testing::Test {
 protected:
  void SetUp() override {
    updates.reset(Velpane::createUpdateManager());
    updates->setPollInterval(0);
    bar.resize(400, 30);
  }
  void TearDown() override {
    // The group may still be bound to the camera's properties and the update manager, so it goes
    // first, then the manager, and the device is closed last.
    group.reset();
    updates.reset();
    grabber.closeDev();
  }
  // Leaves the group unbound. On a second call the new group is built before the assignment
  // destroys the old one, so both exist on the same bar for a moment.
  void make(const GUID& item, int flags) {
    group = std::make_unique<CVCDControlGroup>(L"Property", item, QRect(0, 0, 335, 22), &bar, flags,
                                               40, 55, &events);
  }
  // The manager comes from createUpdateManager() and has to go back through deleteUpdateManager(),
  // not through a plain delete.
  struct ManagerDeleter {
    void operator()(Velpane::IVCDUpdateManager* m) const { Velpane::deleteUpdateManager(m); }
  };
  CEventManager events;
  QWidget bar;
  Grabber grabber;
  std::unique_ptr<Velpane::IVCDUpdateManager, ManagerDeleter> updates;
  std::unique_ptr<CVCDControlGroup> group;
};

TEST_F(ControlGroupGui, ListOnlyPropertyShowsTheCombo) {
  ASSERT_TRUE(grabber.openDevByDisplayName(kCamNir));
  make(VCDID_BacklightCompensation, 0);
  group->bindTo(grabber.getAvailableVCDProperties().get(), updates.get());
  EXPECT_TRUE(group->isListMode());
  EXPECT_TRUE(group->isUsable());
  // isHidden() is used because the bar is never shown: isVisible() would be false for every child,
  // while isHidden() tells whether the group itself hid the control.
  EXPECT_FALSE(group->combo()->getWindow()->isHidden());
  EXPECT_TRUE(group->combo()->isBound());
  EXPECT_TRUE(group->slider()->getWindow()->isHidden());
  EXPECT_TRUE(group->edit()->getWindow()->isHidden());
  EXPECT_TRUE(group->spin()->getWindow()->isHidden());
  EXPECT_FALSE(group->slider()->isBound());
  auto* box = qobject_cast<QComboBox*>(group->combo()->getWindow());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 3);  // Off, Low, High
}

TEST_F(ControlGroupGui, RangePropertyShowsTheSliderAndLacksGreyTheCaption) {
  ASSERT_TRUE(grabber.openDevByDisplayName(kCam640));
  make(VCDID_Brightness, 0);
  EXPECT_FALSE(group->isUsable());  // nothing bound at creation
  EXPECT_FALSE(group->captionText()->isEnabled());
  group->bindTo(grabber.getAvailableVCDProperties().get(), updates.get());
  EXPECT_TRUE(group->isUsable());
  EXPECT_FALSE(group->isListMode());
  EXPECT_TRUE(group->captionText()->isEnabled());
  EXPECT_TRUE(group->slider()->isBound());
  EXPECT_FALSE(group->slider()->getWindow()->isHidden());
  EXPECT_TRUE(group->combo()->getWindow()->isHidden());
  // No device: the caption greys again and the controls are inert.
  group->bindTo(nullptr, nullptr);
  EXPECT_FALSE(group->captionText()->isEnabled());
  EXPECT_FALSE(group->slider()->isBound());
}

TEST_F(ControlGroupGui, FlagsLeaveOutSwitchEditAndButton) {
  // No camera is needed, since the flags act at construction. Parts left out are null pointers
  // rather than hidden widgets, so users of these accessors must check for null.
  make(VCDID_ColorEnable, 7);
  EXPECT_EQ(group->autoSwitch(), nullptr);
  EXPECT_EQ(group->edit(), nullptr);
  EXPECT_EQ(group->spin(), nullptr);
  EXPECT_EQ(group->onePushButton(), nullptr);
  EXPECT_NE(group->slider(), nullptr);
  // The automatic switch is present without being asked for and is removed by a flag; the one-push
  // button is requested with kOnePush.
  make(VCDID_Focus, group_flags::kOnePush);
  EXPECT_NE(group->onePushButton(), nullptr);
  EXPECT_NE(group->autoSwitch(), nullptr);
}

TEST_F(ControlGroupGui, IconCaptionShowsTheDisabledIconWhenUnusable) {
  make(VCDID_Brightness, 0);
  // Plain one-colour icons let a single pixel in the middle, (16, 16) of 32 by 32, tell which of
  // the two is shown.
  QPixmap normal(32, 32);
  normal.fill(Qt::green);
  QPixmap disabled(32, 32);
  disabled.fill(Qt::gray);
  group->setIcons(QIcon(normal), QIcon(disabled));
  EXPECT_TRUE(group->captionText()->isHidden());
  EXPECT_FALSE(group->captionIcon()->isHidden());
  const auto shownColour = [this] {
    return group->captionIcon()->pixmap().toImage().pixelColor(16, 16);
  };
  // The group is not bound yet, so the grey icon appears at once.
  EXPECT_EQ(shownColour(), QColor(Qt::gray));
  ASSERT_TRUE(grabber.openDevByDisplayName(kCam640));
  group->bindTo(grabber.getAvailableVCDProperties().get(), updates.get());
  // Binding alone swaps the icon; setIcons() is not called again.
  EXPECT_EQ(shownColour(), QColor(Qt::green));
  EXPECT_TRUE(group->captionIcon()->isEnabled());
}

TEST_F(ControlGroupGui, EventOneRebindsOnlyOnADeviceSwitch) {
  ASSERT_TRUE(grabber.openDevByDisplayName(kCam640));
  make(VCDID_Brightness, 0);
  group->bindTo(grabber.getAvailableVCDProperties().get(), updates.get());
  ASSERT_TRUE(group->isUsable());
  // Without a document, a rebind unbinds: so a rebind is visible as a grey caption.
  EventParam plain;
  events.sendEvent(group.get(), DocumentChanged, &plain);
  EXPECT_TRUE(group->isUsable());
  EventParam switched;
  // The event and its receiver stay the same as before, so the flag alone decides whether the
  // group binds anew.
  switched.flag = 1;
  events.sendEvent(group.get(), DocumentChanged, &switched);
  EXPECT_FALSE(group->isUsable());
}

}  // namespace
}  // namespace zorvi::server

int main(int argc, char** argv) {
  // The environment is prepared before InitLibrary(), so the library finds these camera settings
  // when it starts.
  setenv("ZORVI_CAMERAS", "builtin", 1);
  setenv("ZORVI_REAL_CAMERAS", "0", 1);
  // A platform chosen by the caller is kept. The default has to be in place before QApplication is
  // constructed, because that is when Qt loads its platform plugin.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!Orbelin::InitLibrary()) {
    // RUN_ALL_TESTS() gives 0 or 1, so 2 marks a library that did not start.
    return 2;
  }
  const int result = RUN_ALL_TESTS();
  Orbelin::ExitLibrary();
  return result;
}
