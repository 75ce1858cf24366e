// The tool bar's property groups on a V4L2 camera (the library's V4L2 backend over the
// fake device system): the groups find the camera's controls, and a slider moved on a
// group sets the camera's control.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QApplication>
#include <QSlider>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/orbelin.h"
#include "orbelin/v4l2/fake/fake_camera.h"
#include "orbelin/v4l2/v4l2_backend.h"
#include "orbelin/velpane/velpane.h"
#include "server/camera/event_manager.h"
#include "server/controls/property_groups.h"
#include "server/controls/vcd_control_group.h"

namespace zorvi::server {
namespace {

namespace Fake = Orbelin::V4l2::Fake;

// The camera is opened by this unique name, so it has to match the one the backend gives the
// camera plugged in from webcamSpec().
const wchar_t* kWebcamUnique = L"USB Camera HD 5A3C0F21";

// Each test runs the whole chain from the tool bar's table to the device: the library starts on a
// backend over the fake system, the grabber opens the web camera, and make() binds groups to it.
// The test keeps the fake camera too, so it can read a control on the device side.
class V4l2Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables and the backend factory are set before InitLibrary(), so they are in place
    // when the library starts. Removing the second keeps a value inherited from the caller's
    // environment out of the test.
    setenv("ZORVI_CAMERAS", "none", 1);
    unsetenv("ZORVI_REAL_CAMERAS");
    // A lambda cannot capture a member by value directly. The local copy gives the factory its own
    // share of the fake system instead of a pointer to the fixture.
    auto system = system_;
    Orbelin::Backend::setRealCameraBackendFactory(
        [system] { return Orbelin::V4l2::createBackend(system); });
    webcam_ = system_->plug("/dev/video0", Fake::webcamSpec());
    ASSERT_TRUE(Orbelin::InitLibrary()) << Orbelin::getLastError().toString();
    grabber_ = std::make_unique<Orbelin::Grabber>();
    ASSERT_TRUE(grabber_->openDevByUniqueName(kWebcamUnique))
        << grabber_->getLastError().toString();
    updates_.reset(Velpane::createUpdateManager());
    updates_->setPollInterval(0);
    bar_ = std::make_unique<QWidget>();
    bar_->resize(400, 30);
  }
  void TearDown() override {
    // Teardown runs against the order of SetUp(): the groups use the bar, the update manager and
    // the camera's properties, and the grabber has to be gone before the library ends.
    groups_.clear();
    bar_.reset();
    updates_.reset();
    grabber_.reset();
    Orbelin::ExitLibrary();
    // Drops the factory together with its share of the fake system.
    Orbelin::Backend::setRealCameraBackendFactory(nullptr);
  }
  /// The group of the main frame's table, bound to the web camera.
  CVCDControlGroup& make(const PropertyGroupEntry& entry) {
    // The group is held by pointer, so the reference returned stays valid when later calls make
    // the vector grow.
    groups_.push_back(std::make_unique<CVCDControlGroup>(
        L"Property", entry.item, QRect(0, 0, 335, 22), bar_.get(),
        entry.flags & ~group_flags::kIconCaption, entry.editWidth, 55, &events_));
    CVCDControlGroup& group = *groups_.back();
    // The elements are set before bindTo(), so that binding looks for the ones named in the table
    // entry.
    group.setElements(entry.valueElement, entry.autoElement, entry.onePushElement);
    group.bindTo(grabber_->getAvailableVCDProperties().get(), updates_.get());
    return group;
  }

  struct ManagerDeleter {
    void operator()(Velpane::IVCDUpdateManager* m) const { Velpane::deleteUpdateManager(m); }
  };
  std::shared_ptr<Fake::FakeSystem> system_ = std::make_shared<Fake::FakeSystem>();
  std::shared_ptr<Fake::FakeCamera> webcam_;
  std::unique_ptr<Orbelin::Grabber> grabber_;
  std::unique_ptr<Velpane::IVCDUpdateManager, ManagerDeleter> updates_;
  CEventManager events_;
  std::unique_ptr<QWidget> bar_;
  std::vector<std::unique_ptr<CVCDControlGroup>> groups_;
};

TEST_F(V4l2Groups, TheGroupsFindTheWebCamerasControls) {
  // The web camera has no blue, green or red balance, no colour effects and a read-only
  // iris; white balance 1533 is usable through its automatic mode alone.
  const std::map<int, bool> usable = {
      {1511, true},  {1512, true},  {1513, true}, {1521, true}, {1522, true}, {1523, true},
      {1532, false}, {1534, false}, {1533, true}, {1541, true}, {1542, true}, {1543, true},
      {1544, false}, {1551, true},  {1552, true}, {1553, true},
  };
  // The loop runs over the table, not over the expectations, so a group added to the table without
  // an expected value fails here instead of going unnoticed.
  for (const PropertyGroupEntry& entry : property_groups::kAll) {
    const CVCDControlGroup& group = make(entry);
    ASSERT_TRUE(usable.count(entry.controlId)) << entry.controlId;
    EXPECT_EQ(group.isUsable(), usable.at(entry.controlId)) << entry.controlId;
  }
}

TEST_F(V4l2Groups, ASliderMovedOnAGroupSetsTheCamerasControl) {
  const auto* entry = std::find_if(property_groups::kAll.begin(), property_groups::kAll.end(),
                                   [](const auto& e) { return e.controlId == 1511; });
  ASSERT_NE(entry, property_groups::kAll.end());
  CVCDControlGroup& group = make(*entry);
  ASSERT_TRUE(group.isUsable());
  ASSERT_FALSE(group.isListMode());
  auto* slider = qobject_cast<QSlider*>(group.slider()->getWindow());
  ASSERT_NE(slider, nullptr);
  // The slider carries the control's own range, so its positions are device values without
  // scaling.
  EXPECT_EQ(slider->minimum(), -64);
  EXPECT_EQ(slider->maximum(), 64);
  slider->setValue(40);
  // Read from the fake camera, not from the group, so it shows that the value really arrived at
  // the device.
  EXPECT_EQ(webcam_->controlValue(V4L2_CID_BRIGHTNESS), 40);
  // The lower end of the range checks that a negative value passes through unchanged.
  slider->setValue(-64);
  EXPECT_EQ(webcam_->controlValue(V4L2_CID_BRIGHTNESS), -64);
}

}  // namespace
}  // namespace zorvi::server

// The library is not started here: the fixture does that for each test, after it has set its
// backend factory.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
