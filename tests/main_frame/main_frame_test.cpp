// The main frame with its tool bars, dialogs and menus, offscreen, on simulated cameras.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/app/frame_rules.h"
#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/app/tool_bars.h"
#include "server/app/tool_dialogs.h"
#include "server/app/zoom_combo.h"
#include "server/camera/caching_grabber.h"
#include "server/camera/device_identity.h"
#include "server/controls/property_groups.h"
#include "server/controls/vcd_control_group.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"
#include "server_link/protocol.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

// Runs the real application and checks what the main frame does with its bars, dialogs and menus.
// The fixture starts the program in its own profile folders; open() creates a document, selects a
// camera and activates the window, which is what makes the frame choose its tool bars. Tests then
// act through command numbers, messages or sent input events and read back visibility, captions
// and profile values. The stored tool bar value outlives the closed windows, so some tests close
// everything and open again to see it come back. Documents must be closed before the application
// object goes.
const DeviceIdentity kFull{L"Frame Full", L"Frame Full 1", L"Frame Full (1)"};
const DeviceIdentity kGain{L"Frame Gain", L"Frame Gain 2", L"Frame Gain (2)"};
const DeviceIdentity kTape{L"Frame Tape", L"Frame Tape 3", L"Frame Tape (3)"};
const DeviceIdentity kPlain{L"Frame Plain", L"Frame Plain 4", L"Frame Plain (4)"};

class MainFrameTest : public test::NamespaceTest {
 protected:
  void SetUp() override {
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->mainFrame();
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override {
    // Windows go first, while the application can still process events and deliver the deferred
    // deletions.
    closeAll();
    app_.reset();
  }

  /// A camera window on `device`, not live.
  CMarvaneDoc* open(const DeviceIdentity& device) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr) {
      return nullptr;
    }
    EXPECT_TRUE(doc->switchToDevice(device, /*startLive=*/false, /*silent=*/true, /*notify=*/true));
    // The window's activation tells the frame and the tool bar controls.
    CView* view = doc->GetFirstView();
    if (auto* child =
            view != nullptr ? dynamic_cast<CChildFrame*>(view->GetParentFrame()) : nullptr) {
      frame_->mdiArea()->setActiveSubWindow(child);
      // The activation is also reported by hand, so the tests do not depend on the window system
      // doing it.
      child->OnMDIActivate(true);
    }
    QCoreApplication::processEvents();
    return doc;
  }
  void closeAll() {
    app_->docTemplate()->CloseAllDocuments();
    // Closed windows go with the deferred deletions, which may post more of them.
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      // processEvents() alone does not deliver deferred deletions outside a running event loop, so
      // they are sent explicitly.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  bool visible(int id) const { return frame_->toolBandVisible(id); }
  // The ids come in the order of the stored value, 215 first and 206 last. The main tool bar 212
  // is not among them, so an empty result does not mean that no bar is up.
  std::vector<int> visibleDeviceBars() const {
    std::vector<int> ids;
    for (int id : frame_rules::kProfileToolBars) {
      if (visible(id)) {
        ids.push_back(id);
      }
    }
    return ids;
  }
  int suppressHint() const {
    return getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SuppressFocusBarHint"), 0);
  }

  // Declared before app_ and therefore destroyed after it: the application sees these values from
  // its start to its end. ns belongs to the base class, which is constructed first.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv data_{"XDG_DATA_HOME", (ns.root() / "data").string()};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", ZORVI_FRAME_CAMERAS};
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::string> args_{"zorvi_main_frame_test", "onlyClientStartsServerTWAIN"};
  // Qt needs argc and argv for as long as the application object lives, so they are members. The
  // pointers lead into args_, which therefore comes first and must not change; the null at the end
  // is not counted in argc_.
  std::vector<char*> argv_{args_[0].data(), args_[1].data(), nullptr};
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
  // Comes from app_ and is not deleted here; it is invalid once app_ is reset.
  CMainFrame* frame_ = nullptr;
};

/// The widgets of a tool bar in order, by their action's id.
std::vector<int> widgetIds(const QToolBar& bar) {
  std::vector<int> ids;
  for (QAction* action : bar.actions()) {
    // A separator has a widget of its own in Qt, so it has to be left out explicitly. An action
    // without data counts as id 0.
    if (bar.widgetForAction(action) != nullptr && !action->isSeparator()) {
      ids.push_back(action->data().toInt());
    }
  }
  return ids;
}

