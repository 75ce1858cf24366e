// The entry's steps, the dispatch tables and the session states.
#include "twain_source/session.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "server_link/protocol.h"

namespace zorvi::twain {
namespace {

namespace gm = zorvi::platform;

// Stands in for everything the session asks of its surroundings, so no thread, registry or window
// is involved. vendor and threadStarts are set by a test to steer the session; the other fields
// record what the session did.
class FakeEnvironment : public SessionEnvironment {
 public:
  // Empty by default, which the session treats as a missing value: an open then records one write
  // of 0, as the VendorMissing row shows.
  std::optional<std::uint32_t> vendor;
  // Writes are only recorded. vendor keeps its value, so a later read does not see them.
  std::vector<std::uint32_t> vendorWrites;
  bool threadStarts = true;
  // Counts successful starts; a refused one leaves it alone.
  int started = 0;
  std::vector<bool> stops;  // the cancel flag of each stop while a thread ran
  bool running = false;
  std::vector<std::string> boxes;
  std::vector<std::string> lines;

  std::optional<std::uint32_t> readVendor() override { return vendor; }
  void writeVendor(std::uint32_t value) override { vendorWrites.push_back(value); }
  bool startClient(TW_HANDLE) override {
    if (!threadStarts)
      return false;
    ++started;
    running = true;
    return true;
  }
  // A stop with no thread running leaves no trace, so stops holds one entry for each started
  // thread that was ended, however often the session calls this.
  void stopClient(bool cancel) override {
    if (!running)
      return;
    running = false;
    stops.push_back(cancel);
  }
  void messageBox(std::string_view text, std::string_view caption, std::uint32_t) override {
    // The caption comes first, so a box reads like "TWAIN: Image Server is busy!". The flags are
    // not recorded.
    boxes.push_back(std::string(caption) + ": " + std::string(text));
  }
  void debug(std::string_view line) override { lines.emplace_back(line); }
};

// The protocol defaults to 1.9; tests of older hosts pass 1, 5.
TW_IDENTITY appIdentity(TW_UINT32 id, const char* manufacturer = "Test Maker", TW_UINT16 major = 1,
                        TW_UINT16 minor = 9) {
  TW_IDENTITY app{};
  app.Id = id;
  app.ProtocolMajor = major;
  app.ProtocolMinor = minor;
  // The struct starts out zeroed and the last byte is left alone, so a name longer than the field
  // is cut but still terminated.
  std::strncpy(app.Manufacturer, manufacturer, sizeof app.Manufacturer - 1);
  std::strncpy(app.ProductName, "Test Host", sizeof app.ProductName - 1);
  return app;
}

/// An 8-bit 4 x 2 bitmap as the client thread offers it.
gm::GlobalHandle smallBitmap(std::uint16_t bits = 8) {
  const std::uint32_t row = static_cast<std::uint32_t>(link::bitmapRowLength(4, bits));
  // Header, then a palette of 256 entries of 4 bytes for 8-bit images only, then two rows. With
  // 4-byte rows the 8-bit bitmap takes 40 + 1024 + 8 = 1072 bytes.
  const std::size_t size = 40 + (bits == 8 ? 1024 : 0) + row * 2;
  gm::GlobalHandle h = gm::globalAlloc(size);
  BitmapInfoHeader header{
      40, 4, 2, 1, bits, 0, row * 2, 0, 0, bits == 8 ? 256u : 0u, bits == 8 ? 256u : 0u};
  // Only the header is filled in. Palette and pixels stay as allocated, so a test must not depend
  // on their contents. Both resolution fields are 0, for which ImageInfoDescribesTheBitmap expects
  // a reported 1.
  std::memcpy(gm::globalLock(h), &header, sizeof header);
  gm::globalUnlock(h);
  return h;
}

// Drives a Session through its entry the way a host does, with a fresh environment, session and
// application for each test. env is declared before session, so it is built first and outlives the
// session that refers to it.
class SessionTest : public testing::Test {
 protected:
  TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return session.entry(&app, dg, dat, msg, data);
  }
  // Reading the condition code also resets it to success, so call this once, straight after the
  // triplet under test. The 0xffff filling exposes a field that the session failed to write.
  TW_UINT16 status() {
    TW_STATUS s{0xffff, 0xffff};
    EXPECT_EQ(call(DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
    // The plus passes a temporary value to the macro, which takes its arguments by reference; a
    // reference cannot bind to a field of a packed struct.
    EXPECT_EQ(+s.Reserved, 0);
    return s.ConditionCode;
  }
  TW_UINT16 open() {
    TW_IDENTITY given = initialSourceIdentity();
    // 77 plays the number a source manager would assign. OpenTakesTheManagersIdentity checks that
    // the session keeps it.
    given.Id = 77;
    return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &given);
  }
  TW_UINT16 enable(TW_BOOL showUi = TW_TRUE) {
    // The window handle is a dummy that FakeEnvironment::startClient ignores.
    TW_USERINTERFACE ui{showUi, TW_FALSE, reinterpret_cast<TW_HANDLE>(0x1234)};
    return call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  /// Brings the session to `state` the way a host and the client thread do.
  void reach(int state) {
    // State numbers rise from 300 to 700, so these comparisons run each earlier step as well:
    // reach(600) opens, enables and then offers an image. A failed ASSERT leaves reach only, and
    // the calling test carries on.
    if (state >= StateOpen) {
      ASSERT_EQ(open(), TWRC_SUCCESS);
    }
    if (state >= StateEnabled) {
      ASSERT_EQ(enable(), TWRC_SUCCESS);
    }
    if (state >= StateXferReady) {
      // The image is offered before the state changes, because a host may fetch it as soon as the
      // session is ready. The test does not free this handle after offering it.
      session.image().offer(smallBitmap());
      session.markTransferReady();
    }
    if (state >= StateTransferring) {
      TW_HANDLE bitmap = nullptr;
      ASSERT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_XFERDONE);
      // A finished native transfer makes the bitmap the host's, so it is freed here. The session
      // has no image left afterwards, which ImageInfoAfterNativeTransferFails relies on.
      gm::globalFree(bitmap);
    }
    ASSERT_EQ(session.state(), state);
  }

  FakeEnvironment env;
  Session session{env};
  TW_IDENTITY app = appIdentity(5);
};

// ---- One triplet in one state, as a table -------------------------------------------------

struct TripletCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Given as a plain number: 300 loaded, 400 open, 500 enabled, 600 transfer ready, 700
  // transferring.
  int state;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  TW_UINT16 rc;
  TW_UINT16 cc;  // condition code afterwards
  int stateAfter;
};
// gtest finds this by the argument's type and prints the row's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const TripletCase& c, std::ostream* os) {
  *os << c.name;
}

