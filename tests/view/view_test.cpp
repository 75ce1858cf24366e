// The camera view on simulated cameras, with the real application, document, view,
// child frame and frame chain under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/sim.h"
#include "server/app/marvane_app.h"
#include "server/camera/event_manager.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/document/view_geometry.h"
#include "server/framework/doc_view.h"
#include "server/framework/resource_ids.h"
#include "server/recording/sequencer_ui.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace Orbelin {
// Drives the camera view with commands, mouse events and window changes, and checks the resulting
// zoom, scroll position, selection, pan, acquisition and window state. View::open gives a test a
// document already switched to a simulated camera; commands then go through OnCmdMsg, and stateOf
// asks the same route for a command's enabled and checked state. EventLog collects the events
// fired while it exists, so it is created after any setup that must not be counted. Frame hooks,
// delays and stopped frames are static settings, which View::TearDown puts back for the next test.
// PrintTo makes rectangles readable in failure messages.
void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace Orbelin

namespace zorvi::server {
namespace {

using Orbelin::RECT;

const DeviceIdentity kCam{L"View Cam", L"View Cam 00000201", L"View Cam (00000201)"};
// Only the test that switches the trigger on opens this camera.
const DeviceIdentity kTrigger{L"View Trigger", L"View Trigger 00000202",
                              L"View Trigger (00000202)"};
// Opened beside kCam where a test needs two camera windows.
const DeviceIdentity kOther{L"View Other", L"View Other 00000203", L"View Other (00000203)"};

using test_support::pumpUntil;

// A mouse move with the left button held (QTest::mouseMove would go through the window
// system, which does not know of the button QTest pressed on the widget).
void dragTo(QWidget* widget, QPoint pos) {
  // A move changes no button, so the first button argument is NoButton; the second is the state of
  // the held buttons, which tells a drag from plain hovering.
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), widget->mapToGlobal(QPointF(pos)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers before it returns, so a test can check the effect on the next line.
  QApplication::sendEvent(widget, &move);
}

// Passing a CCmdUI asks OnCmdMsg for the command's state; passing nullptr, as the tests do
// elsewhere, executes the command. The return value is kept in handled, next to the enabled and
// checked flags.
CCmdUI stateOf(CMarvaneView* view, int id) {
  CCmdUI ui;
  ui.id = id;
  ui.handled = view->OnCmdMsg(id, &ui);
  return ui;
}

// Records events 4, 8 and 9 (with the rectangles of 9).
struct EventLog : IEventListener {
  // Registers for three ids one by one, while the destructor drops them together with AllEvents.
  // Creating the log late in a test keeps setup events out of the counts.
  EventLog() {
    for (int id : {ZoomChanged, ROIChanged, ROITracking}) {
      CEventManager::instance().addListener(id, this);
    }
  }
  // The log is a local of the test, so it must leave the manager before it dies; otherwise the
  // next event would reach a destroyed listener.
  ~EventLog() override { CEventManager::instance().removeListener(AllEvents, this); }
  void onEvent(int id, const EventParam* param) override {
    ids.push_back(id);
    // Only ROITracking has its param cast here. The id decides the type behind the pointer, so the
    // cast must stay under this check. The rectangle is copied and stays readable after the event.
    if (id == ROITracking) {
      const auto* r = static_cast<const ROITrackingParam*>(param);
      tracked.push_back({r->left, r->top, r->right, r->bottom});
    }
  }
  int count(int id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
  std::vector<int> ids;
  std::vector<RECT> tracked;
};

class View : public test_support::ServerAppFixture {
 protected:
  View() : ServerAppFixture(ZORVI_VIEW_CAMERAS, "zorvi_view_test") {}
  void TearDown() override {
    // The base class goes first because windows closed during it can still call the hooks, which
    // write to members of this fixture. Clearing the hooks afterwards keeps them from pointing at
    // a destroyed fixture in the next test.
    ServerAppFixture::TearDown();
    CMarvaneView::setFrameHooks({});
    CMarvaneView::setAcquireHandler({});
    // Tests shorten the two times to 20 ms and 50 ms; being static, the short values would
    // otherwise carry over.
    CMarvaneView::setAcquireRetryMs(200);
    CMarvaneView::setNoImageDelayMs(8000);
    // A test that stops the frames may end early on a failed ASSERT, so each camera is set running
    // again here, whether or not it was stopped.
    for (const DeviceIdentity* d : {&kCam, &kTrigger, &kOther}) {
      Orbelin::Sim::setFramesStopped(d->displayName, false);
    }
  }

