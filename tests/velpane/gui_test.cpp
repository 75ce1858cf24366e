// The property user interface on the simulated cameras, offscreen: controls of one
// property in step wherever they are, automatic modes, device loss, the property sheet's
// pages, and the device page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/velpane/velpane.h"

namespace {

using namespace Orbelin;

const wchar_t* kCam640 = L"SimCam 640 (10000001)";
// The camera that the device loss test unplugs; TearDown plugs it in again.
const wchar_t* kCam640b = L"SimCam 640 (10000002)";
const wchar_t* kCamHD = L"SimCam HD (10000003)";
const wchar_t* kCamNir = L"SimCam Mono NIR (10000006)";

// Builds the object name under which the sheet's widgets are found: item GUID, colon, element
// GUID, slash, and the kind of control, such as "slider" or "edit".
QString path(const GUID& item, const GUID& element, const char* kind) {
  return QString::fromStdString(guidToString(item) + ":" + guidToString(element) + "/" + kind);
}

// Items, managers and sheets come from create functions of the library and go back through its
// matching delete functions. These deleters let a unique_ptr do that instead of calling delete.
struct ItemDeleter {
  void operator()(Velpane::IVelpaneItem* item) const { Velpane::deleteVelpaneItem(item); }
};
using Item = std::unique_ptr<Velpane::IVelpaneItem, ItemDeleter>;
struct ManagerDeleter {
  void operator()(Velpane::IVCDUpdateManager* m) const { Velpane::deleteUpdateManager(m); }
};
struct SheetDeleter {
  void operator()(Velpane::ModelessVCDPropertySheet* s) const {
    Velpane::deleteModelessVCDPropertySheet(s);
  }
};

// Holds one grabber, one manager, the tool-bar controls and at most one property sheet. Tests act
// on a widget, then compare the other widgets with cameraValue(), which asks the camera without
// going through any control.
class VelpaneGui : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.reset(Velpane::createUpdateManager());
    manager->setPollInterval(0);  // the tests poll when they mean to
  }
  // The sheet and the controls go before the manager they are bound through, and the device is
  // closed last. The plug state belongs to the simulation and not to the fixture, so the camera is
  // plugged in again for the next test.
  void TearDown() override {
    sheet.reset();
    items.clear();
    manager.reset();
    grabber.closeDev();
    Sim::plugDevice(kCam640b);
  }

  // A failing ASSERT in a helper only leaves the helper; the test body goes on after it.
  void open(const wchar_t* name) { ASSERT_TRUE(grabber.openDevByDisplayName(name)); }
  smart_com<IVCDPropertyElement> element(const GUID& item, const GUID& el) {
    auto props = grabber.getAvailableVCDProperties();
    return props ? props->findElement(item, el) : smart_com<IVCDPropertyElement>();
  }
  // Needs an open device that has a value element for the item. The result is -1 when the element
  // offers neither a range nor a list.
  long cameraValue(const GUID& item) {
    // Straight through the property interfaces (a list is a range of indices).
    auto value = element(item, VCDElement_Value);
    smart_com<IVCDRangeProperty> range =
        value->findInterfaceT<IVCDRangeProperty>(IID_IVCDRangeProperty);
    if (!range)
      range = value->findInterfaceT<IVCDMapStringsProperty>(IID_IVCDMapStringsProperty);
    long v = -1;
    if (range)
      range->getValue(&v);
    return v;
  }
  /// A tool-bar control bound to the element through the manager.
  template <class W>
  W* barControl(Velpane::IVelpaneItem* (*make)(QWidget*, const QRect&), const GUID& item,
                const GUID& el) {
    // The item is kept in items, which owns it, so the returned widget is valid only as long as
    // that entry. items.back() is then the newest control, which several tests rely on.
    items.emplace_back(make(&bar, QRect(0, 0, 200, 24)));
    items.back()->bind(element(item, el).get(), manager.get(), 0);
    // Gives null when the control's widget is not a W, so a test that asks for the wrong type sees
    // it at once.
    return qobject_cast<W*>(items.back()->getWindow());
  }
  // Binds the sheet to the same manager as the tool-bar controls, which is what keeps the two in
  // step. The window is remembered for inSheet(), so this has to run before any lookup.
  void makeSheet(Velpane::ITriggerController* trigger = nullptr,
                 Velpane::IHelpProvider* help = nullptr) {
    sheet.reset(Velpane::createModelessVCDPropertySheet(grabber, nullptr, manager.get(), nullptr,
                                                        true, trigger, help));
    sheetWindow = Velpane::getModelessVCDPropertySheetHWND(sheet.get());
    ASSERT_NE(sheetWindow, nullptr);
  }
  // Null means that the sheet has no such control; some tests expect exactly that.
  template <class W>
  W* inSheet(const GUID& item, const GUID& el, const char* kind) {
    return sheetWindow->findChild<W*>(path(item, el, kind));
  }
  /// Polls once through the manager's own timer.
  void pollOnce() {
    // The manager's interface is not a QObject type, so the object behind it is reached by a cast
    // and the signal is named as text. The spy has to exist before the timer starts, or the first
    // poll could be missed.
    QSignalSpy spy(dynamic_cast<QObject*>(manager.get()), SIGNAL(polled()));
    manager->setPollInterval(10);
    ASSERT_TRUE(spy.wait(5000));
    // Stops the timer again, so that later changes in the test do not come from a poll.
    manager->setPollInterval(0);
  }

  // Members are destroyed in reverse order, so even without TearDown the sheet and the items would
  // go before the manager, the tool bar and the grabber.
  Grabber grabber;
  QWidget bar;  // stands for a tool bar
  std::unique_ptr<Velpane::IVCDUpdateManager, ManagerDeleter> manager;
  std::vector<Item> items;
  std::unique_ptr<Velpane::ModelessVCDPropertySheet, SheetDeleter> sheet;
  // Not owned: the window belongs to the sheet and must not be used once the sheet is deleted.
  QWidget* sheetWindow = nullptr;
};