TEST_F(MainFrameTest, ToolBarsHoldTheirControlsInOrderWithWidthsAndToolTips) {
  const CToolBars& bars = frame_->toolBars();
  std::vector<int> order;
  for (const CZorviToolBar* bar : bars.bars()) {
    order.push_back(bar->id());
    EXPECT_EQ(bar->objectName(), QStringLiteral("ToolBar%1").arg(bar->id()));
    EXPECT_EQ(bar->windowTitle(), loadString(bar->id()));
  }
  EXPECT_EQ(order, (std::vector<int>{212, 206, 215, 205, 203, 209, 208, 210, 211, 213}));

  // Each embedded control sits in its bar, in the table's order, as wide as the table says
  // and with its tool tip.
  std::map<int, std::vector<int>> expectedOrder;
  for (const EmbeddedControl& c : CToolBars::embeddedControls()) {
    expectedOrder[c.toolBar].push_back(c.id);
    QWidget* control = bars.control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->parentWidget(), bars.bar(c.toolBar)) << c.id;
    if (c.width > 0 && c.id != 32885) {
      // At least as wide as the table says; a list grows to show a typical entry whole.
      EXPECT_GE(control->width(), c.width) << c.id;
    }
    if (c.toolTipId != 0) {
      EXPECT_EQ(control->toolTip(), loadString(c.toolTipId)) << c.id;
      EXPECT_FALSE(control->toolTip().isEmpty()) << c.id;
    }
  }
  // Appended after the embedded controls, so within one bar the expected order is the embedded
  // controls first and then the property groups.
  for (const PropertyGroupEntry& entry : property_groups::kAll) {
    expectedOrder[entry.toolBar].push_back(entry.controlId);
    CVCDControlGroup* group = bars.group(entry.controlId);
    ASSERT_NE(group, nullptr) << entry.controlId;
    EXPECT_EQ(group->width(), 23 + entry.extraWidth) << entry.controlId;
  }
  for (const auto& [id, ids] : expectedOrder) {
    std::vector<int> actual = widgetIds(*bars.bar(id));
    // Only the table's controls, in the table's order (buttons are not widgets here).
    actual.erase(std::remove_if(actual.begin(), actual.end(),
                                [&ids = ids](int x) {
                                  return std::find(ids.begin(), ids.end(), x) == ids.end();
                                }),
                 actual.end());
    EXPECT_EQ(actual, ids) << "tool bar " << id;
  }
  // The zoom box is at least as wide as the table says and shows its widest level.
  QWidget* zoomBox = bars.control(32885);
  EXPECT_GE(zoomBox->width(), 50);
  EXPECT_GE(zoomBox->width(), zoomBox->fontMetrics().horizontalAdvance(QStringLiteral("1600 %")));
  // The labels carry their strings; the switch of the sequence bar its text plus 35 pixels.
  EXPECT_EQ(bars.control(1112)->property("text").toString().trimmed(), loadString(1112));
  QCheckBox* snap = bars.sequenceSnap();
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->text(), loadString(254));
  EXPECT_EQ(snap->width(), snap->fontMetrics().horizontalAdvance(snap->text()) + 35);
  // The drop-down buttons open their menus.
  for (const auto& [button, menu] : std::vector<std::pair<int, int>>{
           {32875, 221}, {32903, 450}, {32929, 457}, {32933, 460}, {32837, 219}}) {
    ASSERT_NE(bars.dropDownMenu(button), nullptr) << button;
    EXPECT_EQ(bars.dropDownMenu(button)->objectName(), QStringLiteral("Menu%1").arg(menu));
    EXPECT_FALSE(bars.dropDownMenu(button)->actions().isEmpty()) << button;
  }
  // Only the main tool bar shows without a camera window.
  EXPECT_TRUE(visible(212));
  EXPECT_TRUE(visibleDeviceBars().empty());
}

TEST_F(MainFrameTest, DisabledControlsStillShowTheirToolTips) {
  CZoomCombo* zoom = frame_->toolBars().zoomCombo();
  ASSERT_NE(zoom, nullptr);
  EXPECT_FALSE(zoom->isEnabled());  // no camera window
  // The event is built and sent by hand, as no mouse pointer hovers here. The text must come
  // although the box is disabled.
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), zoom->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(zoom, &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), loadString(63022));
  // The tool tip is shared by the whole application, so it must not stay up for later checks.
  QToolTip::hideText();
}

