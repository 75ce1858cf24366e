// The property control groups and the norm list on real camera windows with simulated
// cameras: following the active window, a lost camera, and a value that reaches the
// camera's picture and the property sheet.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSlider>
#include <memory>

#include "orbelin/sim.h"
#include "orbelin/velpane/velpane.h"
#include "server/controls/device_selectors.h"
#include "server/controls/vcd_control_group.h"
#include "server/document/marvane_view.h"
#include "tests/controls/app_fixture.h"

namespace zorvi::server {
namespace {

using test_support::itemsOf;
using test_support::waitUntil;

const DeviceIdentity kCam{L"Prop Cam", L"Prop Cam 00000301", L"Prop Cam (00000301)"};
const DeviceIdentity kBare{L"Prop Bare", L"Prop Bare 00000302", L"Prop Bare (00000302)"};
const DeviceIdentity kAnalog{L"Prop Analog", L"Prop Analog 00000303", L"Prop Analog (00000303)"};

QColor centreOf(const QLabel& label) {
  return label.pixmap().toImage().pixelColor(16, 16);
}

/// The mean of the picture's bytes.
double meanOf(const CImagePtr& image) {
  if (!image || image->data() == nullptr) {
    return -1;
  }
  const int size = image->bufferSize();
  double sum = 0;
  for (int i = 0; i < size; ++i) {
    sum += image->data()[i];
  }
  return size > 0 ? sum / size : -1;
}

class ControlGroups : public test_support::AppFixture {
 protected:
  ControlGroups() : AppFixture(ZORVI_PROPERTY_CAMERAS) {}
  void SetUp() override {
    AppFixture::SetUp();
    bar_ = std::make_unique<QWidget>();  // after the application object
    bar_->resize(400, 30);
  }
  void TearDown() override {
    groups_.clear();
    bar_.reset();
    Orbelin::Sim::plugDevice(kCam.displayName);
    AppFixture::TearDown();
  }
  /// A group over `item` on a tool bar of its own, following the active window.
  CVCDControlGroup& make(const Orbelin::GUID& item, bool icons) {
    groups_.push_back(std::make_unique<CVCDControlGroup>(L"Property", item, QRect(0, 0, 335, 22),
                                                         bar_.get(), 0, 40));
    CVCDControlGroup& group = *groups_.back();
    if (icons) {
      QPixmap normal(32, 32);
      normal.fill(Qt::green);
      QPixmap disabled(32, 32);
      disabled.fill(Qt::gray);
      group.setIcons(QIcon(normal), QIcon(disabled));
    }
    return group;
  }
  /// Activates the document's camera window, as the user's click does.
  static void activateWindowOf(CMarvaneDoc* doc) {
    QWidget* w = doc->view();
    while (w != nullptr && qobject_cast<QMdiSubWindow*>(w) == nullptr) {
      w = w->parentWidget();
    }
    auto* sub = qobject_cast<QMdiSubWindow*>(w);
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->mdiArea(), nullptr);
    sub->mdiArea()->setActiveSubWindow(sub);
  }

  std::unique_ptr<QWidget> bar_;
  std::vector<std::unique_ptr<CVCDControlGroup>> groups_;
};

TEST_F(ControlGroups, AWindowWhoseCameraLacksThePropertyGreysTheCaptionAndBack) {
  CVCDControlGroup& withIcon = make(Orbelin::VCDID_Brightness, true);
  CVCDControlGroup& withText = make(Orbelin::VCDID_Brightness, false);
  CMarvaneDoc* cam = open(&kCam);
  ASSERT_NE(cam, nullptr);
  CMarvaneDoc* bare = open(&kBare);
  ASSERT_NE(bare, nullptr);
  struct Shown {
    bool usable;
    bool iconEnabled;
    QColor icon;
    bool textEnabled;
    bool sliderBound;
  };
  const auto shown = [&] {
    return Shown{withIcon.isUsable(), withIcon.captionIcon()->isEnabled(),
                 centreOf(*withIcon.captionIcon()), withText.captionText()->isEnabled(),
                 withText.slider()->isBound()};
  };
  const auto expect = [&](const Shown& want, const char* when) {
    const Shown got = shown();
    EXPECT_EQ(got.usable, want.usable) << when;
    EXPECT_EQ(got.iconEnabled, want.iconEnabled) << when;
    EXPECT_EQ(got.icon, want.icon) << when;
    EXPECT_EQ(got.textEnabled, want.textEnabled) << when;
    EXPECT_EQ(got.sliderBound, want.sliderBound) << when;
  };
  const Shown usable{true, true, QColor(Qt::green), true, true};
  const Shown unusable{false, false, QColor(Qt::gray), false, false};

  // What the camera windows' frames fire when the user activates one.
  test_support::activate(cam);
  expect(usable, "camera with brightness");
  test_support::activate(bare);
  expect(unusable, "camera without brightness");
  test_support::activate(cam);
  expect(usable, "back to the camera with brightness");
}

TEST_F(ControlGroups, UnpluggingTheCameraDisablesItsControlsAndNothingReachesIt) {
  CVCDControlGroup& group = make(Orbelin::VCDID_Brightness, false);
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  activateWindowOf(doc);
  ASSERT_TRUE(group.isUsable());
  ASSERT_TRUE(group.slider()->isBound());

  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam.displayName));
  // The document reports the loss with a box; by then the controls are bound to nothing.
  ASSERT_TRUE(waitUntil([this] { return !boxes().empty(); }));
  EXPECT_FALSE(group.isUsable());
  EXPECT_FALSE(group.captionText()->isEnabled());
  for (Velpane::IVelpaneItem* control :
       {group.slider(), group.edit(), group.spin(), group.autoSwitch(), group.combo()}) {
    if (control != nullptr) {
      EXPECT_FALSE(control->isBound());
      EXPECT_FALSE(control->getWindow()->isEnabled());
    }
  }
  // Touching the controls goes nowhere (the sanitizer run watches for calls into the
  // released device).
  auto* slider = qobject_cast<QSlider*>(group.slider()->getWindow());
  ASSERT_NE(slider, nullptr);
  slider->setValue(slider->maximum());
  slider->setValue(slider->minimum());

  // The window closes at idle; the group follows to no window.
  app_->OnIdle(0);
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
  EventParam switched;
  switched.flag = 1;
  CEventManager::instance().fire(DocumentChanged, &switched);
  EXPECT_FALSE(group.isUsable());
}