  // Opens a new document and switches it to the device. Null means that either step failed, so
  // callers check with ASSERT_NE before using the view.
  CMarvaneDoc* open(const DeviceIdentity& device, bool live = true) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc == nullptr || !doc->switchToDevice(device, live, /*silent=*/false, true)) {
      return nullptr;
    }
    return doc;
  }
  // The window as a normal (not maximised) child frame whose view has that size.
  static void showNormal(CMarvaneView* view, QSize client) {
    CMDIChildWnd* frame = view->GetParentFrame();
    frame->showNormal();
    QCoreApplication::processEvents();  // the normal geometry comes back first
    // Only the frame can be resized, so the difference between the wanted and the present view
    // size is added to it, leaving borders and title as they are. With a 310 x 230 frame around a
    // 300 x 200 view, asking for 320 x 200 gives a 330 x 230 frame.
    frame->resize(frame->size() - view->size() + client);
    // Lets the layout pass the new frame size on to the view before the caller measures it.
    QCoreApplication::processEvents();
  }
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }

  // What the frame hooks were asked (members: the windows still call the hooks while
  // the application closes them after the test).
  std::map<int, bool> shown_;
  std::vector<std::pair<int, bool>> dialogCalls_;
  std::vector<bool> toolBars_;
};

TEST_F(View, ZoomCommandsStepThroughTheTableAndFireEvent4) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  EventLog events;
  struct Step {
    int command;
    int before;
    int after;
  };
  // Each row starts where the previous one ended: 100, 125, 100, 75, 100. The check of before in
  // the loop therefore fails at the first step that lands wrong.
  const Step steps[] = {{ids::ID_ZOOM_IN, 100, 125},
                        {ids::ID_ZOOM_OUT, 125, 100},
                        {ids::ID_ZOOM_OUT, 100, 75},
                        {ids::ID_ZOOM_IN, 75, 100}};
  for (const Step& s : steps) {
    ASSERT_EQ(view->zoom(), s.before);
    ASSERT_TRUE(view->OnCmdMsg(s.command, nullptr));
    EXPECT_EQ(view->zoom(), s.after);
    // The video size follows the zoom: 800 x 600 at 125, 480 x 360 at 75.
    EXPECT_EQ(view->videoSize(), QSize(640 * s.after / 100, 480 * s.after / 100));
  }
  // One event for each of the four steps; a second event per step, say from a repeated layout,
  // would show up here.
  EXPECT_EQ(events.count(ZoomChanged), 4);

  // 1600 and 10 are the ends of the zoom range, where the command leading further out must be
  // disabled and the other one stay enabled.
  view->setZoom(1600);
  EXPECT_FALSE(stateOf(view, ids::ID_ZOOM_IN).enabled);
  EXPECT_TRUE(stateOf(view, ids::ID_ZOOM_OUT).enabled);
  view->setZoom(10);
  EXPECT_TRUE(stateOf(view, ids::ID_ZOOM_IN).enabled);
  EXPECT_FALSE(stateOf(view, ids::ID_ZOOM_OUT).enabled);
  // Below 1 % the geometry would divide by zero: ignored.
  view->setZoom(0);
  view->setZoom(-50);
  EXPECT_EQ(view->zoom(), 10);
}