// Follows one brightness value in three directions: from the tool bar to the sheet, from the sheet
// to the tool bar, and from the camera to both. Only the last needs a poll; the first two are
// checked right after the action, with no event loop in between.
TEST_F(VelpaneGui, ASliderAndTheSheetsControlsOfOnePropertyStayInStep) {
  open(kCam640);
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Brightness, VCDElement_Value);
  ASSERT_NE(barSlider, nullptr);
  makeSheet();
  auto* sheetSlider = inSheet<QSlider>(VCDID_Brightness, VCDElement_Value, "slider");
  auto* sheetEdit = inSheet<QLineEdit>(VCDID_Brightness, VCDElement_Value, "edit");
  ASSERT_TRUE(sheetSlider && sheetEdit);
  EXPECT_EQ(barSlider->value(), 128);
  EXPECT_EQ(sheetEdit->text(), "128");

  // QSlider emits valueChanged for a call to setValue as well, so this takes the same path as a
  // drag.
  barSlider->setValue(200);  // the user drags the tool bar's slider
  EXPECT_EQ(cameraValue(VCDID_Brightness), 200);
  EXPECT_EQ(sheetSlider->value(), 200);
  EXPECT_EQ(sheetEdit->text(), "200");

  sheetEdit->clear();  // the user types into the sheet
  QTest::keyClicks(sheetEdit, "40");
  // Return ends the editing; only then is the text read and written to the camera.
  QTest::keyClick(sheetEdit, Qt::Key_Return);
  EXPECT_EQ(cameraValue(VCDID_Brightness), 40);
  EXPECT_EQ(barSlider->value(), 40);
  EXPECT_EQ(sheetSlider->value(), 40);

  sheetEdit->clear();  // not a number: the camera's value comes back
  QTest::keyClicks(sheetEdit, "bright");
  QTest::keyClick(sheetEdit, Qt::Key_Return);
  EXPECT_EQ(sheetEdit->text(), "40");
  EXPECT_EQ(cameraValue(VCDID_Brightness), 40);

  // Changed by someone else: the poll shows it everywhere.
  auto props = grabber.getAvailableVCDProperties();
  // This write bypasses the controls and the manager, so nobody is told of it and the widgets keep
  // showing 40 until the poll.
  props
      ->findInterfaceT<IVCDRangeProperty>(VCDID_Brightness, VCDElement_Value, IID_IVCDRangeProperty)
      ->setValue(77);
  pollOnce();
  EXPECT_EQ(barSlider->value(), 77);
  EXPECT_EQ(sheetSlider->value(), 77);
  EXPECT_EQ(sheetEdit->text(), "77");
}

