// The region-of-interest dialog on the document and view of a simulated camera (the
// real application under the offscreen platform). Typing goes through key clicks into
// the fields; the apply delay is shortened and awaited through the event loop.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/app/marvane_app.h"
#include "server/camera/event_manager.h"
#include "server/controls/select_roi_dialog.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace Orbelin {
// Drives the real dialog against a live document and view. Typed keys start a delayed apply for
// their field; when it runs, the view takes the new selection, and the change comes back over the
// event bus to refresh the fields. The fixture opens the document and camera first, then creates
// the dialog and announces the document, since the dialog learns its view from that event. The
// event bus and the apply delay are global, so the fixture and the counter undo their changes to
// them. The stream operator lives in RECT's namespace so that GoogleTest can find it and print
// rectangles.
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
}  // namespace Orbelin

namespace zorvi::server {
namespace {

using Orbelin::RECT;

const DeviceIdentity kCam{L"Roi Cam", L"Roi Cam 00000301", L"Roi Cam (00000301)"};
// The view's marker for having no selection.
constexpr RECT kNone{-1, -1, -1, -1};

using test_support::pumpUntil;

/// Counts the events of one id on the program's bus.
class EventCounter : public IEventListener {
 public:
  // Registers for the one id only. The bus is given this object's address, so the counter must
  // stay where it was created.
  explicit EventCounter(int id) : id_(id) { CEventManager::instance().addListener(id, this); }
  // Unregisters before the object goes away; otherwise the bus would be left with a dangling
  // listener. Counters are locals of a test body, so this happens before the fixture's TearDown.
  ~EventCounter() override { CEventManager::instance().removeListener(AllEvents, this); }
  // A copy would not be registered itself, and its destructor would try to remove a listener that
  // was never added.
  EventCounter(const EventCounter&) = delete;
  EventCounter& operator=(const EventCounter&) = delete;
  void onEvent(int id, const EventParam* /*param*/) override { count += id == id_ ? 1 : 0; }
  int count = 0;

 private:
  int id_;
};

// Gives each test a fresh dialog attached to a 640 by 480 document in selection mode. A fatal
// failure in SetUp skips the test body, but TearDown still runs.
class SelectROIDialog : public test_support::ServerAppFixture {
 protected:
  SelectROIDialog() : ServerAppFixture(ZORVI_ROI_CAMERAS, "zorvi_select_roi_dialog_test") {}
  void SetUp() override {
    // Has to come first, because app_ is used a few lines further down.
    ServerAppFixture::SetUp();
    // A timer takes the delay in force when it starts, so this precedes any typing.
    CSelectROIDialog::setApplyDelayMs(30);
    doc_ = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    ASSERT_NE(doc_, nullptr);
    ASSERT_TRUE(doc_->switchToDevice(kCam, true, /*silent=*/false, true));
    view_ = doc_->view();
    ASSERT_NE(view_, nullptr);
    // The expected rectangles and ranges in these tests are computed for this frame size; stop
    // here if the camera delivers another.
    ASSERT_EQ(doc_->getVideoDataDimension().cx, 640);
    ASSERT_EQ(doc_->getVideoDataDimension().cy, 480);
    // The dialog is created without a document and stays disabled until activate() below announces
    // one.
    dialog_ = std::make_unique<CSelectROIDialog>(nullptr, nullptr);
    dialog_->show();
    activate(doc_);
    // Switched on so that the Escape test can see it being switched off.
    view_->setROIMode(true);
  }
  void TearDown() override {
    // The dialog works on the view, so it goes before the base class takes the application down.
    dialog_.reset();
    // The delay is static and outlives the test, so it is put back for whatever runs next in this
    // process.
    CSelectROIDialog::setApplyDelayMs(800);
    ServerAppFixture::TearDown();
  }