class Triplets : public SessionTest, public testing::WithParamInterface<TripletCase> {};

TEST_P(Triplets, ReturnConditionAndState) {
  const TripletCase c = GetParam();
  reach(c.state);
  // One zeroed buffer serves as the argument for every row, whatever struct its triplet expects.
  // The alignment suits structs that contain handles.
  alignas(8) std::uint8_t data[256] = {};
  if (c.dat == DAT_USERINTERFACE) {
    auto* ui = reinterpret_cast<TW_USERINTERFACE*>(data);
    // With ShowUI left at 0, an accepted enable would answer TWRC_CHECKSTATUS instead of success.
    ui->ShowUI = TW_TRUE;
  }
  if (c.dat == DAT_IDENTITY && c.msg == MSG_OPENDS) {
    TW_IDENTITY id = initialSourceIdentity();
    std::memcpy(data, &id, sizeof id);
  }
  const TW_UINT16 rc = call(c.dg, c.dat, c.msg, data);
  // In the NativeReady row the buffer now holds a bitmap that belongs to the host. It is freed
  // before the checks so that a failing one does not leak it.
  if (c.dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE) {
    TW_HANDLE bitmap = nullptr;
    std::memcpy(&bitmap, data, sizeof bitmap);
    gm::globalFree(bitmap);
  }
  EXPECT_EQ(rc, c.rc);
  // This must be the first triplet sent after the one under test, since another call could replace
  // or clear the condition code.
  EXPECT_EQ(status(), c.cc);
  EXPECT_EQ(session.state(), c.stateAfter);
}