// The value and the automatic mode are separate elements of the gain item. Switching one has to
// refresh the controls of the other, in the tool bar and in the sheet alike.
TEST_F(VelpaneGui, AutomaticModeDisablesTheValueAndShowsTheCamerasValue) {
  open(kCam640);
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Gain, VCDElement_Value);
  auto* barAuto = barControl<QCheckBox>(&Velpane::createVelpaneSwitch, VCDID_Gain, VCDElement_Auto);
  ASSERT_TRUE(barSlider && barAuto);
  makeSheet();
  auto* sheetSlider = inSheet<QSlider>(VCDID_Gain, VCDElement_Value, "slider");
  auto* sheetEdit = inSheet<QLineEdit>(VCDID_Gain, VCDElement_Value, "edit");
  auto* sheetAuto = inSheet<QCheckBox>(VCDID_Gain, VCDElement_Auto, "switch");
  ASSERT_TRUE(sheetSlider && sheetEdit && sheetAuto);

  // Gives the gain a value that the automatic mode will not choose, so that the change below can
  // be seen.
  barSlider->setValue(300);
  EXPECT_EQ(cameraValue(VCDID_Gain), 300);
  EXPECT_TRUE(barSlider->isEnabled());

  barAuto->click();  // automatic gain on: the camera chooses the gain itself
  EXPECT_TRUE(sheetAuto->isChecked());
  // Read from the camera instead of being written down here, so the test does not depend on which
  // gain the simulation picks.
  const long chosen = cameraValue(VCDID_Gain);
  EXPECT_NE(chosen, 300);
  for (QWidget* w : std::initializer_list<QWidget*>{barSlider, sheetSlider, sheetEdit})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(barSlider->value(), chosen);
  EXPECT_EQ(sheetSlider->value(), chosen);
  // The sliders count in range steps while the edit shows the absolute value, at 0.05 dB a step: a
  // gain of 300 would read "15".
  EXPECT_EQ(sheetEdit->text(), QString::number(chosen * 0.05));  // in dB

  sheetAuto->click();  // and off again from the sheet
  EXPECT_FALSE(barAuto->isChecked());
  EXPECT_TRUE(barSlider->isEnabled());
  EXPECT_TRUE(sheetSlider->isEnabled());
}