  // Tells listeners which document is active; null means none. The parameter lives on the stack,
  // which is enough because the dialog reacts before fire() returns, as the checks right after the
  // calls rely on.
  void activate(CMarvaneDoc* doc) {
    EventParam param;
    param.document = doc;
    CEventManager::instance().fire(ActiveDocumentChanged, &param);
  }
  /// Replaces the field's text by typing `text` key by key.
  void type(RoiField field, const QString& text) {
    QLineEdit* edit = dialog_->edit(field);
    edit->setFocus();
    // With everything selected the first key replaces the old text; otherwise "100" would be added
    // to what the field already shows.
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  /// Waits until the field's apply has run.
  bool applied(RoiField field) {
    // Runs the event loop so that the field's timer can expire. An ignored value also ends the
    // pending state, so this says that the apply ran, not that it changed anything.
    return pumpUntil([&] { return !dialog_->applyPending(field); });
  }
  // A field without a readable number gives -9999, which no test expects, so an empty field fails
  // the comparison.
  long shown(RoiField field) const { return dialog_->spin(field)->value().value_or(-9999); }

  // The document and view are borrowed and never deleted here; only the dialog belongs to the
  // fixture.
  CMarvaneDoc* doc_ = nullptr;
  CMarvaneView* view_ = nullptr;
  std::unique_ptr<CSelectROIDialog> dialog_;
};

struct TypeCase {
  const char* name;
  RECT selection;
  bool sizeLock;
  RoiField field;
  const char* text;
  // Equal to the starting selection when the typed value should be ignored; the test then expects
  // no change event.
  RECT expected;
};

// Uses WithParamInterface rather than TestWithParam, because the fixture already brings the
// GoogleTest base class and a second one would clash.
class TypedFields : public SelectROIDialog, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypedFields, TheTypedValueBecomesTheViewsSelection) {
  const TypeCase& c = GetParam();
  view_->setSizeLock(c.sizeLock);
  // Set before the counter exists, so that this change is not counted. The check below confirms
  // that showing it started no timer.
  view_->setSelection(c.selection);
  ASSERT_FALSE(dialog_->applyPending(c.field));
  EventCounter changes(ROIChanged);
  type(c.field, QString::fromLatin1(c.text));
  // Checked before the event loop runs again. It shows that typing only schedules the apply;
  // without it, the wait below would also succeed if typing had no effect.
  ASSERT_TRUE(dialog_->applyPending(c.field));
  ASSERT_TRUE(applied(c.field));
  EXPECT_EQ(view_->selection(), c.expected);
  // One apply for all the keystrokes, and none for the dialog's own update after it.
  EXPECT_EQ(changes.count, c.expected == c.selection ? 0 : 1);
  // Rewriting the fields after the apply must not count as typing, or the dialog would keep
  // applying its own output.
  for (RoiField f : {RoiField::Left, RoiField::Top, RoiField::Right, RoiField::Bottom,
                     RoiField::Width, RoiField::Height}) {
    EXPECT_FALSE(dialog_->applyPending(f));
  }
  // The fields show the new selection.
  EXPECT_EQ(shown(RoiField::Left), c.expected.left);
  EXPECT_EQ(shown(RoiField::Right), c.expected.right);
  EXPECT_EQ(shown(RoiField::Width), c.expected.right - c.expected.left);
  EXPECT_EQ(shown(RoiField::Height), c.expected.bottom - c.expected.top);
}

// In size_lock_beyond_the_image_is_shifted_back, 376 + 400 = 776 exceeds 640, so the left edge
// moves back to 240. In size_lock_moves_beyond_the_arrows_range, the arrows would stop at 100 - 24
// = 76, yet a typed 500 is taken. In width_up_to_the_image_edge, 635 grows to 636, which from 4
// ends exactly at 640. The "\b" of emptied_field arrives as a backspace on the selected text and
// clears the field.
INSTANTIATE_TEST_SUITE_P(
    Fields, TypedFields,
    ::testing::Values(
        TypeCase{
            "left_on_grid", {0, 0, 640, 480}, false, RoiField::Left, "100", {100, 0, 640, 480}},
        TypeCase{"left_moves_on_to_the_grid",
                 {0, 0, 640, 480},
                 false,
                 RoiField::Left,
                 "101",
                 {104, 0, 640, 480}},
        TypeCase{"left_down_moves_further_down",
                 {100, 0, 640, 480},
                 false,
                 RoiField::Left,
                 "98",
                 {96, 0, 640, 480}},
        TypeCase{"top", {0, 0, 640, 480}, false, RoiField::Top, "101", {0, 104, 640, 480}},
        TypeCase{"size_lock_moves_the_selection",
                 {0, 0, 320, 240},
                 true,
                 RoiField::Left,
                 "100",
                 {100, 0, 420, 240}},
        TypeCase{"size_lock_beyond_the_image_is_shifted_back",
                 {0, 0, 400, 240},
                 true,
                 RoiField::Left,
                 "376",
                 {240, 0, 640, 240}},
        // Typed values are not bound by the arrows' range.
        TypeCase{"size_lock_moves_beyond_the_arrows_range",
                 {0, 0, 100, 100},
                 true,
                 RoiField::Left,
                 "500",
                 {500, 0, 600, 100}},
        TypeCase{"right_cut_to_the_image",
                 {100, 0, 600, 480},
                 false,
                 RoiField::Right,
                 "700",
                 {100, 0, 640, 480}},
        TypeCase{"width_down", {0, 0, 100, 100}, false, RoiField::Width, "50", {0, 0, 48, 100}},
        TypeCase{"width_up", {0, 0, 100, 100}, false, RoiField::Width, "150", {0, 0, 152, 100}},
        TypeCase{"width_up_to_the_image_edge",
                 {4, 0, 100, 100},
                 false,
                 RoiField::Width,
                 "635",
                 {4, 0, 640, 100}},
        TypeCase{"right", {100, 0, 600, 480}, false, RoiField::Right, "601", {100, 0, 604, 480}},
        TypeCase{"bottom", {0, 100, 640, 300}, false, RoiField::Bottom, "203", {0, 100, 640, 200}},
        TypeCase{"height", {0, 0, 640, 480}, false, RoiField::Height, "99", {0, 0, 640, 96}},
        // Ignored values leave the selection; the next update rewrites the field.
        TypeCase{
            "width_too_small", {0, 0, 100, 100}, false, RoiField::Width, "20", {0, 0, 100, 100}},
        TypeCase{"emptied_field", {0, 0, 100, 100}, false, RoiField::Left, "\b", {0, 0, 100, 100}}),
    [](const ::testing::TestParamInfo<TypeCase>& p) { return std::string(p.param.name); });

TEST_F(SelectROIDialog, TypingIntoAFieldWithoutASelectionCreatesOne) {
  // Switched on first, so that the checks below can see the creation of a selection turn it off in
  // the view and in the check box.
  view_->setSizeLock(true);
  view_->setSelection(kNone);
  type(RoiField::Left, QStringLiteral("3"));
  ASSERT_TRUE(applied(RoiField::Left));
  EXPECT_EQ(view_->selection(), (RECT{4, 0, 640, 480}));
  EXPECT_FALSE(view_->sizeLock());
  EXPECT_FALSE(dialog_->findChild<QCheckBox*>(QStringLiteral("1080"))->isChecked());

  view_->setSelection(kNone);
  // The typed 637 is not kept: a selection created from the right edge ends one grid step inside
  // the image, at 636.
  type(RoiField::Right, QStringLiteral("637"));
  ASSERT_TRUE(applied(RoiField::Right));
  EXPECT_EQ(view_->selection(), (RECT{0, 0, 636, 480}));
}

TEST_F(SelectROIDialog, AnUpdateWhileTypingKeepsTheTypedValue) {
  CSelectROIDialog::setApplyDelayMs(60000);  // applied below, not by the clock
  view_->setSelection(RECT{40, 40, 200, 160});
  type(RoiField::Width, QStringLiteral("120"));
  ASSERT_TRUE(dialog_->applyPending(RoiField::Width));
  // The live window's refresh and another selection change arrive before the apply.
  CEventManager::instance().fire(DocumentChanged);
  view_->setSelection(RECT{40, 40, 200, 160});
  // The pending field keeps what was typed, while the other fields go on following the view.
  EXPECT_EQ(dialog_->edit(RoiField::Width)->text(), QStringLiteral("120"));
  EXPECT_EQ(shown(RoiField::Left), 40);
  // Does not shorten the timer already running with 60 seconds; only the typing below starts one
  // with the new delay.
  CSelectROIDialog::setApplyDelayMs(30);
  type(RoiField::Width, QStringLiteral("120"));  // restarts the timer with the short delay
  ASSERT_TRUE(applied(RoiField::Width));
  // The width goes from 160 to 120, already a multiple of 4, so the right edge becomes 40 + 120 =
  // 160.
  EXPECT_EQ(view_->selection(), (RECT{40, 40, 160, 160}));
}

TEST_F(SelectROIDialog, TheArrowsStepWithinTheRangeAndApplyLikeTyping) {
  view_->setSelection({0, 0, 640, 480});
  CRoiSpinField* left = dialog_->spin(RoiField::Left);
  left->setFocus();
  QTest::keyClick(left, Qt::Key_Up);
  // The arrow moves by 1 and the field shows that raw value until the apply. Then 640 - 1 = 639 is
  // off the grid, and the edge walks up to 4.
  EXPECT_EQ(shown(RoiField::Left), 1);
  ASSERT_TRUE(applied(RoiField::Left));
  EXPECT_EQ(view_->selection(), (RECT{4, 0, 640, 480}));

  // At the end of the range the arrow does nothing.
  view_->setSelection({616, 0, 640, 480});
  EXPECT_EQ(left->maximum(), 616);
  QTest::keyClick(left, Qt::Key_Up);
  EXPECT_EQ(shown(RoiField::Left), 616);
  // The value did not change at the limit, so there is nothing to apply.
  EXPECT_FALSE(dialog_->applyPending(RoiField::Left));
}

TEST_F(SelectROIDialog, TheDialogsOwnWritesStartNoTimer) {
  EventCounter changes(ROIChanged);
  view_->setSelection({8, 12, 208, 112});
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(shown(RoiField::Left), 8);
  EXPECT_EQ(shown(RoiField::Top), 12);
  EXPECT_EQ(shown(RoiField::Right), 208);
  EXPECT_EQ(shown(RoiField::Bottom), 112);
  EXPECT_EQ(shown(RoiField::Width), 200);
  EXPECT_EQ(shown(RoiField::Height), 100);
  // The spins' ranges follow the selection.
  EXPECT_EQ(dialog_->spin(RoiField::Left)->maximum(), 208 - 24);
  // The bounds keep the minimum side of 24 from the opposite edge, and the width may reach the
  // image border from the left edge at 8.
  EXPECT_EQ(dialog_->spin(RoiField::Right)->minimum(), 8 + 24);
  EXPECT_EQ(dialog_->spin(RoiField::Width)->maximum(), 640 - 8);
  // The event loop has not run since the selection was set, so the count alone could not reveal an
  // apply that is still waiting.
  for (RoiField f : {RoiField::Left, RoiField::Top, RoiField::Right, RoiField::Bottom,
                     RoiField::Width, RoiField::Height}) {
    EXPECT_FALSE(dialog_->applyPending(f));
  }
  EXPECT_EQ(changes.count, 1);
}

TEST_F(SelectROIDialog, TheDraggedRectangleIsShownWithoutTouchingTheSelection) {
  view_->setSelection({0, 0, 320, 240});
  // A drag in progress is reported by its own event, which carries the rectangle. The view's
  // selection stays as it was, so the fields and the view differ until the drag ends.
  ROITrackingParam drag;
  drag.document = doc_;
  drag.left = 10;
  drag.top = 20;
  drag.right = 110;
  drag.bottom = 220;
  CEventManager::instance().fire(ROITracking, &drag);
  EXPECT_EQ(shown(RoiField::Left), 10);
  EXPECT_EQ(shown(RoiField::Top), 20);
  EXPECT_EQ(shown(RoiField::Right), 110);
  EXPECT_EQ(shown(RoiField::Bottom), 220);
  EXPECT_EQ(shown(RoiField::Width), 100);
  EXPECT_EQ(shown(RoiField::Height), 200);
  EXPECT_FALSE(dialog_->applyPending(RoiField::Left));
  EXPECT_EQ(view_->selection(), (RECT{0, 0, 320, 240}));
}

TEST_F(SelectROIDialog, WithoutADocumentEveryControlIsDisabled) {
  // Counts the enabled buttons, check boxes and spin boxes at any depth; labels and the editors
  // inside the spin boxes are left out.
  auto enabledControls = [this] {
    int n = 0;
    for (QWidget* w : dialog_->findChildren<QWidget*>()) {
      if ((qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w)) &&
          w->isEnabled()) {
        ++n;
      }
    }
    return n;
  };
  view_->setSelection({0, 0, 320, 240});
  // Shows that the counter finds enabled controls at all, so the zero below means something.
  EXPECT_GT(enabledControls(), 0);
  activate(nullptr);
  EXPECT_EQ(enabledControls(), 0);
  EXPECT_EQ(dialog_->view(), nullptr);
  // Selection events of the former view no longer reach it.
  view_->setSelection({0, 0, 100, 100});
  EXPECT_EQ(enabledControls(), 0);
  // A dialog made before any document is active starts disabled as well.
  CSelectROIDialog fresh(nullptr, nullptr);
  // Controls are looked up by object name, which is their numeric id written as text.
  EXPECT_FALSE(fresh.findChild<QAbstractSpinBox*>(QStringLiteral("1098"))->isEnabled());
  EXPECT_FALSE(fresh.findChild<QPushButton*>(QStringLiteral("1108"))->isEnabled());