TEST_F(ControlGroups, ASliderMovedOnTheToolBarChangesThePictureAndTheSheetFollows) {
  CVCDControlGroup& group = make(Orbelin::VCDID_Brightness, false);
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  activateWindowOf(doc);
  ASSERT_TRUE(group.isUsable());
  CMarvaneView* view = doc->view();
  ASSERT_NE(view, nullptr);
  view->showPropertySheet();
  QWidget* sheet = view->propertySheetWindow();
  ASSERT_NE(sheet, nullptr);
  const QString name =
      QString::fromStdString(Orbelin::guidToString(Orbelin::VCDID_Brightness) + ":" +
                             Orbelin::guidToString(Orbelin::VCDElement_Value) + "/slider");
  auto* sheetSlider = sheet->findChild<QSlider*>(name);
  ASSERT_NE(sheetSlider, nullptr) << name.toStdString();
  auto* slider = qobject_cast<QSlider*>(group.slider()->getWindow());
  ASSERT_NE(slider, nullptr);

  // A frame taken at the lowest brightness, then one taken at the highest.
  const auto frameAfterChange = [doc] {
    const std::uint64_t seen = doc->framesAccepted();
    // Frames already on their way may carry the old value: wait for a few new ones.
    EXPECT_TRUE(waitUntil([doc, seen] { return doc->framesAccepted() >= seen + 3; }));
    return meanOf(doc->getCurrentImage());
  };
  slider->setValue(slider->minimum());
  const double dark = frameAfterChange();
  EXPECT_EQ(sheetSlider->value(), slider->minimum());
  slider->setValue(slider->maximum());
  const double bright = frameAfterChange();
  EXPECT_EQ(sheetSlider->value(), slider->maximum());
  EXPECT_GT(bright, dark + 20) << "dark " << dark << ", bright " << bright;
}

TEST_F(ControlGroups, TheNormListOffersPalAndNtscAndShowsAnyOtherCurrentNorm) {
  CMarvaneDoc* doc = open(&kAnalog);
  ASSERT_NE(doc, nullptr);
  CVNormComboBox norms;
  follow(norms, doc);
  EXPECT_EQ(itemsOf(norms), (QStringList{"NTSC_M", "PAL_B"}));
  EXPECT_EQ(norms.currentText(), QStringLiteral("NTSC_M"));
  EXPECT_TRUE(norms.isEnabled());
  // A norm chosen elsewhere (the property page) stays visible in the list.
  ASSERT_TRUE(doc->setVideoNorm(L"SECAM_L", true));
  EXPECT_EQ(itemsOf(norms), (QStringList{"NTSC_M", "PAL_B", "SECAM_L"}));
  EXPECT_EQ(norms.currentText(), QStringLiteral("SECAM_L"));
  // Choosing PAL_B reaches the device.
  const int pal = norms.findText(QStringLiteral("PAL_B"));
  norms.setCurrentIndex(pal);
  emit norms.activated(pal);
  EXPECT_EQ(doc->grabber().getVideoNorm().toStringW(), L"PAL_B");
  EXPECT_EQ(itemsOf(norms), (QStringList{"NTSC_M", "PAL_B"}));
}

}  // namespace
}  // namespace zorvi::server