// The controls learn of the loss from a poll, not from the unplugging itself. After that they have
// to stay disabled and harmless, whatever is called on them.
TEST_F(VelpaneGui, DeviceLossDisablesEveryControlAndNothingTouchesTheDeviceAgain) {
  open(kCam640b);
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Contrast, VCDElement_Value);
  auto* barAuto =
      barControl<QCheckBox>(&Velpane::createVelpaneSwitch, VCDID_Exposure, VCDElement_Auto);
  makeSheet();
  auto* sheetSlider = inSheet<QSlider>(VCDID_Contrast, VCDElement_Value, "slider");
  ASSERT_TRUE(barSlider && barAuto && sheetSlider);
  // Without this check the disabled controls further down would prove nothing.
  ASSERT_TRUE(barSlider->isEnabled() && sheetSlider->isEnabled());

  ASSERT_TRUE(Sim::unplugDevice(kCam640b));
  pollOnce();
  for (QWidget* w : std::initializer_list<QWidget*>{barSlider, barAuto, sheetSlider})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Being disabled is not enough: each control also has to let go of its element, so that nothing
  // keeps using the lost device.
  for (const Item& item : items) {
    EXPECT_FALSE(item->isBound());
    EXPECT_FALSE(item->getElement());
  }

  // The window closes the lost device; the controls live on and stay inert.
  grabber.closeDev();
  // A disabled slider still emits valueChanged when its value is set from code, so the control
  // itself has to ignore the change. click() on a disabled check box does nothing.
  barSlider->setValue(10);
  barAuto->click();
  // Neither a general refresh nor a notice for the very item may bring the controls back to life.
  manager->refresh();
  manager->itemChanged(VCDID_Contrast);
  EXPECT_FALSE(barSlider->isEnabled());
  EXPECT_FALSE(sheetSlider->isEnabled());
}

// A value given as a list of strings is an index into that list, so the sheet offers a combo box
// and no slider. Choosing "High", the third entry, writes 2.
TEST_F(VelpaneGui, AListOnlyPropertyGetsAComboBox) {
  open(kCamNir);
  makeSheet();
  auto* combo = inSheet<QComboBox>(VCDID_BacklightCompensation, VCDElement_Value, "combo");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(inSheet<QSlider>(VCDID_BacklightCompensation, VCDElement_Value, "slider"), nullptr);
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2), "High");
  EXPECT_EQ(combo->currentIndex(), 0);
  auto* barCombo = barControl<QComboBox>(&Velpane::createVelpaneCombo, VCDID_BacklightCompensation,
                                         VCDElement_Value);
  ASSERT_NE(barCombo, nullptr);

  // setCurrentIndex alone does not emit activated, which Qt keeps for choices made by the user, so
  // the test emits it itself.
  combo->setCurrentIndex(2);
  emit combo->activated(2);  // the user picks "High" in the sheet
  EXPECT_EQ(cameraValue(VCDID_BacklightCompensation), 2);
  EXPECT_EQ(barCombo->currentText(), "High");

  // A combo box bound to a value without a list shows nothing and stays disabled.
  items.emplace_back(Velpane::createVelpaneCombo(&bar, QRect()));
  // bind() returns false when the control cannot show the element, but the item and its widget
  // still exist.
  EXPECT_FALSE(items.back()->bind(element(VCDID_Gain, VCDElement_Value).get(), manager.get()));
  EXPECT_FALSE(items.back()->getWindow()->isEnabled());
}

// Stands for a program that handles the trigger itself. It passes each request on to the camera
// and keeps a record, which lets the test tell that the sheet asked the controller instead of
// writing the switch directly.
class RecordingTrigger : public Velpane::ITriggerController {
 public:
  bool getTrigger(smart_com<IVCDSwitchProperty> trigger) override {
    long on = 0;
    trigger->getSwitch(&on);
    return on != 0;
  }
  bool switchTrigger(smart_com<IVCDSwitchProperty> trigger, bool on) override {
    // Recorded before the write, so a request counts even if the camera refuses it.
    requests.push_back(on);
    // On is written as -1, while getTrigger takes anything but 0 as on.
    return succeeded(trigger->setSwitch(on ? -1 : 0));
  }
  std::vector<bool> requests;
};

class RecordingHelp : public Velpane::IHelpProvider {
 public:
  void showHelp(const std::wstring& topic) override { topics.push_back(topic); }
  std::vector<std::wstring> topics;
};