TEST_F(MainFrameTest, ToolBarStateFromAShortOrBadProfileValue) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  struct Case {
    const char* stored;
    std::vector<int> expected;
  };
  // Missing and unreadable places count as hidden. The rows build on each other: "0 x 1" also has
  // to take down 215 and 205, which the row before it put up.
  const Case cases[] = {
      {"1 1", {215, 205}},
      {"0 x 1", {203}},
      {"0 0 0 0 0 0 0 0 1", {}},  // no transport: 206 stays hidden whatever was stored
      {"1 1 1 1 1 1 1 1 1 ", {215, 205, 203, 209, 208, 210, 211, 213}},
  };
  for (const Case& c : cases) {
    writeProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"),
                       QString::fromLatin1(c.stored));
    frame_->LoadToolBarState();
    EXPECT_EQ(visibleDeviceBars(), c.expected) << c.stored;
  }
  // Saving writes what is visible, not what was last read: the ninth 1 comes back as 0, because
  // 206 stays down without a transport.
  frame_->SaveToolBarState();
  EXPECT_EQ(getProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"), QString()),
            QStringLiteral("1 1 1 1 1 1 1 1 0 "));
}

TEST_F(MainFrameTest, TransportBarFollowsTheDeviceNotTheStoredValue) {
  writeProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"),
                     QStringLiteral("1 0 0 0 0 0 0 0 0"));
  CMarvaneDoc* doc = open(kTape);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->grabber().hasExternalTransport());
  EXPECT_TRUE(visible(206));
  EXPECT_TRUE(visible(215));
  // Hidden by hand first; the update message has to look at the device again and bring the bar
  // back.
  frame_->ShowToolBand(206, false);
  frame_->WindowProc(platform::Message{frame_->hwnd(), ids::WM_UPDATE_TRANSPORT, 0, 0});
  EXPECT_TRUE(visible(206));
}

// The camera without a transport is opened first, so the frame has to move on to the newly active
// window; a bar left disabled from the first one would show here.
TEST_F(MainFrameTest, TransportBarIsUsableForTheCameraThatHasATransport) {
  ASSERT_NE(open(kPlain), nullptr);
  CMarvaneDoc* tape = open(kTape);
  ASSERT_NE(tape, nullptr);
  ASSERT_TRUE(frame_->OnCommand(32901));
  ASSERT_TRUE(visible(206));
  EXPECT_TRUE(frame_->toolBar(206)->isEnabled());
}

TEST_F(MainFrameTest, LastWindowClosedKeepsTheToolBarsAndTheNextWindowGetsThemBack) {
  // No stored value: only the device bar comes with the first window.
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(visibleDeviceBars(), (std::vector<int>{215}));
  frame_->ShowToolBand(203, true, true, true);
  closeAll();
  EXPECT_TRUE(visibleDeviceBars().empty());
  // The first and third places are 215 and 203. The state has to be taken before the last window's
  // closing hides the bars; later it would be all zeros.
  EXPECT_EQ(getProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"), QString()),
            QStringLiteral("1 0 1 0 0 0 0 0 0 "));
  open(kPlain);
  EXPECT_EQ(visibleDeviceBars(), (std::vector<int>{215, 203}));
}

TEST_F(MainFrameTest, ApplyDeviceToolBarsFollowsTheCameraProperties) {
  struct Case {
    const DeviceIdentity* device;
    bool swapped;
    std::vector<int> expected;
  };
  // Group A sits in bar 209 and group B in 208. Gain goes to A when swapped and to B otherwise, so
  // the same camera gives two results.
  const Case cases[] = {
      {&kFull, true, {215, 205, 203, 209, 208, 210, 211, 213}},
      {&kGain, true, {215, 205, 203, 209}},   // gain in group A
      {&kGain, false, {215, 205, 203, 208}},  // gain in group B
      {&kTape, true, {215, 205, 203, 208, 211, 206}},
      {&kPlain, true, {215, 205, 203}},
  };
  for (const Case& c : cases) {
    closeAll();
    // The swap is set while no camera window is open, so that open() already works with it.
    frame_->setSwapGainContrast(c.swapped);
    ASSERT_NE(open(*c.device), nullptr);
    for (int id : frame_rules::kProfileToolBars) {
      frame_->ShowToolBand(id, true);  // all up: the command must hide what is not needed
    }
    ASSERT_TRUE(frame_->OnCommand(32901));
    std::vector<int> expected = c.expected;
    std::vector<int> actual = visibleDeviceBars();
    // Only the set counts here, not the order.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected) << QString::fromStdWString(c.device->name).toStdString();
  }
  // Without a camera window the command is disabled.
  closeAll();
  EXPECT_FALSE(frame_->OnCommand(32901));
}