constexpr TW_UINT32 C = DG_CONTROL;
constexpr TW_UINT32 I = DG_IMAGE;

// Each row gives the state, the triplet, the return code, the condition code and the state
// afterwards. EndXferTransferring, for example, starts at 700, succeeds and ends at 600, while
// ResetReady goes from 600 back to 500 and a disable leads to 400 from both 600 and 700. Rows with
// a bad message in a wrong state fix the order of the checks: TWCC_SEQERROR means the state was
// looked at first, TWCC_BADPROTOCOL the message.
INSTANTIATE_TEST_SUITE_P(
    Table, Triplets,
    testing::Values(TripletCase{"OpenTwice", 400, C, DAT_IDENTITY, MSG_OPENDS, TWRC_FAILURE,
                                TWCC_SEQERROR, 400},
                    TripletCase{"CloseUnopened", 300, C, DAT_IDENTITY, MSG_CLOSEDS, TWRC_FAILURE,
                                TWCC_SEQERROR, 300},
                    TripletCase{"CloseEnabled", 500, C, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS,
                                TWCC_SUCCESS, 300},
                    TripletCase{"IdentityUnknownMsg", 300, C, DAT_IDENTITY, MSG_SET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 300},
                    TripletCase{"EnableUnopened", 300, C, DAT_USERINTERFACE, MSG_ENABLEDS,
                                TWRC_FAILURE, TWCC_SEQERROR, 300},
                    TripletCase{"EnableTwice", 500, C, DAT_USERINTERFACE, MSG_ENABLEDS,
                                TWRC_FAILURE, TWCC_SEQERROR, 500},
                    TripletCase{"EnableUiOnly", 400, C, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY,
                                TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
                    TripletCase{"UiOnlyBeforeOpen", 300, C, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY,
                                TWRC_FAILURE, TWCC_BADPROTOCOL, 300},
                    TripletCase{"DisableOpen", 400, C, DAT_USERINTERFACE, MSG_DISABLEDS,
                                TWRC_FAILURE, TWCC_SEQERROR, 400},
                    TripletCase{"DisableReady", 600, C, DAT_USERINTERFACE, MSG_DISABLEDS,
                                TWRC_SUCCESS, TWCC_SUCCESS, 400},
                    TripletCase{"DisableTransferring", 700, C, DAT_USERINTERFACE, MSG_DISABLEDS,
                                TWRC_SUCCESS, TWCC_SUCCESS, 400},
                    TripletCase{"PendingGetLoaded", 300, C, DAT_PENDINGXFERS, MSG_GET, TWRC_FAILURE,
                                TWCC_SEQERROR, 300},
                    TripletCase{"PendingGetOpen", 400, C, DAT_PENDINGXFERS, MSG_GET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 400},
                    TripletCase{"EndXferEnabled", 500, C, DAT_PENDINGXFERS, MSG_ENDXFER,
                                TWRC_FAILURE, TWCC_SEQERROR, 500},
                    TripletCase{"EndXferReady", 600, C, DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_SUCCESS,
                                TWCC_SUCCESS, 600},
                    TripletCase{"EndXferTransferring", 700, C, DAT_PENDINGXFERS, MSG_ENDXFER,
                                TWRC_SUCCESS, TWCC_SUCCESS, 600},
                    TripletCase{"ResetReady", 600, C, DAT_PENDINGXFERS, MSG_RESET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 500},
                    TripletCase{"ResetTransferring", 700, C, DAT_PENDINGXFERS, MSG_RESET,
                                TWRC_FAILURE, TWCC_SEQERROR, 700},
                    TripletCase{"PendingSet", 600, C, DAT_PENDINGXFERS, MSG_SET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 600},
                    TripletCase{"SetupMemLoaded", 300, C, DAT_SETUPMEMXFER, MSG_GET, TWRC_FAILURE,
                                TWCC_SEQERROR, 300},
                    TripletCase{"SetupMemTransferring", 700, C, DAT_SETUPMEMXFER, MSG_GET,
                                TWRC_FAILURE, TWCC_SEQERROR, 700},
                    // the state is checked before the message here
                    TripletCase{"SetupMemBadMsgLoaded", 300, C, DAT_SETUPMEMXFER, MSG_SET,
                                TWRC_FAILURE, TWCC_SEQERROR, 300},
                    TripletCase{"SetupMemBadMsg", 500, C, DAT_SETUPMEMXFER, MSG_SET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 500},
                    TripletCase{"XferGroupSet", 400, C, DAT_XFERGROUP, MSG_SET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 400},
                    TripletCase{"XferGroupGetFirst", 400, C, DAT_XFERGROUP, MSG_GETFIRST,
                                TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
                    TripletCase{"XferGroupLoaded", 300, C, DAT_XFERGROUP, MSG_GET, TWRC_FAILURE,
                                TWCC_SEQERROR, 300},
                    TripletCase{"UnknownControlDat", 400, C, 0x0077, MSG_GET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 400},
                    TripletCase{"AudioGroup", 400, DG_AUDIO, DAT_NULL, MSG_GET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 400},
                    TripletCase{"UnknownImageDat", 400, I, DAT_IMAGEFILEXFER, MSG_GET, TWRC_FAILURE,
                                TWCC_BADPROTOCOL, 400},
                    TripletCase{"ImageInfoEnabled", 500, I, DAT_IMAGEINFO, MSG_GET, TWRC_FAILURE,
                                TWCC_SEQERROR, 500},
                    TripletCase{"ImageInfoBadMsgEnabled", 500, I, DAT_IMAGEINFO, MSG_SET,
                                TWRC_FAILURE, TWCC_SEQERROR, 500},
                    TripletCase{"ImageInfoReady", 600, I, DAT_IMAGEINFO, MSG_GET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 600},
                    TripletCase{"LayoutAnyState", 300, I, DAT_IMAGELAYOUT, MSG_GET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 300},
                    TripletCase{"LayoutSet", 400, I, DAT_IMAGELAYOUT, MSG_SET, TWRC_SUCCESS,
                                TWCC_SUCCESS, 400},
                    TripletCase{"LayoutGetFirst", 400, I, DAT_IMAGELAYOUT, MSG_GETFIRST,
                                TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
                    // the message is checked before the state here
                    TripletCase{"MemXferBadMsgEnabled", 500, I, DAT_IMAGEMEMXFER, MSG_SET,
                                TWRC_FAILURE, TWCC_BADPROTOCOL, 500},
                    TripletCase{"MemXferEnabled", 500, I, DAT_IMAGEMEMXFER, MSG_GET, TWRC_FAILURE,
                                TWCC_SEQERROR, 500},
                    TripletCase{"NativeBadMsgEnabled", 500, I, DAT_IMAGENATIVEXFER, MSG_SET,
                                TWRC_FAILURE, TWCC_SEQERROR, 500},
                    TripletCase{"NativeReady", 600, I, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_XFERDONE,
                                TWCC_SUCCESS, 700},
                    TripletCase{"NativeTransferring", 700, I, DAT_IMAGENATIVEXFER, MSG_GET,
                                TWRC_FAILURE, TWCC_SEQERROR, 700}),
    [](const testing::TestParamInfo<TripletCase>& test) { return test.param.name; });

// ---- The entry's first steps -------------------------------------------------------------------

TEST_F(SessionTest, ForeignApplicationChangesNothing) {
  reach(StateOpen);
  TW_PENDINGXFERS pending{};
  // Fails on purpose, to leave TWCC_SEQERROR behind for application 5. The last check looks for it
  // after application 6 has been turned away.
  ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
  TW_IDENTITY other = appIdentity(6);
  TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, nullptr};
  EXPECT_EQ(session.entry(&other, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  TW_STATUS s{};
  // Even a status request is refused here. If it were served, it would clear the code that the
  // owner has yet to read.
  EXPECT_EQ(session.entry(&other, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_FAILURE);
  EXPECT_EQ(session.state(), StateOpen);
  EXPECT_EQ(status(), TWCC_SEQERROR);  // the recorded application's code is untouched
}

struct EventCase {
  int state;
  TW_UINT32 dg;
  TW_UINT16 dat;
};
// Names the row in failure messages, since these cases have no name of their own.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << "state " << c.state << " DG " << c.dg << " DAT " << c.dat;
}

class ProcessEvent : public SessionTest, public testing::WithParamInterface<EventCase> {};

// The message alone decides: MSG_PROCESSEVENT gets TWRC_NOTDSEVENT in each tested state and for
// each group and data type, so the host goes on to dispatch the event itself.
TEST_P(ProcessEvent, IsNeverOurs) {
  reach(GetParam().state);
  // The message field starts as 0x1234, so finding MSG_NULL afterwards proves that the session
  // wrote it.
  TW_EVENT event{nullptr, 0x1234};
  EXPECT_EQ(call(GetParam().dg, GetParam().dat, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(+event.TWMessage, MSG_NULL);
}

// The third row uses a pair that succeeds with MSG_GET in the same state, and the last one a group
// and data type that no other test here uses. Both show that the event answer comes before normal
// dispatch.
INSTANTIATE_TEST_SUITE_P(AnyTriplet, ProcessEvent,
                         testing::Values(EventCase{300, DG_CONTROL, DAT_EVENT},
                                         EventCase{500, DG_CONTROL, DAT_EVENT},
                                         EventCase{600, DG_IMAGE, DAT_IMAGEINFO},
                                         EventCase{400, 0x80, 0x4444}));

// Asking for the transfer group before the source is open is a simple way to fail. The first
// status call returns that code and clears it, so the second reports success.
TEST_F(SessionTest, StatusReportsAFailureOnce) {
  TW_UINT32 group = 0;
  ASSERT_EQ(call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_SEQERROR);
  EXPECT_EQ(status(), TWCC_SUCCESS);
}

// The failure is left unread on purpose. The layout request that follows must clear it, or a host
// would take the old code for the result of its latest call.
TEST_F(SessionTest, ImageTripletsClearTheConditionCode) {
  TW_UINT32 group = 0;
  ASSERT_EQ(call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_FAILURE);
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(status(), TWCC_SUCCESS);
  // Without an image the layout still numbers document, page and frame from 1, and its frame has
  // no width.
  EXPECT_EQ(+layout.DocumentNumber, 1u);
  EXPECT_EQ(+layout.PageNumber, 1u);
  EXPECT_EQ(+layout.FrameNumber, 1u);
  EXPECT_EQ(+layout.Frame.Right.Whole, 0);
}

TEST_F(SessionTest, IdentityBeforeOpen) {
  TW_IDENTITY id{};
  // 99 must be overwritten: until an open supplies a number, the source reports 0.
  id.Id = 99;
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(+id.Id, 0u);
  EXPECT_EQ(+id.Version.MajorNum, 2);
  EXPECT_EQ(+id.Version.MinorNum, 2);
  EXPECT_EQ(+id.Version.Language, TWLG_USA);
  EXPECT_EQ(+id.Version.Country, TWCY_USA);
  EXPECT_STREQ(id.Version.Info, "Version 2.2");
  EXPECT_EQ(+id.ProtocolMajor, 1);
  // The source states its own protocol, 1.5, although the calling application claims 1.9.
  EXPECT_EQ(+id.ProtocolMinor, 5);
  EXPECT_EQ(+id.SupportedGroups, DG_CONTROL | DG_IMAGE);
  EXPECT_STREQ(id.Manufacturer, "Kelvaro");
  EXPECT_STREQ(id.ProductFamily, "TWAIN");
  EXPECT_STREQ(id.ProductName, "Zorvi TWAIN");
}

// Two numbers are kept apart: 77 is the source's own, taken from the identity passed to the open,
// and 5 is that of the application that made the call.
TEST_F(SessionTest, OpenTakesTheManagersIdentity) {
  ASSERT_EQ(open(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(+id.Id, 77u);
  EXPECT_EQ(session.appIdentity().Id, 5u);
}

// TWRC_CHECKSTATUS tells the host that its wish for no user interface was not met. It is not a
// failure: the client thread runs and the session is enabled.
TEST_F(SessionTest, EnableWithoutUiChecksStatusAndStillEnables) {
  reach(StateOpen);
  EXPECT_EQ(enable(TW_FALSE), TWRC_CHECKSTATUS);
  EXPECT_EQ(session.state(), StateEnabled);
  EXPECT_EQ(env.started, 1);
}

// The state may only advance once the thread runs. Staying open lets the host try again or close
// normally.
TEST_F(SessionTest, EnableFailsWhenTheThreadCannotStart) {
  reach(StateOpen);
  env.threadStarts = false;
  EXPECT_EQ(enable(), TWRC_FAILURE);
  EXPECT_EQ(session.state(), StateOpen);
  EXPECT_EQ(status(), TWCC_LOWMEMORY);
}

// No busy answer came in, so the thread is stopped with the cancel flag set and the user sees no
// box.
TEST_F(SessionTest, DisableCancelsTheThread) {
  reach(StateEnabled);
  TW_USERINTERFACE ui{};
  ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(env.stops, std::vector<bool>{true});
  EXPECT_TRUE(env.boxes.empty());
}

// A busy server changes the disable in two ways: the box appears, and the thread is stopped
// without the cancel flag. The second round of enable and disable shows that the busy mark is used
// up, since the number of boxes stays at 1.
TEST_F(SessionTest, DisableAfterBusyShowsTheBoxOnce) {
  reach(StateEnabled);
  session.setServerBusy();
  TW_USERINTERFACE ui{};
  ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(env.boxes, std::vector<std::string>{"TWAIN: Image Server is busy!"});
  EXPECT_EQ(env.stops, std::vector<bool>{false});
  ASSERT_EQ(enable(), TWRC_SUCCESS);
  ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(env.boxes.size(), 1u);
}

// Closing from 600 does the work of a disable as well: the thread is cancelled, the capabilities
// are dropped and the application is forgotten. That last step is why application 8 can open,
// while a second application is turned away as long as the first is recorded. A close needs no
// identity, so null is passed.
TEST_F(SessionTest, CloseWhileEnabledStopsTheThreadFirst) {
  reach(StateXferReady);
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(env.stops, std::vector<bool>{true});
  EXPECT_FALSE(session.capabilities().built());
  // Another application may open now.
  app = appIdentity(8);
  EXPECT_EQ(open(), TWRC_SUCCESS);
}

TEST_F(SessionTest, EndXferInWrongStateStillReportsNoPending) {
  reach(StateEnabled);
  // The count starts at 7, so reading 0 proves it is written even on failure. A host that loops
  // until nothing is pending then stops instead of acting on a leftover number.
  TW_PENDINGXFERS pending{7, 0};
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
  EXPECT_EQ(+pending.Count, 0);
  EXPECT_EQ(status(), TWCC_SEQERROR);
}

// A host sizes its strip buffers from these values: at least 16384 bytes, at most 65535, with the
// maximum also preferred. The transfer group is then always images at this point, as the second
// request shows.
TEST_F(SessionTest, SetupMemXferAdvertisesBuffers) {
  reach(StateEnabled);
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(+setup.MinBufSize, 16384u);
  EXPECT_EQ(+setup.MaxBufSize, 65535u);
  EXPECT_EQ(+setup.Preferred, 65535u);
  TW_UINT32 group = 0;
  ASSERT_EQ(call(DG_CONTROL, DAT_XFERGROUP, MSG_GETCURRENT, &group), TWRC_SUCCESS);
  EXPECT_EQ(group, DG_IMAGE);
}

// The native transfer took the bitmap away and the end of the transfer leads back to 600. That
// state allows the request, as the ImageInfoReady row shows, so the failure is TWCC_OPERATIONERROR
// for the missing bitmap and not TWCC_SEQERROR.
TEST_F(SessionTest, ImageInfoAfterNativeTransferFails) {
  reach(StateTransferring);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  TW_IMAGEINFO info{};
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_OPERATIONERROR);
}

TEST_F(SessionTest, NativeTransferWithoutImageFails) {
  reach(StateEnabled);
  session.markTransferReady();  // announced, but the bitmap could not be kept
  TW_HANDLE bitmap = nullptr;
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_OPERATIONERROR);
  // The failed transfer must not move on to 700, where a host would have a transfer to end that
  // never took place.
  EXPECT_EQ(session.state(), StateXferReady);
}

// The memory path needs the same guard as the native one: the state is right, but there is no
// bitmap to cut into strips.
TEST_F(SessionTest, MemoryTransferWithoutImageFails) {
  reach(StateEnabled);
  session.markTransferReady();
  TW_IMAGEMEMXFER xfer{};
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_OPERATIONERROR);
}

// The expected numbers come from smallBitmap: 4 by 2 pixels at 8 bits. That makes one sample of 8
// bits per pixel, so the second entry of BitsPerSample stays 0.
TEST_F(SessionTest, ImageInfoDescribesTheBitmap) {
  reach(StateXferReady);
  TW_IMAGEINFO info{};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(+info.ImageWidth, 4);
  EXPECT_EQ(+info.ImageLength, 2);
  EXPECT_EQ(+info.SamplesPerPixel, 1);
  EXPECT_EQ(+info.BitsPerSample[0], 8);
  EXPECT_EQ(+info.BitsPerSample[1], 0);
  EXPECT_EQ(+info.BitsPerPixel, 8);
  EXPECT_EQ(+info.PixelType, TWPT_GRAY);
  // The header carries a resolution of 0, which is reported as 1.
  EXPECT_EQ(+info.XResolution.Whole, 1);
  EXPECT_EQ(+info.Planar, TW_FALSE);
}

// A ready notice from the client thread may arrive while the host is still transferring. Falling
// back to 600 would lose track of the transfer that the host has yet to end.
TEST_F(SessionTest, XferReadyDuringATransferKeepsItsState) {
  reach(StateTransferring);
  session.markTransferReady();
  EXPECT_EQ(session.state(), StateTransferring);
}

TEST_F(SessionTest, CapabilitiesFollowTheHostsProtocol) {
  // Set before the open, because the session learns the host's protocol from the identity used
  // there.
  app = appIdentity(5, "Old Host", 1, 5);
  reach(StateOpen);
  TW_CAPABILITY cap{CAP_UICONTROLLABLE, TWON_ONEVALUE, nullptr};
  EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
  // For a host of protocol 1.5 this capability does not exist, hence TWCC_BADCAP.
  EXPECT_EQ(status(), TWCC_BADCAP);
}

// Capabilities exist only between open and close. Outside that span a request gets
// TWCC_CAPUNSUPPORTED, not the sequence error that most other early calls give, and the close must
// bring that answer back.
TEST_F(SessionTest, CapabilitiesBeforeOpenAndAfterCloseAreUnsupported) {
  TW_CAPABILITY cap{ICAP_PIXELTYPE, 0, nullptr};
  EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_CAPUNSUPPORTED);
  app = appIdentity(5, "Old Host", 1, 5);
  reach(StateOpen);
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_EQ(status(), TWCC_CAPUNSUPPORTED);
}

// Without an origin there is no application to record, so even an open, which is valid in this
// state, is refused and the session stays loaded.
TEST_F(SessionTest, NullOriginIsRefused) {
  TW_IDENTITY id{};
  EXPECT_EQ(session.entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(session.state(), StateLoaded);
}

// ---- Host kind ---------------------------------------------------------------------------------

struct HostKindCase {
  const char* name;
  // An empty value stands for one that could not be read.
  std::optional<std::uint32_t> vendor;
  const char* manufacturer;
  int hostKind;
  // What the open is expected to write back, in order; an empty list means the stored value must
  // be left alone.
  std::vector<std::uint32_t> writes;
};
void PrintTo(const HostKindCase& c, std::ostream* os) {
  *os << c.name;
}

class HostKindAtOpen : public SessionTest, public testing::WithParamInterface<HostKindCase> {};

TEST_P(HostKindAtOpen, DecidesAndRepairsVendor) {
  const HostKindCase c = GetParam();
  // Vendor and manufacturer must be in place before the open, because the host kind is decided
  // there.
  env.vendor = c.vendor;
  app = appIdentity(5, c.manufacturer);
  ASSERT_EQ(open(), TWRC_SUCCESS);
  EXPECT_EQ(session.hostKind(), c.hostKind);
  EXPECT_EQ(env.vendorWrites, c.writes);
}

// A stored 1 or 2 settles the kind whatever the manufacturer is called. With 0 the manufacturer's
// name decides, by a whole word in the exact case, at any position. A 7 or a missing value is
// replaced by 0 and then treated like 0: in VendorSeven one write of 0 is recorded and the name
// still leads to HostAdobe.
INSTANTIATE_TEST_SUITE_P(
    Vendors, HostKindAtOpen,
    testing::Values(HostKindCase{"AdobeWord", 0u, "Adobe Systems Incorporated", HostAdobe, {}},
                    HostKindCase{"AdobeAlone", 0u, "Adobe", HostAdobe, {}},
                    HostKindCase{"AdobeLater", 0u, "Made by Adobe", HostAdobe, {}},
                    HostKindCase{"LowerCase", 0u, "adobe Systems", HostOrdinary, {}},
                    HostKindCase{"RunTogether", 0u, "AdobeSystems Inc", HostOrdinary, {}},
                    HostKindCase{"VendorTwo", 2u, "Someone", HostAdobe, {}},
                    HostKindCase{"VendorOne", 1u, "Adobe Systems", HostOrdinary, {}},
                    HostKindCase{"VendorSeven", 7u, "Adobe Systems", HostAdobe, {0u}},
                    HostKindCase{"VendorSevenOrdinary", 7u, "Other", HostOrdinary, {0u}},
                    HostKindCase{"VendorMissing", std::nullopt, "Other", HostOrdinary, {0u}}),
    [](const testing::TestParamInfo<HostKindCase>& test) { return test.param.name; });

// Spaces separate words and extra ones do no harm, but a hyphen does not split, so a hyphenated
// name counts as one different word. An empty name does not match.
TEST(HostKind, ManufacturerWords) {
  EXPECT_TRUE(manufacturerIsAdobe("Adobe Systems"));
  EXPECT_TRUE(manufacturerIsAdobe("  Adobe  "));
  EXPECT_FALSE(manufacturerIsAdobe("Adobe-Systems"));
  EXPECT_FALSE(manufacturerIsAdobe(""));
}

}  // namespace
}  // namespace zorvi::twain