TEST_F(VelpaneGui, TheSheetHasAPagePerGroupSwitchesPagesAndFollowsANewDevice) {
  open(kCam640);
  RecordingTrigger trigger;
  RecordingHelp help;
  makeSheet(&trigger, &help);
  auto* pages = sheetWindow->findChild<QTabWidget*>("pages");
  ASSERT_NE(pages, nullptr);
  QStringList names;
  for (int i = 0; i < pages->count(); ++i)
    names << pages->tabText(i);
  // Pages follow the groups of properties that this camera has; the NIR camera below yields only
  // the first two.
  EXPECT_EQ(names, QStringList({"Image", "Exposure", "Lens", "Trigger"}));
  EXPECT_TRUE(sheetWindow->windowTitle().contains("SimCam 640 (10000001)"));

  // Ctrl+Tab and Ctrl+Shift+Tab, wrapping at both ends.
  EXPECT_TRUE(Velpane::tabModelessVCDPropertySheet(sheet.get(), 1));
  // With four pages the index goes 0, 1, 0, then wraps to 3 on the second step back, and a step
  // forward from 3 wraps to 0.
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_TRUE(Velpane::tabModelessVCDPropertySheet(sheet.get(), -1));
  EXPECT_TRUE(Velpane::tabModelessVCDPropertySheet(sheet.get(), -1));
  EXPECT_EQ(pages->currentIndex(), 3);
  EXPECT_TRUE(Velpane::tabModelessVCDPropertySheet(sheet.get(), 1));
  EXPECT_EQ(pages->currentIndex(), 0);

  // The trigger goes through the program's controller.
  auto* triggerSwitch = inSheet<QCheckBox>(VCDID_TriggerMode, VCDElement_Value, "switch");
  ASSERT_NE(triggerSwitch, nullptr);
  triggerSwitch->click();
  // Exactly one entry: a click makes a single request, and refreshing the check box afterwards
  // makes no further one.
  EXPECT_EQ(trigger.requests, std::vector<bool>{true});
  EXPECT_TRUE(triggerSwitch->isChecked());

  pages->setCurrentIndex(1);
  auto* helpButton = sheetWindow->findChild<QPushButton*>("help");
  ASSERT_NE(helpButton, nullptr);
  helpButton->click();
  // The help topic is the title of the page in front, here the one with index 1.
  EXPECT_EQ(help.topics, std::vector<std::wstring>{L"Exposure"});

  // A device switch: the same sheet, new pages.
  open(kCamNir);
  // The sheet, its window and the tab widget survive a rebuild, so pages can still be used. The
  // controls on the pages depend on the device and are looked up anew.
  EXPECT_EQ(Velpane::rebuildModelessVCDPropertySheet(sheet.get(), false), sheet.get());
  EXPECT_EQ(Velpane::getModelessVCDPropertySheetHWND(sheet.get()), sheetWindow);
  names.clear();
  for (int i = 0; i < pages->count(); ++i)
    names << pages->tabText(i);
  EXPECT_EQ(names, QStringList({"Image", "Exposure"}));
  EXPECT_TRUE(sheetWindow->windowTitle().contains("SimCam Mono NIR"));
  EXPECT_NE(inSheet<QComboBox>(VCDID_BacklightCompensation, VCDElement_Value, "combo"), nullptr);
  EXPECT_EQ(inSheet<QCheckBox>(VCDID_TriggerMode, VCDElement_Value, "switch"), nullptr);
}

// The device stays open here, so the disabled slider is the work of reset() alone. A later
// setValue must not reach the camera, which keeps its 128.
TEST_F(VelpaneGui, ResetUnbindsTheControlsBeforeADeviceChange) {
  open(kCam640);
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Brightness, VCDElement_Value);
  ASSERT_TRUE(barSlider->isEnabled());
  manager->reset();
  EXPECT_FALSE(barSlider->isEnabled());
  EXPECT_FALSE(items.back()->isBound());
  barSlider->setValue(3);
  EXPECT_EQ(cameraValue(VCDID_Brightness), 128);
}