TEST_F(View, ScrollBarsCountImagePixelsAndHideWhenTheVideoFits) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  showNormal(view, QSize(300, 200));
  // At 200 the video is 1280 x 960, larger than the 300 x 200 view in both directions, so both
  // bars are needed.
  view->setZoom(200);
  ASSERT_TRUE(view->horizontalBar()->isVisible());
  ASSERT_TRUE(view->verticalBar()->isVisible());
  const ScrollBarState h = view->horizontalState();
  EXPECT_EQ(h.min, 0);
  EXPECT_EQ(h.max, 640);  // 1280 view pixels at factor 2
  // The page is the visible part in image pixels, hence the client width divided by the factor 2.
  // It is taken from clientRect because the bars use up part of the view.
  EXPECT_EQ(h.page, view->clientRect().width() / 2);
  // One line is one image pixel: two view pixels at zoom 200.
  view->scrollBy(Qt::Horizontal, ScrollAction::LineDown, kScrollBarLine);
  EXPECT_EQ(view->videoPos().x(), -2);
  EXPECT_EQ(view->scrollPosition().x(), 1);
  long wx = 0;
  long wy = 0;
  // The grabber must be told the same offset as the view, in view pixels and not in scroll units.
  ASSERT_TRUE(doc->grabber().getWindowPosition(wx, wy));
  EXPECT_EQ(wx, -2);
  // The wheel moves 10 image pixels a notch, toward the user is down.
  QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_EQ(view->scrollPosition().y(), 10);
  EXPECT_EQ(view->videoPos().y(), -20);
  // Scrolled far right and then zoomed out: the top-left image point stays.
  view->setScrollPosition(QPoint(100, 10));
  view->setZoom(100);
  EXPECT_EQ(view->videoPos(), QPoint(-100, -10));

  // Zoomed out until the video fits: no bars (range 0..2, page 3), and the window
  // shrinks to the video plus 5 pixels.
  view->setZoom(30);
  EXPECT_FALSE(view->horizontalBar()->isVisible());
  EXPECT_FALSE(view->verticalBar()->isVisible());
  EXPECT_EQ(view->horizontalState().max, 2);
  EXPECT_EQ(view->horizontalState().page, 3);
  EXPECT_EQ(view->videoPos(), QPoint(0, 0));
  EXPECT_EQ(view->size(), QSize(192 + 5, 144 + 5));
}

