// The event bus: registration rules, delivery order and records, removal during
// delivery, and the default listener that follows the active document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/camera/event_manager.h"

namespace zorvi::server {
namespace {

// Sends events through the bus to recording listeners and compares the log they leave with the
// expected one. Each test has its own CEventManager, and its Recorders append to one shared
// vector, so the order of entries is the order of delivery across listeners. The documents are
// invented addresses that must not be dereferenced. The later tests feed ids to Control, whose
// counters and registrations show how the default listener takes up and drops other events as the
// active document changes.
CDocument* fakeDocument(int n) {
  // Listeners only store and compare the pointer.
  return reinterpret_cast<CDocument*>(static_cast<std::uintptr_t>(0x1000 * n));
}

struct Call {
  std::string who;
  int id;
  int flag;
  CDocument* document;
};

// The log is held by reference and must outlive the recorder; several recorders write to the same
// one. The optional action lets a test change or use the bus from inside a delivery.
class Recorder : public IEventListener {
 public:
  Recorder(std::string name, std::vector<Call>& log) : name_(std::move(name)), log_(log) {}
  void onEvent(int id, const EventParam* param) override {
    // There is no null check: the bus has to supply a record even when the event was fired without
    // one.
    log_.push_back({name_, id, param->flag, param->document});
    // The entry is written first, so whatever a nested fire logs comes after it.
    if (action) {
      action();
    }
  }
  std::function<void()> action;

 private:
  std::string name_;
  std::vector<Call>& log_;
};

std::vector<std::string> names(const std::vector<Call>& log) {
  std::vector<std::string> out;
  for (const Call& c : log) {
    out.push_back(c.who);
  }
  return out;
}

TEST(EventManager, DeliversOncePerListenerInRegistrationOrder) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log), c("c", log);
  events.addListener(DocumentChanged, &b);
  events.addListener(DocumentChanged, &a);
  events.addListener(DocumentChanged, &b);  // already there
  events.addListener(ZoomChanged, &c);
  events.fire(DocumentChanged);
  // b was registered first and leads; registering it again neither moves nor repeats it. c is
  // missing because it listens to another id.
  EXPECT_EQ(names(log), (std::vector<std::string>{"b", "a"}));
}

TEST(EventManager, PassesTheRecordOrAZeroRecord) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log);
  events.addListener(DocumentChanged, &a);
  EventParam switched;
  switched.flag = 1;
  switched.document = fakeDocument(1);
  events.fire(DocumentChanged, &switched);
  events.fire(DocumentChanged);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].flag, 1);
  EXPECT_EQ(log[0].document, fakeDocument(1));
  EXPECT_EQ(log[1].flag, 0);
  EXPECT_EQ(log[1].document, nullptr);
}

TEST(EventManager, ZeroRecordOfTheTrackingEventHasAZeroRectangle) {
  CEventManager events;
  struct Tracker : IEventListener {
    ROITrackingParam seen{};
    void onEvent(int, const EventParam* param) override {
      // The cast is valid only if the bus's zero record for this event is a full ROITrackingParam;
      // a plain EventParam would be read past its end.
      seen = *static_cast<const ROITrackingParam*>(param);
    }
  } tracker;
  // Starting from 7 makes the zeros below evidence that a record was really delivered.
  tracker.seen.left = tracker.seen.right = 7;
  events.addListener(ROITracking, &tracker);
  events.fire(ROITracking);
  EXPECT_EQ(tracker.seen.left, 0);
  EXPECT_EQ(tracker.seen.top, 0);
  EXPECT_EQ(tracker.seen.right, 0);
  EXPECT_EQ(tracker.seen.bottom, 0);

  ROITrackingParam drag;
  drag.left = 10;
  drag.top = 20;
  drag.right = 110;
  drag.bottom = 220;
  events.fire(ROITracking, &drag);
  EXPECT_EQ(tracker.seen.right, 110);
  EXPECT_EQ(tracker.seen.bottom, 220);
}

TEST(EventManager, RemovesByIdOrFromEveryIdWithAllEvents) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log);
  for (int id : {DocumentChanged, ActiveDocumentChanged, StatusTick}) {
    events.addListener(id, &a);
    events.addListener(id, &b);
  }
  events.removeListener(DocumentChanged, &a);
  events.removeListener(ZoomChanged, &b);  // never registered there: harmless
  events.fire(DocumentChanged);
  EXPECT_EQ(names(log), (std::vector<std::string>{"b"}));
  // Removal from one id leaves the listener's other registrations in place.
  EXPECT_TRUE(events.isRegistered(StatusTick, &a));

  // Here AllEvents acts as a wildcard: a single call takes the listener off each id it was
  // registered for.
  events.removeListener(AllEvents, &a);
  log.clear();
  for (int id : {DocumentChanged, ActiveDocumentChanged, StatusTick}) {
    events.fire(id);
  }
  EXPECT_EQ(names(log), (std::vector<std::string>{"b", "b", "b"}));
  EXPECT_FALSE(events.isRegistered(AllEvents, &a));
}