TEST_F(MainFrameTest, FocusBarHintEndsOnlyWhenTheUserHidesTheBar) {
  CMarvaneDoc* doc = open(kFull);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->grabber().hasFocusItem());
  EXPECT_TRUE(visible(213));  // shown for a device with focus
  // The tool bar dialog showing the bar (all entries applied) stores nothing.
  frame_->ToggleToolbarDialog();
  CToolbarDialog* dialog = frame_->toolbarDialog();
  ASSERT_NE(dialog, nullptr);
  QListWidget* list = dialog->list();
  ASSERT_EQ(list->count(), 7);
  const int focusRow = 5;
  ASSERT_EQ(list->item(focusRow)->data(Qt::UserRole).toInt(), 213);
  // Ticking one row applies the others too, so the already visible 213 is shown once more. This
  // must not count as a wish by the user about the focus bar.
  list->item(1)->setCheckState(Qt::Checked);  // 209 on, applies all
  EXPECT_TRUE(visible(209));
  EXPECT_TRUE(visible(213));
  EXPECT_EQ(suppressHint(), 0);
  // The user hides it: that is remembered.
  list->item(focusRow)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(visible(213));
  EXPECT_EQ(suppressHint(), 1);
  closeAll();
  // The stored 1 outweighs the device: at the first open kFull brought 213 up on its own, now it
  // stays down.
  open(kFull);
  EXPECT_FALSE(visible(213));
}

TEST_F(MainFrameTest, ToolBarDialogListsSevenBarsAndClicksToggleThem) {
  frame_->show();
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  frame_->ToggleToolbarDialog();
  CToolbarDialog* dialog = frame_->toolbarDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  QListWidget* list = dialog->list();
  std::vector<int> ids;
  for (int row = 0; row < list->count(); ++row) {
    ids.push_back(list->item(row)->data(Qt::UserRole).toInt());
    EXPECT_EQ(list->item(row)->text(), loadString(ids.back()));
  }
  EXPECT_EQ(ids, (std::vector<int>{215, 209, 208, 210, 211, 213, 206}));
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);  // 215 is up
  // No transport: its entry is disabled.
  EXPECT_EQ(list->item(6)->flags() & Qt::ItemIsEnabled, Qt::NoItemFlags);
  // A click on an entry's text toggles its tool bar.
  const QRect rect = list->visualItemRect(list->item(3));
  // The items are drawn in the viewport, so the click goes there. 20 pixels right of the centre is
  // meant for the text and not the check box, which would change its state on its own.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
  EXPECT_TRUE(visible(210));
  EXPECT_EQ(list->item(3)->checkState(), Qt::Checked);
  // A bar shown elsewhere shows in the open dialog.
  frame_->OnCommand(211);
  EXPECT_EQ(list->item(4)->checkState(), Qt::Checked);
  // Close (1031) ends the dialog.
  auto* close = dialog->findChild<QWidget*>(QStringLiteral("Control1031"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  // The dialog is deleted later rather than at once; the pending deletion has to run before the
  // frame reports no dialog.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frame_->toolbarDialog(), nullptr);
}

TEST_F(MainFrameTest, ToolDialogsHideEachOtherAndSitTenPixelsInside) {
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_));
  CToolDialogs& dialogs = frame_->toolDialogs();
  // Dialogs are placed in screen coordinates, so the area is converted to them too.
  const QRect area(frame_->mdiArea()->mapToGlobal(QPoint(0, 0)), frame_->mdiArea()->size());
  // Each show hides both others.
  for (int id : {112, 121, 117, 112, 117, 121}) {
    EXPECT_TRUE(frame_->ShowToolDialog(id)) << id;
    for (int other : frame_rules::kToolDialogs) {
      EXPECT_EQ(dialogs.visible(other), other == id) << id << " then " << other;
    }
    const QRect placed = dialogs.dialog(id)->frameGeometry();
    EXPECT_EQ(placed.x() + placed.width(), area.x() + area.width() - 10) << id;
    // Dialog 112 keeps to the lower right corner, the other two to the upper right.
    if (id == 112) {
      EXPECT_EQ(placed.y() + placed.height(), area.y() + area.height() - 10);
    } else {
      EXPECT_EQ(placed.y(), area.y() + 10) << id;
    }
  }
  // Shown again: hidden.
  EXPECT_FALSE(frame_->ShowToolDialog(121));
  EXPECT_FALSE(dialogs.visible(121));
  // The camera view's hook: the selection mode shows and hides the region dialog.
  const ViewFrameHooks& hooks = CMarvaneView::frameHooks();
  ASSERT_TRUE(hooks.showToolDialog);
  ASSERT_TRUE(frame_->ShowToolDialog(117));
  // The hook takes the wanted state as its second argument, where ShowToolDialog() toggles: 117 is
  // up and has to give way to 121.
  hooks.showToolDialog(121, true);
  EXPECT_TRUE(hooks.toolDialogVisible(121));
  EXPECT_FALSE(hooks.toolDialogVisible(117));
  hooks.showToolDialog(121, false);
  EXPECT_FALSE(hooks.toolDialogVisible(121));
}