// The spin control and the slider share an element. The clicks count from 128: up to 129 and 130,
// then down to 129.
TEST_F(VelpaneGui, SpinStepsByTheDeltaAndOnePushLetsTheCameraSettle) {
  open(kCam640);
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Brightness, VCDElement_Value);
  items.emplace_back(Velpane::createVelpaneSpin(&bar, QRect(0, 0, 18, 24)));
  ASSERT_TRUE(items.back()->bind(element(VCDID_Brightness, VCDElement_Value).get(), manager.get()));
  QWidget* spin = items.back()->getWindow();
  auto* up = spin->findChild<QToolButton*>("up");
  auto* down = spin->findChild<QToolButton*>("down");
  ASSERT_TRUE(up && down);
  up->click();
  up->click();
  down->click();
  EXPECT_EQ(cameraValue(VCDID_Brightness), 129);
  EXPECT_EQ(barSlider->value(), 129);
  barSlider->setValue(255);
  // The slider's write also reaches the spin control, which disables the button that could go no
  // further.
  EXPECT_FALSE(up->isEnabled());  // at the top of the range
  EXPECT_TRUE(down->isEnabled());

  // One push on white balance: the camera balances the three gains itself.
  makeSheet();
  auto* red = inSheet<QSlider>(VCDID_WhiteBalance, VCDElement_WhiteBalanceRed, "slider");
  auto* onePush = inSheet<QPushButton>(VCDID_WhiteBalance, VCDElement_OnePush, "button");
  ASSERT_TRUE(red && onePush);
  // A value far from the settled one, so that the move to 64 shows that the slider was read again
  // after the push.
  red->setValue(10);
  EXPECT_EQ(red->value(), 10);
  onePush->click();
  EXPECT_EQ(red->value(), 64);
}

// Takes things apart in the wrong order on purpose: first the window that holds the sheet, then
// the manager while a control is still bound through it. Neither may leave a dangling pointer
// behind.
TEST_F(VelpaneGui, ControlsOutliveTheirWindowsAndTheirManager) {
  open(kCam640);
  auto parent = std::make_unique<QWidget>();
  // Created directly instead of by makeSheet(), because the sheet needs a parent window that the
  // test can delete.
  sheet.reset(Velpane::createModelessVCDPropertySheet(grabber, parent.get(), manager.get(), nullptr,
                                                      false, nullptr, nullptr));
  ASSERT_TRUE(Velpane::getModelessVCDPropertySheetHWND(sheet.get())->isVisible());
  auto* barSlider =
      barControl<QSlider>(&Velpane::createVelpaneSlider, VCDID_Brightness, VCDElement_Value);
  parent.reset();  // the view goes first and takes the sheet's window with it
  // The window is deleted by Qt along with its parent, but the sheet object still belongs to the
  // test. Asked for its window, it answers null.
  EXPECT_EQ(Velpane::getModelessVCDPropertySheetHWND(sheet.get()), nullptr);
  barSlider->setValue(90);  // the sheet's controls are updated without widgets
  manager->refresh();
  // Without a window a rebuild still returns the same sheet, while switching pages reports false.
  EXPECT_EQ(Velpane::rebuildModelessVCDPropertySheet(sheet.get(), true), sheet.get());
  EXPECT_FALSE(Velpane::tabModelessVCDPropertySheet(sheet.get(), 1));
  sheet.reset();

  // The reverse of TearDown's order. The slider keeps its element and writes to the camera without
  // a manager.
  manager.reset();  // the manager goes before its controls, which work on alone
  barSlider->setValue(91);
  EXPECT_EQ(cameraValue(VCDID_Brightness), 91);
  EXPECT_TRUE(items.back()->isBound());
}