TEST(EventManager, FiringWithoutListenersOrForUnusedIdsIsHarmless) {
  CEventManager events;
  events.fire(SequenceProgress);
  events.fire(12345);
  std::vector<Call> log;
  Recorder a("a", log);
  // Ids are not limited to the named events: a number first seen at registration is delivered like
  // the others.
  events.addListener(4711, &a);
  events.fire(4711);
  EXPECT_EQ(log.size(), 1u);
}

TEST(EventManager, SendEventReachesAnUnregisteredListener) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log);
  events.addListener(ActiveDocumentChanged, &b);
  EventParam param;
  param.document = fakeDocument(2);
  // b is registered for this very id but gets nothing, since sendEvent addresses one listener and
  // bypasses the registrations.
  events.sendEvent(&a, ActiveDocumentChanged, &param);
  events.sendEvent(&a, DocumentChanged);
  ASSERT_EQ(names(log), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(log[0].document, fakeDocument(2));
  EXPECT_EQ(log[1].document, nullptr);
}

TEST(EventManager, ListenerRemovingItselfDuringDeliveryIsNotCalledAgain) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log), c("c", log);
  // The list changes while it is being walked. b and c must still be reached in the same round,
  // which gives a, b, c and then b, c.
  a.action = [&] { events.removeListener(DocumentChanged, &a); };
  for (Recorder* r : {&a, &b, &c}) {
    events.addListener(DocumentChanged, r);
  }
  events.fire(DocumentChanged);
  events.fire(DocumentChanged);
  EXPECT_EQ(names(log), (std::vector<std::string>{"a", "b", "c", "b", "c"}));
}

TEST(EventManager, ListenerRemovedByAnEarlierOneIsSkippedAndOneAddedWaits) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log), c("c", log), late("late", log);
  // When a runs, b is still waiting for its turn. It must be skipped, because a removed listener
  // may already be gone, while the newly added one is first called by the next fire.
  a.action = [&] {
    events.removeListener(AllEvents, &b);
    events.addListener(DocumentChanged, &late);
  };
  for (Recorder* r : {&a, &b, &c}) {
    events.addListener(DocumentChanged, r);
  }
  events.fire(DocumentChanged);
  EXPECT_EQ(names(log), (std::vector<std::string>{"a", "c"}));
  log.clear();
  // Without this the second fire would repeat the removal and the registration.
  a.action = nullptr;
  events.fire(DocumentChanged);
  EXPECT_EQ(names(log), (std::vector<std::string>{"a", "c", "late"}));
}

TEST(EventManager, ListenerMayFireAnotherEventFromOnEvent) {
  CEventManager events;
  std::vector<Call> log;
  Recorder a("a", log), b("b", log);
  // Starts a second delivery while the first is still running; both must complete.
  a.action = [&] { events.fire(ZoomChanged); };
  events.addListener(DocumentChanged, &a);
  events.addListener(ZoomChanged, &b);
  events.fire(DocumentChanged);
  EXPECT_EQ(names(log), (std::vector<std::string>{"a", "b"}));
}

// ---- CDefaultEventListener -------------------------------------------------------------

class Control : public CDefaultEventListener {
 public:
  Control(bool tick, CEventManager& events) : CDefaultEventListener(tick, &events) {}
  void update() override {
    ++updates;
    // Keeps what activeDocument() returned at the moment of the update, so a test can tell whether
    // the document was stored beforehand.
    documentsSeen.push_back(activeDocument());
  }
  void tick() override { ++ticks; }
  int updates = 0;
  int ticks = 0;
  std::vector<CDocument*> documentsSeen;
};

// One event handed to the listener through the bus: the id and, for event 2, which
// fake document becomes active (0 = none).
struct Step {
  int id;
  int document;
};

// The counts are totals after the last step and the two flags are the registrations left at the
// end. In the steps, id 2 changes the active document, 1 leads to an update and 7 to a tick.
struct FollowCase {
  const char* name;
  bool tickOption;
  std::vector<Step> steps;
  int updates;
  int ticks;
  bool hearsDocumentChanged;
  bool hearsStatusTick;
};

class DefaultListenerFollows : public ::testing::TestWithParam<FollowCase> {};