TEST_F(View, AMouseDragMakesTheSelectionAndAClickInsideAppliesIt) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  std::vector<std::pair<int, bool>>& dialog = dialogCalls_;
  // The three hooks are, in order: show or hide a dialog, ask whether a dialog is shown, show or
  // hide the tool bars. This test needs only the first.
  CMarvaneView::setFrameHooks(
      {[this](int id, bool show) { dialogCalls_.emplace_back(id, show); }, nullptr, nullptr});
  EventLog events;
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_ROI_MODE, nullptr));
  ASSERT_TRUE(view->roiMode());
  EXPECT_EQ(dialog, (std::vector<std::pair<int, bool>>{{ids::IDD_SELECT_ROI, true}}));
  // Entering the mode alone already fires one ROIChanged, before there is a selection.
  EXPECT_EQ(events.count(ROIChanged), 1);

  struct Drag {
    QPoint press, release;
    RECT selection;
  };
  // In the first drag the press is raised to the grid of four, (12, 12), and both sides grow to
  // the minimum of 24, giving 36. In the second, the width of 10 becomes 24 (left edge 76) and the
  // height of 50 becomes 52 (top edge 48). Its press lies outside the first selection, so it
  // starts a new one instead of moving the old.
  const Drag drags[] = {{{10, 10}, {20, 15}, {12, 12, 36, 36}},
                        {{100, 100}, {90, 50}, {76, 48, 100, 100}}};
  // Holds what the view must still report during the drag: no selection at first, then the result
  // of the previous drag.
  RECT before = kNoSelection;
  for (const Drag& d : drags) {
    events.ids.clear();
    events.tracked.clear();
    QTest::mousePress(view, Qt::LeftButton, {}, d.press);
    dragTo(view, d.release);
    EXPECT_EQ(view->selection(), before) << "the selection changes at button up";
    QTest::mouseRelease(view, Qt::LeftButton, {}, d.release);
    ASSERT_TRUE(view->roiMode());
    EXPECT_EQ(view->selection(), d.selection);
    ASSERT_FALSE(events.tracked.empty());
    EXPECT_EQ(events.tracked.back(), d.selection) << "event 9 carries the preview";
    ASSERT_FALSE(events.ids.empty());
    // ROIChanged has to come after the last tracking event, so that a listener ends with the
    // committed state.
    EXPECT_EQ(events.ids.back(), ROIChanged);
    before = d.selection;
  }
  EXPECT_TRUE(view->hasValidSelection());
  EXPECT_TRUE(stateOf(view, ids::ID_ROI_APPLY).enabled);

  // The selection is drawn in red on the live frames (its left edge).
  EXPECT_TRUE(pumpUntil([view] {
    // Column 76 is the left edge of the second selection, and row 60 lies between its top 48 and
    // bottom 100, away from the corners. The frame is polled because the marking appears only with
    // a frame drawn after the release.
    const QImage frame = view->lastDisplayFrame();
    return !frame.isNull() && frame.pixel(76, 60) == qRgb(255, 0, 0);
  }));

  // A click inside applies it: the region is in force, selection mode stays on.
  events.ids.clear();
  // The centre of (76, 48, 100, 100), clear of the border and of the handles, where a press would
  // move or resize instead of applying.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(88, 74));
  EXPECT_TRUE(doc->hasROI());
  EXPECT_EQ(view->selection(), kNoSelection);
  EXPECT_TRUE(view->roiMode());
  EXPECT_EQ(events.count(ROIChanged), 1);
  // The selection was 100 - 76 = 24 pixels wide, and the image data now has that width.
  EXPECT_EQ(doc->getVideoDataDimension().cx, 24);
  // With a region in force its commands are offered; applying needs a selection.
  for (int id : {ids::ID_ROI_CLEAR, ids::ID_ROI_BACK, ids::ID_ROI_CENTER, ids::ID_PAN_MODE}) {
    EXPECT_TRUE(stateOf(view, id).enabled) << id;
  }
  EXPECT_FALSE(stateOf(view, ids::ID_ROI_APPLY).enabled);
  // Nothing has been taken back yet, so there is no region to go forward to; the BACK command
  // below creates one.
  EXPECT_FALSE(stateOf(view, ids::ID_ROI_FORWARD).enabled);
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_ROI_BACK, nullptr));
  EXPECT_FALSE(doc->hasROI());
  EXPECT_TRUE(view->roiMode()) << "the region commands keep the modes";
  EXPECT_TRUE(stateOf(view, ids::ID_ROI_FORWARD).enabled);
  // Panning moves a region in force, and BACK has just removed the only one.
  EXPECT_FALSE(stateOf(view, ids::ID_PAN_MODE).enabled);

  // Leaving selection mode hides the dialog.
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_ROI_MODE, nullptr));
  EXPECT_FALSE(view->roiMode());
  EXPECT_EQ(dialog.back(), (std::pair<int, bool>{ids::IDD_SELECT_ROI, false}));
}

TEST_F(View, AtZoom20AClientPixelIsFourImagePixelsInTheSelection) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  view->setZoom(20);
  view->setROIMode(true);
  // Dividing by the factor 0.2, held as a float slightly above 0.2, gives 4.99 and 54.99,
  // truncated to 4 and 54. The anchor 4 is already on the grid; the distance of 50 is raised to
  // 52, which puts the far edge at 56.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 1));      // image (4, 4)
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(11, 11));  // image (54, 54)
  EXPECT_EQ(view->selection(), (RECT{4, 4, 56, 56}));
}

TEST_F(View, RotationTurnsTheSelectionAlong) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  view->setROIMode(true);
  // Set directly rather than dragged, so that the rectangle is known exactly and the turns can be
  // checked by hand.
  view->setSelection({10, 20, 110, 60});
  EventLog events;
  struct Turn {
    int command;
    int angle;
    RECT selection;
  };
  // 640 x 480 turned right is 480 x 640: (W - B, L, W - T, R).
  const Turn turns[] = {{ids::ID_ROTATION_0 + 1, 90, {420, 10, 460, 110}},
                        {ids::ID_ROTATE_LEFT, 0, {10, 20, 110, 60}},
                        {ids::ID_ROTATION_0 + 2, 180, {530, 420, 630, 460}},
                        {ids::ID_ROTATE_RIGHT, 270, {20, 530, 60, 630}}};
  for (const Turn& t : turns) {
    ASSERT_TRUE(view->OnCmdMsg(t.command, nullptr));
    EXPECT_EQ(doc->getRotation(), t.angle);
    EXPECT_EQ(view->selection(), t.selection) << t.angle;
    EXPECT_TRUE(view->roiMode());
    for (int a = 0; a < 4; ++a) {
      // The four angle commands have consecutive ids, so ID_ROTATION_0 + a stands for a * 90
      // degrees. Exactly one of them may be checked after a turn.
      EXPECT_EQ(stateOf(view, ids::ID_ROTATION_0 + a).checked, a * 90 == t.angle);
    }
  }
  // The log was created after the selection was set, so the count is one event for each turn.
  EXPECT_EQ(events.count(ROIChanged), 4);
}