// Runs `drive` on the device page once it is shown; closes the page if it is still open.
void onDevicePage(const std::function<void(QDialog&)>& drive) {
  // Has to be called before the page is shown, since showing it blocks in a modal event loop. The
  // timer fires inside that loop. The function is captured by copy because onDevicePage has
  // returned by then.
  QTimer::singleShot(0, [drive] {
    auto* page = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(page, nullptr);
    drive(*page);
    // The call that shows the page returns only when the page closes, so a drive function that
    // stops halfway would otherwise hang the test.
    if (page->isVisible())
      page->reject();
  });
}

// Acts like a user's choice: the index is set first, then activated is emitted. A missing combo
// box or text fails before anything is changed.
void choose(QDialog& page, const char* combo, const QString& text) {
  auto* c = page.findChild<QComboBox*>(combo);
  ASSERT_NE(c, nullptr) << combo;
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  c->setCurrentIndex(i);
  emit c->activated(i);
}

// Gives an empty list for a missing combo box, so the comparison in the test fails instead of
// crashing.
QStringList itemsOf(QDialog& page, const char* combo) {
  QStringList out;
  auto* c = page.findChild<QComboBox*>(combo);
  for (int i = 0; c && i < c->count(); ++i)
    out << c->itemText(i);
  return out;
}