TEST_F(MainFrameTest, ZoomBoxTakesOnlyValidZoomsAndFitGoesToTheView) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  CZoomCombo* zoom = frame_->toolBars().zoomCombo();
  EXPECT_TRUE(zoom->isEnabled());
  // Indexes 0 to 21 run from 10 % to 1600 %; one more entry follows them.
  EXPECT_EQ(zoom->count(), 23);
  EXPECT_EQ(zoom->itemText(0), QStringLiteral("10 %"));
  EXPECT_EQ(zoom->itemText(21), QStringLiteral("1600 %"));
  EXPECT_EQ(zoom->currentText(), QStringLiteral("100 %"));
  // A refused text leaves the document's zoom alone and is replaced by the current one, so the box
  // goes on showing the zoom in force.
  for (const char* bad : {"0", "-5", "5000", "abc"}) {
    zoom->lineEdit()->setText(QString::fromLatin1(bad));
    QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(doc->getZoom(), 100) << bad;
    EXPECT_EQ(zoom->lineEdit()->text(), QStringLiteral("100 %")) << bad;
  }
  zoom->lineEdit()->setText(QStringLiteral("250"));
  QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(doc->getZoom(), 250);
  EXPECT_EQ(zoom->currentText(), QStringLiteral("250 %"));
  // A typed zoom between the levels stays as typed.
  zoom->applyTypedText(QStringLiteral("33 %"));
  EXPECT_EQ(doc->getZoom(), 33);
  EXPECT_EQ(zoom->lineEdit()->text(), QStringLiteral("33 %"));
  // "Fit to window" is the view's.
  zoom->choose(CZoomCombo::kFitIndex);
  ASSERT_NE(doc->view(), nullptr);
  EXPECT_TRUE(doc->view()->fitToWindow());
  // Fit is a state of the view; choosing a level has to end it as well as set the zoom.
  zoom->choose(6);  // 100 %
  EXPECT_FALSE(doc->view()->fitToWindow());
  EXPECT_EQ(doc->getZoom(), 100);
  closeAll();
  EXPECT_FALSE(zoom->isEnabled());
}