TEST_F(View, PanModeDragsTheRegionOfInterestAgainstTheMouse) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  EXPECT_FALSE(stateOf(view, ids::ID_PAN_MODE).enabled) << "needs a region in force";
  view->setROIMode(true);
  view->setSelection({100, 100, 300, 260});
  // Applying puts the region in force and makes it the first entry of the history, which is the
  // count the drag below is measured against.
  view->applySelection();
  ASSERT_TRUE(doc->hasROI());
  const RECT start = doc->getROIRect();
  ASSERT_EQ(start, (RECT{100, 100, 300, 260}));
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_PAN_MODE, nullptr));
  EXPECT_TRUE(view->panMode());
  EXPECT_FALSE(view->roiMode()) << "pan mode leaves selection mode";
  EventLog events;
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(50, 50));
  // The mouse moved by (-6, -3), so the region moves by (6, 3): the picture appears to stick to
  // the pointer.
  dragTo(view, QPoint(44, 47));
  // Each move shifts the region by the negated displacement, not yet committed.
  EXPECT_EQ(doc->getROIRect(), (RECT{106, 103, 306, 263}));
  EXPECT_EQ(doc->roiHistory().regions().size(), 1u);
  // The displacement is measured from the press at (50, 50), not from the last move: (-10, -5)
  // gives (110, 105). Panning does not round to the grid of four.
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 45));
  EXPECT_EQ(doc->getROIRect(), (RECT{110, 105, 310, 265}));
  // Only the release adds a history entry, so one BACK undoes the whole drag and not a single
  // mouse move.
  EXPECT_EQ(doc->roiHistory().regions().size(), 2u);
  // Intermediate moves fire no ROIChanged; the one event belongs to the release.
  EXPECT_EQ(events.count(ROIChanged), 1);
}

TEST_F(View, SelectionModeWithTheTriggerOnAsksAndSwitchesItOff) {
  CMarvaneDoc* doc = open(kTrigger);
  ASSERT_NE(doc, nullptr);
  // The trigger has to be on before selection mode is asked for, since that combination is what
  // brings up the question.
  ASSERT_TRUE(doc->switchTrigger(true));
  CMarvaneView* view = doc->view();
  view->setROIMode(true);  // the recorded box answers with its default, yes
  const auto log = boxes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].text.find("trigger"), std::string::npos) << log[0].text;
  EXPECT_TRUE(view->roiMode());
  EXPECT_FALSE(doc->grabber().getTrigger());
}

TEST_F(View, LiveWithoutADeviceAsksForOneAndCommandsAreDisabled) {
  // Opened without View::open, because this test needs a document that was never switched to a
  // device.
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  // The command counts as handled even though it only shows a message, so OnCmdMsg still returns
  // true.
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_LIVE, nullptr));
  const auto log = boxes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "Please open a device first.");
  for (int id : {ids::ID_ZOOM_IN, ids::ID_SNAP, ids::ID_SAVE_IMAGE, ids::ID_ROI_MODE,
                 ids::ID_PROPERTIES, ids::ID_VIEW_FULL_SCREEN}) {
    EXPECT_FALSE(stateOf(view, id).enabled) << id;
  }
  view->setZoom(200);  // without a device zoom does nothing
  EXPECT_EQ(view->zoom(), 100);
}