  activate(doc_);
  // The selection was set to a right edge of 100 while the dialog was detached, so showing it
  // proves that activation reads the view afresh.
  EXPECT_EQ(shown(RoiField::Right), 100);
  EXPECT_TRUE(dialog_->spin(RoiField::Left)->isEnabled());
}

TEST_F(SelectROIDialog, TheButtonsAndTheSizeLockActOnTheView) {
  auto button = [this](int id) { return dialog_->findChild<QPushButton*>(QString::number(id)); };
  view_->setSelection(kNone);
  EXPECT_FALSE(button(roi_ids::kApply)->isEnabled());
  EXPECT_FALSE(button(roi_ids::kCentre)->isEnabled());
  EXPECT_FALSE(button(roi_ids::kBack)->isEnabled());
  EXPECT_FALSE(button(roi_ids::kClear)->isEnabled());
  // A selection alone enables apply and centre; clear stays off until the document has a region.
  view_->setSelection({100, 100, 300, 260});
  EXPECT_TRUE(button(roi_ids::kApply)->isEnabled());
  EXPECT_TRUE(button(roi_ids::kCentre)->isEnabled());
  EXPECT_FALSE(button(roi_ids::kClear)->isEnabled());

  auto* lock = dialog_->findChild<QCheckBox*>(QStringLiteral("1080"));
  ASSERT_NE(lock, nullptr);
  // A check box reacts only on its indicator and label, so the click goes near the left edge
  // instead of the widget's centre, which may lie beyond the label.
  QTest::mouseClick(lock, Qt::LeftButton, {}, QPoint(6, lock->height() / 2));
  EXPECT_TRUE(view_->sizeLock());
  QTest::mouseClick(lock, Qt::LeftButton, {}, QPoint(6, lock->height() / 2));
  EXPECT_FALSE(view_->sizeLock());

  QTest::mouseClick(button(roi_ids::kApply), Qt::LeftButton);
  // Polled through the event loop, so the test does not depend on the region being in place as
  // soon as the click returns.
  ASSERT_TRUE(pumpUntil([this] { return doc_->hasROI(); }));
  // The wait matters for the click below: a disabled button ignores clicks, and the region would
  // never be cleared.
  ASSERT_TRUE(pumpUntil([&] { return button(roi_ids::kClear)->isEnabled(); }));
  EXPECT_TRUE(button(roi_ids::kBack)->isEnabled());
  QTest::mouseClick(button(roi_ids::kClear), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([this] { return !doc_->hasROI(); }));
}

TEST_F(SelectROIDialog, EnterDoesNothingAndEscapeLeavesSelectionMode) {
  view_->setSelection({0, 0, 320, 240});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  // A QDialog normally lets Enter press its default button. Here neither Return on the dialog nor
  // the keypad's Enter in a field may close it or change the selection.
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  QTest::keyClick(dialog_->edit(RoiField::Left), Qt::Key_Enter);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(view_->roiMode());
  EXPECT_EQ(view_->selection(), (RECT{0, 0, 320, 240}));

  // Escape rejects the dialog and also takes the view out of the selection mode that SetUp
  // switched on.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_FALSE(view_->roiMode());
}

}  // namespace
}  // namespace zorvi::server