TEST_F(MainFrameTest, SwapGainContrastRebindsGroupsAAndB) {
  EXPECT_TRUE(frame_->swapGainContrast());  // default 1
  ASSERT_NE(open(kGain), nullptr);
  CVCDControlGroup* a = frame_->toolBars().group(property_groups::kGroupA);
  CVCDControlGroup* b = frame_->toolBars().group(property_groups::kGroupB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Swapped: gain (the camera's only property) in group A.
  EXPECT_EQ(QString::fromStdWString(a->caption()), loadString(1521));
  EXPECT_TRUE(a->isUsable());
  EXPECT_FALSE(b->isUsable());
  // The command turns the swap off, stores it and rebinds the groups at once. This camera has gain
  // only, so the group that carries caption 1521 is usable and the other is not.
  ASSERT_TRUE(frame_->OnCommand(32836));
  EXPECT_FALSE(frame_->swapGainContrast());
  // The fallback is 1, so reading 0 shows that the value was really written.
  EXPECT_EQ(getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SwapGainContrast"), 1), 0);
  EXPECT_EQ(QString::fromStdWString(a->caption()), loadString(1512));
  EXPECT_EQ(QString::fromStdWString(b->caption()), loadString(1521));
  EXPECT_FALSE(a->isUsable());
  EXPECT_TRUE(b->isUsable());
}

TEST_F(MainFrameTest, ExternalDeviceMenuLastFirstAndCappedAtTheCommandRange) {
  QMenu* menu = frame_->toolBars().dropDownMenu(32929);
  ASSERT_NE(menu, nullptr);
  // No external devices: the menu keeps its own item.
  frame_->fillExternalDeviceMenu(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->data().toInt(), 32925);

  std::vector<std::wstring> names;
  for (int i = 0; i < 25; ++i) {
    names.push_back(L"Other " + std::to_wstring(i));
  }
  frame_->setExternalDevices(names);
  frame_->fillExternalDeviceMenu(menu);
  // 25 names meet 21 command ids, 40000 to 40020: Other 21 to Other 24 are left out and the rest
  // is listed from the last to the first.
  ASSERT_EQ(menu->actions().size(), 21);
  EXPECT_EQ(menu->actions().front()->data().toInt(), 40020);
  EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Other 20"));
  EXPECT_EQ(menu->actions().back()->data().toInt(), 40000);
  // Filled again with fewer: the old items go.
  frame_->setExternalDevices({L"A", L"B", L"C"});
  frame_->fillExternalDeviceMenu(menu);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions().front()->data().toInt(), 40002);
  EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("C"));
}

TEST_F(MainFrameTest, RightClickOnAToolBarOpensTheToolBarMenu) {
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_));
  QToolBar* bar = frame_->toolBar(212);
  // Past the last button, on the bar itself.
  const QPoint at(bar->width() - 3, bar->height() / 2);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
  QApplication::sendEvent(bar, &click);
  // The event call has returned while the menu is still open, so it can be found as the active
  // popup.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), QStringLiteral("Menu204"));
  std::vector<int> ids;
  for (QAction* action : menu->actions()) {
    ids.push_back(action->data().toInt());
  }
  // Other items may be there too; these have to be.
  for (int id : {215, 205, 203, 209, 208, 210, 211, 213, 206, 32787, 32901, 32836}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
  menu->close();
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(MainFrameTest, TarvelHostModeShowsItsBackgroundPicture) {
  EXPECT_TRUE(frame_->background().isNull());  // host mode 2
  frame_->SetHostMode(link::HostTarvel);
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Zorvi Tarvel - Image Server"));
  ASSERT_FALSE(frame_->background().isNull());
  EXPECT_EQ(frame_->background().size(), QSize(652, 404));
  // Leaving the mode has to drop the picture again.
  frame_->SetHostMode(link::HostTwain);
  EXPECT_TRUE(frame_->background().isNull());
}

TEST_F(MainFrameTest, CtrlTabPagesThroughThePropertySheetWhileItHasTheFocus) {
  frame_->show();
  CMarvaneDoc* doc = open(kFull);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  ASSERT_NE(view, nullptr);
  view->showPropertySheet();
  QWidget* sheet = view->propertySheetWindow();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  auto* pages = sheet->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  // With a single page the wrap-around would lead back to the same index and the test would prove
  // nothing.
  ASSERT_GE(pages->count(), 2);
  sheet->activateWindow();
  QApplication::setActiveWindow(sheet);
  pages->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  const int start = pages->currentIndex();
  // The key goes to the widget with the focus, asked anew each time because a page change can move
  // it. With 3 pages, index 2 leads to (2 + 1) % 3 = 0.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->currentIndex(), (start + 1) % pages->count());
  // Qt reports Shift+Tab as Key_Backtab, so the way back uses that key with both modifiers.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                  Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pages->currentIndex(), start);
}

}  // namespace
}  // namespace zorvi::server