TEST_F(View, TheNoImageNoticeIsWhiteOnBlackAfterTheDelay) {
  CMarvaneView::setNoImageDelayMs(50);
  // Both settings come before the camera is opened, so that no frame can arrive first and make the
  // notice unnecessary.
  ASSERT_TRUE(Orbelin::Sim::setFramesStopped(kCam.displayName, true));
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  // Counts bright pixels in the top 60 rows, where the notice is expected. A threshold on the gray
  // value also accepts the softened edges of the letters.
  auto whitePixels = [view] {
    const QImage shot = view->grab().toImage();
    int n = 0;
    for (int y = 0; y < std::min(shot.height(), 60); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        n += qGray(shot.pixel(x, y)) > 160 ? 1 : 0;
      }
    }
    return n;
  };
  // Checked straight after opening, while the delay is still running: the notice must not flash up
  // at once.
  EXPECT_EQ(whitePixels(), 0);
  ASSERT_TRUE(pumpUntil([doc] { return doc->noImageWarned(); }));
  EXPECT_GT(whitePixels(), 20);
  // A point near the bottom, away from the text, shows that the background is black.
  EXPECT_EQ(view->grab().toImage().pixel(view->width() / 2, view->clientRect().height() - 10),
            qRgb(0, 0, 0));
}

TEST_F(View, LiveFramesArePaintedScaledByTheZoom) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  showNormal(view, QSize(400, 300));
  view->setZoom(400);
  view->setScrollPosition(QPoint(20, 30));
  // Frames move on: take a picture painted from one frame that stayed the latest.
  QImage shot;
  QImage painted;
  ASSERT_TRUE(pumpUntil([&] {
    // The latest frame is read before and after the grab. Equal cache keys mean the same image, so
    // the screenshot can be compared with it; if a new frame came in between, the next round tries
    // again.
    const QImage before = view->lastDisplayFrame();
    shot = view->grab().toImage();
    painted = view->lastDisplayFrame();
    return !painted.isNull() && before.cacheKey() == painted.cacheKey();
  }));
  // Client pixel (x, y) shows image pixel (20 + x / 4, 30 + y / 4).
  for (const QPoint p : {QPoint(1, 1), QPoint(101, 57), QPoint(250, 190)}) {
    // At zoom 400 an image pixel covers 4 x 4 view pixels. Client pixel (101, 57) must show image
    // pixel (20 + 25, 30 + 14) = (45, 44), which checks scroll offset and scaling together.
    EXPECT_EQ(shot.pixel(p), painted.pixel(20 + p.x() / 4, 30 + p.y() / 4))
        << p.x() << "," << p.y();
  }
}

TEST_F(View, AcquireWaitsOnATimerAndTheWindowKeepsRunning) {
  ASSERT_TRUE(Orbelin::Sim::setFramesStopped(kCam.displayName, true));
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  int handed = 0;
  CMarvaneView::setAcquireHandler([&] { ++handed; });
  CMarvaneView::setAcquireRetryMs(20);
  // Makes sure that no earlier frame is at hand; with one, OnAcquire would hand it over at once
  // instead of waiting.
  ASSERT_FALSE(doc->getCurrentImage());
  // False means that no image was handed over yet and a wait has started. The call returns instead
  // of blocking.
  EXPECT_FALSE(view->OnAcquire());
  EXPECT_TRUE(view->acquireWaiting());
  EXPECT_FALSE(stateOf(view, ids::ID_ACQUIRE).enabled) << "one wait at a time";
  // The event loop runs meanwhile.
  bool ran = false;
  // This timer can fire only if the event loop is being served, which proves that the wait does
  // not hold up the window.
  QTimer::singleShot(0, [&] { ran = true; });
  ASSERT_TRUE(pumpUntil([&] { return ran; }));
  EXPECT_TRUE(view->acquireWaiting());
  // Without a frame the wait ends after its looks, without an image handed over.
  ASSERT_TRUE(pumpUntil([view] { return !view->acquireWaiting(); }));
  EXPECT_EQ(handed, 0);

  // A frame arriving during the wait is handed over.
  EXPECT_FALSE(view->OnAcquire());
  ASSERT_TRUE(Orbelin::Sim::setFramesStopped(kCam.displayName, false));
  ASSERT_TRUE(pumpUntil([&] { return handed == 1; }));
  EXPECT_FALSE(view->acquireWaiting());
  // With an image there it goes at once.
  EXPECT_TRUE(view->OnAcquire());
  // The handler has run twice in total: once from the wait and once directly. The first wait,
  // which ran out, added nothing.
  EXPECT_EQ(handed, 2);
}