// Devices named in the held list are left out of the page, while the window's own device stays in
// and is preselected.
TEST_F(VelpaneGui, TheDevicePageOffersFreeDevicesAndAppliesFormatAndRate) {
  open(kCam640);
  Grabber other;  // another window holds the HD camera
  ASSERT_TRUE(other.openDevByDisplayName(kCamHD));
  const std::vector<std::wstring> held{other.getDev().getUniqueNameW()};
  onDevicePage([](QDialog& page) {
    const QStringList devices = itemsOf(page, "device");
    EXPECT_TRUE(devices.contains("SimCam 640 (10000001)"));
    EXPECT_TRUE(devices.contains("SimCam Analog"));
    EXPECT_FALSE(devices.contains("SimCam HD (10000003)"));
    EXPECT_EQ(page.findChild<QComboBox*>("device")->currentText(), "SimCam 640 (10000001)");
    EXPECT_FALSE(page.findChild<QComboBox*>("videoNorm")->isEnabled());
    choose(page, "videoFormat", "Y800 (1280x960)");
    // The rates are checked after the format is chosen, as the list belongs to that format.
    EXPECT_EQ(itemsOf(page, "frameRate"), QStringList({"7.5", "15", "30", "60"}));
    choose(page, "frameRate", "15");
    page.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  // The steps given above run during this call; OK makes it return true.
  EXPECT_TRUE(grabber.showDevicePage(&bar, held));
  EXPECT_EQ(grabber.getDev().getDisplayNameW(), kCam640);
  EXPECT_EQ(grabber.getVideoFormat().toString(), "Y800 (1280x960)");
  EXPECT_NEAR(grabber.getFPS(), 15.0, 0.001);
}

// Two cameras of the simulation share a unique name. Leaving out held devices by that name alone
// would also drop the one this window has open.
TEST_F(VelpaneGui, TheDevicePageKeepsTheOwnDeviceWhenAHeldOneSharesItsUniqueName) {
  open(kCamNir);
  Grabber other;
  ASSERT_TRUE(other.openDevByDisplayName(L"SimCam Mono (10000006)"));
  // If the names differed, the test would pass without testing anything.
  ASSERT_EQ(other.getDev().getUniqueNameW(), grabber.getDev().getUniqueNameW());
  onDevicePage([](QDialog& page) {
    const QStringList devices = itemsOf(page, "device");
    EXPECT_TRUE(devices.contains("SimCam Mono NIR (10000006)"));
    EXPECT_FALSE(devices.contains("SimCam Mono (10000006)"));
    EXPECT_EQ(page.findChild<QComboBox*>("device")->currentText(), "SimCam Mono NIR (10000006)");
  });
  // The steps only look and press no button, so the page is rejected for them and the call returns
  // false.
  EXPECT_FALSE(grabber.showDevicePage(&bar, {other.getDev().getUniqueNameW()}));
  EXPECT_EQ(grabber.getDev().getDisplayNameW(), kCamNir);
}

// The held list is left out, so the page offers a camera that another grabber has open. Choosing
// it fails: the page shows an error and returns to the device it had.
TEST_F(VelpaneGui, ADeviceThatDoesNotOpenLeavesTheWindowsDevice) {
  open(kCam640);
  // Set beforehand so that the end of the test can check the format as well as the device.
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)"));
  Grabber other;  // holds the HD camera, but the caller did not say so
  ASSERT_TRUE(other.openDevByDisplayName(kCamHD));
  onDevicePage([this](QDialog& page) {
    choose(page, "device", "SimCam HD (10000003)");
    auto* error = page.findChild<QLabel*>("error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisibleTo(&page));
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(page.findChild<QComboBox*>("device")->currentText(), "SimCam 640 (10000001)");
    EXPECT_EQ(grabber.getDev().getDisplayNameW(), kCam640);
    // OK after the failed choice keeps the earlier device, and the call still counts as accepted.
    page.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_TRUE(grabber.showDevicePage(&bar));
  EXPECT_TRUE(grabber.isDevValid());
  EXPECT_EQ(grabber.getDev().getDisplayNameW(), kCam640);
  EXPECT_EQ(grabber.getVideoFormat().toString(), "Y800 (640x480)");
}

// A choice on the page takes effect at once: the grabber is already on the analog camera while the
// page is open. Cancelling therefore has to open the first camera again and restore its format and
// rate.
TEST_F(VelpaneGui, CancellingTheDevicePageRestoresDeviceAndSettings) {
  open(kCam640);
  ASSERT_TRUE(grabber.setVideoFormat(L"UYVY (1280x960)"));
  ASSERT_TRUE(grabber.setFPS(30.0));
  onDevicePage([this](QDialog& page) {
    choose(page, "device", "SimCam Analog");
    EXPECT_EQ(grabber.getDev().getDisplayNameW(), L"SimCam Analog");
    EXPECT_EQ(itemsOf(page, "videoNorm"), QStringList({"PAL_B", "NTSC_M", "SECAM_L"}));
    EXPECT_EQ(itemsOf(page, "inputChannel"), QStringList({"Composite", "S-Video"}));
    choose(page, "videoNorm", "NTSC_M");
    // With a single rate for the norm there is nothing to choose, so the combo box is disabled.
    EXPECT_EQ(itemsOf(page, "frameRate"), QStringList({"29.97"}));
    EXPECT_FALSE(page.findChild<QComboBox*>("frameRate")->isEnabled());
    page.reject();
  });
  // Goes through the free function, where the other tests use the grabber's own method.
  EXPECT_FALSE(Velpane::showDevicePage(grabber, &bar));
  EXPECT_EQ(grabber.getDev().getDisplayNameW(), kCam640);
  EXPECT_EQ(grabber.getVideoFormat().toString(), "UYVY (1280x960)");
  EXPECT_NEAR(grabber.getFPS(), 30.0, 0.001);
}

}  // namespace

// The environment has to be set before the library starts, and the application object has to exist
// before the fixture creates its first widget.
int main(int argc, char** argv) {
  setenv("ZORVI_CAMERAS", "builtin", 1);
  setenv("ZORVI_REAL_CAMERAS", "0", 1);
  // A platform set from outside is kept, so the tests can also be watched on a real screen.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");  // also when CTest lists the tests
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // 2 tells a library that did not start from failed tests, for which RUN_ALL_TESTS returns 1.
  if (!Orbelin::InitLibrary())
    return 2;
  // The result is kept so that the library is shut down before main returns it.
  const int result = RUN_ALL_TESTS();
  Orbelin::ExitLibrary();
  return result;
}