TEST_P(DefaultListenerFollows, TheActiveDocument) {
  const FollowCase& c = GetParam();
  CEventManager events;
  Control control(c.tickOption, events);
  // A new listener waits for the active document only; the other registrations follow from that
  // event.
  EXPECT_TRUE(events.isRegistered(ActiveDocumentChanged, &control));
  EXPECT_FALSE(events.isRegistered(DocumentChanged, &control));
  EXPECT_EQ(control.activeDocument(), nullptr);
  for (const Step& s : c.steps) {
    EventParam param;
    param.document = s.document != 0 ? fakeDocument(s.document) : nullptr;
    // Other ids are fired without a record, so the listener gets the bus's zero record with them.
    events.fire(s.id, s.id == ActiveDocumentChanged ? &param : nullptr);
  }
  EXPECT_EQ(control.updates, c.updates);
  EXPECT_EQ(control.ticks, c.ticks);
  EXPECT_EQ(events.isRegistered(DocumentChanged, &control), c.hearsDocumentChanged);
  EXPECT_EQ(events.isRegistered(StatusTick, &control), c.hearsStatusTick);
}

// In NoDocumentStopsChangesButUpdatesOnce, activating document 1 gives update 1, activating none
// gives update 2 and ends the DocumentChanged registration, and the two changes after it go
// unheard. In the tick case the first 7 comes too early; the activation starts the ticks even
// though it brings no document, so two are counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultListenerFollows,
    ::testing::Values(
        FollowCase{"NothingBeforeADocument", false, {{1, 0}, {7, 0}, {4, 0}}, 0, 0, false, false},
        FollowCase{
            "DocumentActiveHearsChanges", false, {{2, 1}, {1, 0}, {1, 0}}, 3, 0, true, false},
        FollowCase{"NoDocumentStopsChangesButUpdatesOnce",
                   false,
                   {{2, 1}, {2, 0}, {1, 0}, {1, 0}},
                   2,
                   0,
                   false,
                   false},
        FollowCase{
            "AnotherDocumentKeepsListening", false, {{2, 1}, {2, 2}, {1, 0}}, 3, 0, true, false},
        FollowCase{"TickOptionHearsTicksFromTheFirstActivation",
                   true,
                   {{7, 0}, {2, 0}, {7, 0}, {7, 0}},
                   1,
                   2,
                   false,
                   true},
        FollowCase{"WithoutTickOptionNoTicks", false, {{2, 1}, {7, 0}}, 1, 0, true, false},
        FollowCase{"OtherIdsAreIgnored",
                   false,
                   {{2, 1}, {4, 0}, {6, 0}, {8, 0}, {9, 0}},
                   1,
                   0,
                   true,
                   false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DefaultListener, StoresTheDocumentBeforeItUpdates) {
  CEventManager events;
  Control control(false, events);
  EventParam param;
  param.document = fakeDocument(3);
  events.fire(ActiveDocumentChanged, &param);
  events.fire(ActiveDocumentChanged);  // zero record: no document
  // Had the update run before the store, the first entry would be null and the second document 3.
  EXPECT_EQ(control.documentsSeen, (std::vector<CDocument*>{fakeDocument(3), nullptr}));
}

// The bus outlives the control here. The activation has added registrations the constructor did
// not make, and a pointer left under one of them would be called after the control's end.
TEST(DefaultListener, DestructionDetachesFromEveryIdIncludingIndirectOnes) {
  CEventManager events;
  std::vector<Call> log;
  Recorder other("other", log);
  events.addListener(DocumentChanged, &other);
  {
    Control control(true, events);
    EventParam param;
    param.document = fakeDocument(1);
    events.fire(ActiveDocumentChanged, &param);
    ASSERT_TRUE(events.isRegistered(DocumentChanged, &control));
    ASSERT_TRUE(events.isRegistered(StatusTick, &control));
  }
  // Nothing of the destroyed control is left to be called.
  events.fire(DocumentChanged);
  events.fire(ActiveDocumentChanged);
  events.fire(StatusTick);
  EXPECT_EQ(names(log), (std::vector<std::string>{"other"}));
}

TEST(DefaultListener, DocumentHandedBySendEventIsFollowed) {
  // The device settings dialog hands its lists their document this way.
  CEventManager events;
  Control control(false, events);
  EventParam param;
  param.document = fakeDocument(4);
  events.sendEvent(&control, ActiveDocumentChanged, &param);
  EXPECT_EQ(control.activeDocument(), fakeDocument(4));
  events.fire(DocumentChanged);
  // One update comes from the activation and one from the change, so an event sent directly also
  // registers the listener for DocumentChanged.
  EXPECT_EQ(control.updates, 2);
}

}  // namespace
}  // namespace zorvi::server