TEST_F(View, FitToWindowAndFullScreenKeepTheStoredZoom) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  showNormal(view, QSize(320, 300));
  view->setZoom(150);
  EventLog events;
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_VIEW_FIT_WINDOW, nullptr));
  EXPECT_TRUE(view->fitToWindow());
  EXPECT_EQ(view->zoom(), 150);
  // The smaller ratio wins: the width gives 50 and the height 300 / 480 = 62. The stored zoom
  // remains 150 underneath.
  EXPECT_EQ(view->displayZoom(), 50);  // 320 / 640
  EXPECT_EQ(view->videoSize(), QSize(320, 240));
  EXPECT_FALSE(view->horizontalBar()->isVisible());
  EXPECT_EQ(events.count(ZoomChanged), 1);
  EXPECT_EQ(stateOf(view, ids::ID_VIEW_FIT_WINDOW).checked, true);
  // It follows the window.
  showNormal(view, QSize(500, 150));
  // Now the height is the tighter side: 31.25, truncated to 31, against 78 for the width.
  EXPECT_EQ(view->displayZoom(), 31);  // 150 / 480
  EXPECT_EQ(view->zoom(), 150);
  // A zoom step leaves it.
  view->setZoom(100);
  EXPECT_FALSE(view->fitToWindow());

  ASSERT_TRUE(view->OnCmdMsg(ids::ID_VIEW_FULL_SCREEN, nullptr));
  ASSERT_TRUE(view->fullScreen());
  QWidget* window = view->fullScreenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isFullScreen());
  // The key goes to the separate full screen window, which handles it and ends the mode without
  // touching the stored zoom.
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(view->fullScreen());
  EXPECT_EQ(view->zoom(), 100);
}

TEST_F(View, ClosingTheLastWindowHidesTheDeviceToolBars) {
  std::vector<bool>& toolBars = toolBars_;
  CMarvaneView::setFrameHooks({nullptr, nullptr, [this](bool show) { toolBars_.push_back(show); }});
  CMarvaneDoc* first = open(kCam);
  ASSERT_NE(first, nullptr);
  // Polled because the tool bar hook is called from the event loop and not from within open.
  ASSERT_TRUE(pumpUntil([&] { return !toolBars.empty(); }));
  EXPECT_EQ(toolBars, std::vector<bool>{true});
  CMarvaneDoc* second = open(kOther);
  ASSERT_NE(second, nullptr);
  first->OnCloseDocument();
  second->view()->GetParentFrame()->setFocus();
  // One camera window is left: the tool bars stay.
  QCoreApplication::processEvents();
  // The second pass runs whatever the first one queued. This matters because the next line checks
  // that a call did not come.
  QCoreApplication::processEvents();
  EXPECT_EQ(toolBars, std::vector<bool>{true});
  EXPECT_TRUE(CChildFrame::anyCameraWindowActive());
  second->OnCloseDocument();
  // Waits for the second hook call; only now, with no camera window left, may the tool bars be
  // hidden.
  ASSERT_TRUE(pumpUntil([&] { return toolBars.size() == 2; }));
  EXPECT_EQ(toolBars, (std::vector<bool>{true, false}));
  EXPECT_FALSE(CChildFrame::anyCameraWindowActive());
}

TEST_F(View, TheContextMenuOffersMenu202WithTheCommandStates) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  view->setZoom(1600);
  QStringList texts;
  std::vector<bool> enabled;
  // Queued before the menu opens, because the menu runs its own event loop inside sendEvent. The
  // timer fires in that loop, reads the entries and closes the menu; without the close, sendEvent
  // would not return.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      // Separators have no text or state of interest and would shift the positions compared below.
      if (!a->isSeparator()) {
        texts << a->text();
        enabled.push_back(a->isEnabled());
      }
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                          view->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(view, &event);
  EXPECT_EQ(texts, (QStringList{"&Live", "S&nap", "Zoom &In", "Zoom &Out", "Acquire!"}));
  enabled.resize(4);  // "Acquire!" follows the image server's client
  // In menu order Live, Snap, Zoom In and Zoom Out. Zoom In is off because the zoom is already
  // 1600.
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));
}

}  // namespace
}  // namespace zorvi::server

namespace zorvi::server {
namespace {

TEST_F(View, ANormalFrameIsNeverLargerThanTheScaledVideoUnlessFitted) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  showNormal(view, QSize(300, 200));
  view->setZoom(30);  // 192 x 144: fits, the frame takes video + 5
  EXPECT_EQ(view->size(), QSize(197, 149));
  CMDIChildWnd* frame = view->GetParentFrame();
  // After the zoom the frame encloses exactly video plus 5, so its present size is also the
  // largest it may have.
  const QSize limit = frame->size();
  EXPECT_EQ(view->maximumFrameSize(), limit);
  frame->resize(limit + QSize(200, 100));
  // The oversized frame is corrected in a later event, not within resize itself, hence the
  // polling.
  ASSERT_TRUE(pumpUntil([&] { return frame->size() == limit; }));
  // Fitted, the video grows with the window.
  view->setFitToWindow(true);
  // An empty size stands for no limit. Keeping the limit in fitted mode would stop the video from
  // growing, since its size follows the frame.
  EXPECT_TRUE(view->maximumFrameSize().isEmpty());
  frame->resize(limit + QSize(200, 100));
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->size(), limit + QSize(200, 100));
  EXPECT_GT(view->videoSize().width(), 192);
}

TEST_F(View, ThePropertySheetFollowsItsWindowAndSharesOnePlace) {
  std::map<int, bool>& shown = shown_;
  // Both hooks work on the same map, which plays the main frame's record of visible dialogs.
  // Asking for an id that was never set gives false.
  CMarvaneView::setFrameHooks({[this](int id, bool show) { shown_[id] = show; },
                               [this](int id) { return shown_[id]; }, nullptr});
  CMarvaneDoc* first = open(kCam);
  ASSERT_NE(first, nullptr);
  CMarvaneDoc* second = open(kOther);
  ASSERT_NE(second, nullptr);
  QMdiArea* area = first->view()->GetParentFrame()->mdiArea();
  ASSERT_NE(area, nullptr);
  // The second window was opened last, so the first is activated explicitly before its sheet is
  // shown.
  area->setActiveSubWindow(first->view()->GetParentFrame());
  ASSERT_TRUE(first->view()->OnCmdMsg(ids::ID_PROPERTIES, nullptr));
  QWidget* sheet = first->view()->propertySheetWindow();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->isVisible());
  // Set in the map directly, as if the user had opened this tool dialog while the first window was
  // active.
  shown[seqids::IDD_SEQUENCE_STATUS] = true;
  const QRect place(40, 50, sheet->width(), sheet->height());
  sheet->setGeometry(place);

  // Another camera window becomes active: the first one's sheet goes, and the second
  // one shows its own sheet in the same place, and the same tool dialogs.
  area->setActiveSubWindow(second->view()->GetParentFrame());
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }));
  EXPECT_FALSE(first->activeWindow());
  EXPECT_TRUE(second->activeWindow());
  QWidget* secondSheet = second->view()->propertySheetWindow();
  ASSERT_NE(secondSheet, nullptr);
  EXPECT_TRUE(secondSheet->isVisible());
  EXPECT_EQ(secondSheet->geometry(), place);
  EXPECT_TRUE(shown[seqids::IDD_SEQUENCE_STATUS]);
  // The selection dialog depends on the mode of the active view, and the second view is not in
  // selection mode.
  EXPECT_FALSE(shown[ids::IDD_SELECT_ROI]);

  // Hidden in the second window, it stays hidden when the first comes back.
  ASSERT_TRUE(second->view()->OnCmdMsg(ids::ID_PROPERTIES, nullptr));
  EXPECT_FALSE(secondSheet->isVisible());
  first->view()->setROIMode(true);
  // Cleared so that the final check can pass only if activating the window shows the dialog again,
  // whatever setROIMode did with the hook.
  shown[ids::IDD_SELECT_ROI] = false;
  area->setActiveSubWindow(first->view()->GetParentFrame());
  ASSERT_TRUE(pumpUntil([&] { return first->activeWindow(); }));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(shown[seqids::IDD_SEQUENCE_STATUS]);
  EXPECT_TRUE(shown[ids::IDD_SELECT_ROI]) << "its view is in selection mode";
}

}  // namespace
}  // namespace zorvi::server
