// The server object's request handling, driven in-process against real request
// blocks, real named events and a real registry in a private namespace.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/window.h"
#include "server/app/grab_server.h"
#include "server_link/protocol.h"
#include "tests/reliability/child_run.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

using link::GrabRequest;

/// A camera window that the test controls: an image (or none), a settings text,
/// and a record of what the server asked the program to do.
class TestServer : public CGrabServer {
 public:
  // The window is a real one, because its handle is what Start writes to the registry and what
  // clients are meant to find there.
  platform::Window mainWindow = platform::Window::create(nullptr);
  std::vector<std::uint8_t> image;
  std::uint32_t width = 0, height = 0, bits = 24;
  bool bottomUp = true;
  bool haveImage = false;
  std::optional<std::string> settings;  // nullopt: no device to describe
  // What ApplySettings answers. 0 means applied and marks the device ready; the tests use 1 and 2
  // for the two ways of failing.
  int applyResult = 0;
  // Holds the text of each ApplySettings call in order, failed calls included, so an empty list
  // proves that the server refused a text before applying it.
  std::vector<std::string> applied;
  std::vector<int> shown;
  int quits = 0;
  int waits = 0;
  int released = 0;
  bool timerOk = true;
  int timerStarts = 0;
  std::function<void()> onTimerStart;  // runs while a request is being handled

  platform::Hwnd GetMainWindow() override { return mainWindow.handle(); }
  void ShowMainWindow() override {}
  void ShowState(int command) override {
    // The command is recorded before the base class handles it, so the tests see it and the
    // server's own behaviour still runs.
    shown.push_back(command);
    CGrabServer::ShowState(command);
  }
  // Answers at once instead of waiting, so a test without a frame does not have to sit out a
  // camera timeout.
  bool WaitForImage() override {
    ++waits;
    return haveImage;
  }
  // Returns a pointer into the image vector, which the next makeImage call may invalidate. With no
  // image it returns null and leaves the four output arguments as they were.
  const std::uint8_t* GetImage(std::uint32_t& w, std::uint32_t& h, std::uint32_t& b,
                               bool& bu) override {
    if (!haveImage) {
      return nullptr;
    }
    w = width;
    h = height;
    b = bits;
    bu = bottomUp;
    return image.data();
  }
  bool GetSettings(std::string& text) override {
    if (!settings) {
      return false;
    }
    text = *settings;
    return true;
  }
  void ShowCameraProperties() override {}
  // Records the text first and then answers with applyResult. The device becomes ready only on 0,
  // which is why the grab tests begin with setSettings.
  int ApplySettings(const std::string& text) override {
    applied.push_back(text);
    if (applyResult == 0) {
      setDeviceReady(true);
    }
    return applyResult;
  }
  void Quit() override { ++quits; }

  /// An image whose every byte tells its row and column.
  void makeImage(std::uint32_t w, std::uint32_t h, std::uint32_t b, bool bu) {
    width = w;
    height = h;
    bits = b;
    bottomUp = bu;
    haveImage = true;
    // Source rows carry no padding, unlike bitmap rows: 5 pixels at 24 bits give 15 bytes here but
    // 16 in the bitmap.
    const std::uint32_t row = w * (b / 8);
    image.assign(static_cast<std::size_t>(row) * h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < row; ++x) {
        // Here x counts bytes, not pixels. Row 0 of a 5x3x24 image starts with 1, row 1 with 8 and
        // row 2 with 15, so a swapped or shifted row shows up in a memcmp. Values wrap at 256.
        image[y * row + x] = static_cast<std::uint8_t>(y * 7 + x * 3 + 1);
      }
    }
  }

 protected:
  // Starts no real timer. The tests drive the poll themselves through Poll or OnTimer, which keeps
  // them free of timing; this method only counts, runs the hook and reports timerOk.
  bool SetPollTimer(platform::Hwnd, std::uint32_t, std::uint32_t) override {
    ++timerStarts;
    if (onTimerStart) {
      onTimerStart();
    }
    return timerOk;
  }
  void ReleaseImage() override { ++released; }
};

class GrabServerTest : public ::testing::Test {
 protected:
  // Declared first on purpose: members are built in this order and destroyed in reverse, so the
  // server and the windows live entirely inside the private namespace.
  test::PrivateNamespace ns_;
  TestServer server_;
  platform::Window host_ = platform::Window::create(nullptr);
  // Stands for a second client, or for the host window that a settings session disables. It is not
  // registered with the server until a request names it.
  platform::Window secondHost_ = platform::Window::create(nullptr);

  // A fatal failure here keeps the test body from running, so each test can count on a started
  // server whose handshake values are in the registry.
  void SetUp() override {
    ASSERT_TRUE(server_.mainWindow.valid());
    ASSERT_TRUE(host_.valid());
    ASSERT_TRUE(server_.Start(server_.mainWindow.handle(), link::kPollTimerId, link::kRegistryKey));
  }

  // A copy of the block taken after the request. The mapping itself ends with send, so nothing
  // here may point into it. The value -1 marks a reply that was never filled in.
  struct Reply {
    std::intptr_t value = -1;
    GrabRequest header{};
    std::vector<std::uint8_t> data;
  };

  /// One exchange as the data source does it: new number, block, request.
  Reply send(std::uint16_t command, std::size_t dataSize = 0,
             const std::function<void(GrabRequest&, std::uint8_t*)>& fill = {},
             std::optional<platform::Hwnd> client = std::nullopt) {
    Reply reply;
    const std::intptr_t number = server_.NewRequestNumber(server_.startTicks());
    // The checks in this helper are EXPECT rather than ASSERT, since the fatal form cannot be used
    // in a function that returns a value. After a failure the helper therefore carries on.
    EXPECT_NE(number, link::kReturnWrongTicket);
    // The block's name is derived from the request number, so the number has to be fetched first
    // and the same number passed to HandleRequest.
    platform::SharedMapping block = platform::SharedMapping::create(
        link::requestBlockName(static_cast<std::uint32_t>(number)), link::kHeaderSize + dataSize);
    EXPECT_TRUE(block.valid());
    // Expects a newly made block; one that already existed under this number could still hold the
    // contents of an earlier request.
    EXPECT_TRUE(block.created());
    auto* bytes = static_cast<std::uint8_t*>(block.data());
    GrabRequest& request = *reinterpret_cast<GrabRequest*>(bytes);
    // Leaving client out means host_, while passing Hwnd{0} really sends a zero id. The optional
    // keeps those two cases apart.
    request.ClientId = client.value_or(host_.handle());
    request.StartTicks = server_.startTicks();
    request.Command = command;
    request.HostMode = link::HostTwain;
    request.ProtocolVersion = link::kProtocolVersion;
    // These two patterns mark fields that belong to the client. They are compared again after the
    // request, so each exchange in the tests also checks that the server left them alone.
    request.ClientOwn52 = 0x52525252;
    request.ClientError = 0x68686868;
    // A marker that shows whether the server wrote a result at all. If it is still there
    // afterwards, the request was turned away or ignored before any result was set.
    request.Result = 0xDEADBEEF;
    // Runs after the defaults are in place, so a test can override any of them, for example the
    // protocol version or the host mode.
    if (fill) {
      fill(request, bytes + link::kHeaderSize);
    }
    // The ticket passed here is the current one. Tests of a stale ticket have to call
    // HandleRequest directly.
    reply.value = server_.HandleRequest(server_.startTicks(), static_cast<std::uint32_t>(number));
    std::memcpy(&reply.header, bytes, sizeof(GrabRequest));
    // Takes exactly the data bytes that were asked for, even if the platform made the block
    // larger.
    reply.data.assign(bytes + link::kHeaderSize, bytes + link::kHeaderSize + dataSize);
    EXPECT_EQ(reply.header.ClientOwn52, 0x52525252u) << "client bookkeeping touched";
    EXPECT_EQ(reply.header.ClientError, 0x68686868u) << "client error touched";
    return reply;
  }

  // Reserves exactly the text's length, without room for a terminating zero; DataLength alone
  // tells the server where the text ends.
  Reply setSettings(const std::string& text) {
    return send(link::GRBSRV_CMD_SET_SETTINGS, text.size(), [&](GrabRequest& r, std::uint8_t* d) {
      r.DataLength = static_cast<std::uint32_t>(text.size());
      std::memcpy(d, text.data(), text.size());
    });
  }

  // ParamA selects an interactive grab, which waits for Acquire, or one that takes a frame at
  // once. DataLength carries no length here: 1 asks for raw rows instead of a bitmap.
  Reply grab(bool interactive, bool raw = false) {
    return send(link::GRBSRV_CMD_GRAB, 0, [&](GrabRequest& r, std::uint8_t*) {
      r.ParamA = interactive ? 1 : 0;
      r.DataLength = raw ? 1 : 0;
    });
  }

  Reply getFormat() { return send(link::GRBSRV_CMD_GET_FORMAT); }

  // The client states its room only through the size of the block. That is what the tests with too
  // small a block rely on.
  Reply getImage(std::size_t dataSize) { return send(link::GRBSRV_CMD_GET_IMAGE, dataSize); }
};

TEST_F(GrabServerTest, StartWritesHandshakeValuesAndSetsStartEvent) {
  // SetUp has already run Start, so this test only reads back what it left in the registry.
  platform::RegistryKey key = platform::RegistryKey::open(
      platform::Hive::CurrentUser, link::kRegistryKey, platform::RegistryKey::Query);
  ASSERT_TRUE(key.valid());
  EXPECT_EQ(key.queryDword(link::kValueServerWindow), server_.mainWindow.handle());
  EXPECT_EQ(key.queryString(link::kValueStartTicks), std::to_string(server_.startTicks()));
  ASSERT_TRUE(key.queryString(link::kValueStartTime).has_value());
  EXPECT_FALSE(key.queryString(link::kValueStartTime)->empty());
}

TEST_F(GrabServerTest, ConstructionMarksTheServerAsStarting) {
  // The fixture's server had stored its window handle. Merely constructing another server must
  // reset that value to 0, before any Start, so that a client does not take the old handle for a
  // running server.
  TestServer another;  // a second server object, as at a new program start
  platform::RegistryKey key = platform::RegistryKey::open(
      platform::Hive::CurrentUser, link::kRegistryKey, platform::RegistryKey::Query);
  EXPECT_EQ(key.queryDword(link::kValueServerWindow), 0u);
}

TEST_F(GrabServerTest, StartEventReachesAWaitingClient) {
  // The client creates the event first and waits; the server's Start sets it.
  platform::NamedEvent start =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  ASSERT_TRUE(start.valid());
  // The event exists before this server starts, and a second server is needed because the
  // fixture's one was started earlier, in SetUp.
  TestServer restarted;
  ASSERT_TRUE(
      restarted.Start(restarted.mainWindow.handle(), link::kPollTimerId, link::kRegistryKey));
  EXPECT_EQ(start.wait(1000), platform::WaitResult::Signaled);
}

TEST_F(GrabServerTest, RequestNumbersCountUpFromF0001AndWrap) {
  // A fresh server, so that the counter has not been moved by other requests.
  TestServer fresh;
  ASSERT_TRUE(fresh.Start(fresh.mainWindow.handle(), link::kPollTimerId, link::kRegistryKey));
  EXPECT_EQ(fresh.NewRequestNumber(fresh.startTicks()), 0xF0001);
  EXPECT_EQ(fresh.NewRequestNumber(fresh.startTicks()), 0xF0002);
  // Two numbers are already used and this loop takes 65533 more, which makes 65535 in all, the
  // last being 0xFFFFF. Only the low 16 bits count on, so the next number is 0xF0000, not
  // 0x100000.
  for (int i = 2; i < 65535; ++i) {
    fresh.NewRequestNumber(fresh.startTicks());
  }
  EXPECT_EQ(fresh.NewRequestNumber(fresh.startTicks()), 0xF0000);
  EXPECT_EQ(fresh.NewRequestNumber(fresh.startTicks()), 0xF0001);
  EXPECT_EQ(fresh.NewRequestNumber(fresh.startTicks() + 1), link::kReturnWrongTicket);
}

TEST_F(GrabServerTest, StaleTicketReturnsFourAndEndsTheSession) {
  // A session has to be active first, otherwise the check that the stale ticket ended it would
  // prove nothing.
  ASSERT_EQ(setSettings("x").value, link::kReturnHandled);
  ASSERT_TRUE(server_.sessionActive());
  EXPECT_EQ(server_.HandleRequest(server_.startTicks() + 1, 0xF0001), link::kReturnWrongTicket);
  EXPECT_FALSE(server_.sessionActive());
}

TEST_F(GrabServerTest, MissingBlockReturnsFiveAndEndsTheSession) {
  ASSERT_EQ(setSettings("x").value, link::kReturnHandled);
  // This number was never handed out, so no block of that name exists, while the ticket is valid.
  // That separates this case from the stale ticket.
  EXPECT_EQ(server_.HandleRequest(server_.startTicks(), 0xF0999), link::kReturnNoBlock);
  EXPECT_FALSE(server_.sessionActive());
}

TEST_F(GrabServerTest, BlockShorterThanTheHeaderIsRefused) {
  const auto number = static_cast<std::uint32_t>(server_.NewRequestNumber(server_.startTicks()));
  platform::SharedMapping block =
      platform::SharedMapping::create(link::requestBlockName(number), 16);
  ASSERT_TRUE(block.valid());
  // Where the platform rounds sizes up to at least the header's length, a short block cannot be
  // produced and there is nothing to test.
  if (block.size() >= link::kHeaderSize) {
    GTEST_SKIP() << "the platform rounds blocks up to " << block.size() << " bytes";
  }
  EXPECT_EQ(server_.HandleRequest(server_.startTicks(), number), link::kReturnNoBlock);
}

TEST_F(GrabServerTest, OtherProtocolVersionReturnsEleven) {
  const Reply r =
      send(link::GRBSRV_CMD_PING, 0, [](GrabRequest& q, std::uint8_t*) { q.ProtocolVersion = 2; });
  EXPECT_EQ(r.value, link::kReturnBadVersion);
  // The marker is untouched: the version is checked before the command runs, and the refusal is
  // reported through the return value alone.
  EXPECT_EQ(r.header.Result, 0xDEADBEEFu);
}

TEST_F(GrabServerTest, PingIsAnsweredAndRegistersTheClient) {
  const Reply r = send(link::GRBSRV_CMD_PING);
  EXPECT_EQ(r.value, link::kReturnHandled);
  EXPECT_EQ(r.header.Result, link::kResultOk);
  // With no owner yet, even a ping makes its sender the owner. A later ping from another client
  // does not change that.
  EXPECT_EQ(server_.owner(), host_.handle());
  EXPECT_FALSE(server_.noClientYet());
  EXPECT_EQ(server_.timerStarts, 1);
}

TEST_F(GrabServerTest, UnknownCommandsLeaveTheBlockAlone) {
  for (std::uint16_t command : {std::uint16_t{0}, std::uint16_t{10}, std::uint16_t{0xFFFF}}) {
    const Reply r = send(command);
    // An unknown command still counts as handled. Only the untouched Result tells the client that
    // nothing was done.
    EXPECT_EQ(r.value, link::kReturnHandled);
    EXPECT_EQ(r.header.Result, 0xDEADBEEFu) << command;
  }
}

TEST_F(GrabServerTest, HostModeAboveTwoCountsAsThree) {
  // The host mode is taken from each request, so the second ping replaces what the first one set.
  // Mode 7 is stored as HostOther, mode 1 as it stands.
  send(link::GRBSRV_CMD_PING, 0, [](GrabRequest& q, std::uint8_t*) { q.HostMode = 7; });
  EXPECT_EQ(server_.hostMode(), link::HostOther);
  send(link::GRBSRV_CMD_PING, 0, [](GrabRequest& q, std::uint8_t*) { q.HostMode = 1; });
  EXPECT_EQ(server_.hostMode(), link::HostTarvel);
}

TEST_F(GrabServerTest, SecondClientIsBusyWhileTheFirstOwnsTheSession) {
  ASSERT_EQ(setSettings("a").value, link::kReturnHandled);
  const Reply busy = send(
      link::GRBSRV_CMD_GRAB, 0, [](GrabRequest& q, std::uint8_t*) { q.ParamA = 1; },
      secondHost_.handle());
  EXPECT_EQ(busy.value, link::kReturnBusy);
  // Result says ok although the request was refused, so a client must look at the return value
  // first.
  EXPECT_EQ(busy.header.Result, link::kResultOk);
  // The refused grab must not have changed the state of the owner's session.
  EXPECT_EQ(server_.state(), CGrabServer::StateIdle);

  // A ping is answered even while another client owns the session, and it registers the sender as
  // a client.
  const Reply ping = send(link::GRBSRV_CMD_PING, 0, {}, secondHost_.handle());
  EXPECT_EQ(ping.value, link::kReturnHandled);
  EXPECT_EQ(ping.header.Result, link::kResultOk);
  EXPECT_EQ(server_.owner(), host_.handle()) << "a ping must not take the session over";

  // Still busy after its ping.
  EXPECT_EQ(setSettings("b").value, link::kReturnHandled);
  EXPECT_EQ(send(link::GRBSRV_CMD_SET_SETTINGS, 0, {}, secondHost_.handle()).value,
            link::kReturnBusy);
  // Just "a" and "b" from the owner. A third entry would mean that the second client's text was
  // applied in spite of the busy answer.
  EXPECT_EQ(server_.applied.size(), 2u);
}

TEST_F(GrabServerTest, SetSettingsAppliesTheTextAndMakesTheDeviceReady) {
  const Reply r = setSettings("<device name=\"cam\"/>");
  EXPECT_EQ(r.header.Result, link::kResultOk);
  ASSERT_EQ(server_.applied.size(), 1u);
  EXPECT_EQ(server_.applied[0], "<device name=\"cam\"/>");
  EXPECT_TRUE(server_.deviceReady());
  EXPECT_TRUE(server_.sessionActive());
}

TEST_F(GrabServerTest, SetSettingsWithoutADeviceReportsNine) {
  server_.applyResult = 1;
  const Reply noDevice = setSettings("abc");
  EXPECT_EQ(noDevice.header.Result, link::kResultSettingsNotApplied);
  // Both failures give the same Result and differ only in DataLength: 0 for applyResult 1, and the
  // text's length, 3 for "abc", for applyResult 2.
  EXPECT_EQ(noDevice.header.DataLength, 0u);
  server_.applyResult = 2;
  const Reply notLive = setSettings("abc");
  EXPECT_EQ(notLive.header.Result, link::kResultSettingsNotApplied);
  EXPECT_EQ(notLive.header.DataLength, 3u);
  EXPECT_FALSE(server_.deviceReady());
}

TEST_F(GrabServerTest, SetSettingsLengthBeyondTheBlockIsNotApplied) {
  const Reply r = send(link::GRBSRV_CMD_SET_SETTINGS, 8,
                       [](GrabRequest& q, std::uint8_t*) { q.DataLength = 1u << 30; });
  EXPECT_EQ(r.header.Result, link::kResultSettingsNotApplied);
  EXPECT_TRUE(server_.applied.empty());
}

TEST_F(GrabServerTest, SettingsLengthAndTextRoundTrip) {
  server_.settings = "<device name=\"cam\"><unique>cam 1</unique></device>";
  const Reply length = send(link::GRBSRV_CMD_SETTINGS_LENGTH);
  ASSERT_EQ(length.header.Result, link::kResultOk);
  // Checked fatally because the next request reserves its block by this number. A block of exactly
  // that size must be enough for the text.
  ASSERT_EQ(length.header.ParamA, server_.settings->size());
  const Reply text = send(link::GRBSRV_CMD_GET_SETTINGS, length.header.ParamA);
  ASSERT_EQ(text.header.Result, link::kResultOk);
  EXPECT_EQ(text.header.DataLength, server_.settings->size());
  EXPECT_EQ(std::string(text.data.begin(), text.data.end()), *server_.settings);
}

TEST_F(GrabServerTest, SettingsLengthWithoutADeviceReportsEight) {
  EXPECT_EQ(send(link::GRBSRV_CMD_SETTINGS_LENGTH).header.Result, link::kResultNoDevice);
}

TEST_F(GrabServerTest, GetSettingsIntoATooSmallBlockWritesNothing) {
  server_.settings = std::string(100, 'x');
  // The client is told 100 bytes and then reserves only 10. The reply is the same as without a
  // device, and DataLength 0 says that no part of the text was copied.
  ASSERT_EQ(send(link::GRBSRV_CMD_SETTINGS_LENGTH).header.ParamA, 100u);
  const Reply r = send(link::GRBSRV_CMD_GET_SETTINGS, 10);
  EXPECT_EQ(r.header.Result, link::kResultNoDevice);
  EXPECT_EQ(r.header.DataLength, 0u);
}

TEST_F(GrabServerTest, GrabWithoutAReadyDeviceReportsEight) {
  // No settings were applied, so the device is not ready. Even a request for an image reports the
  // missing device rather than a missing image.
  EXPECT_EQ(grab(true).header.Result, link::kResultNoDevice);
  EXPECT_EQ(getImage(0).header.Result, link::kResultNoDevice);
}

TEST_F(GrabServerTest, InteractiveGrabDeliversTheAcquiredImage) {
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  ASSERT_TRUE(setSettings("s").header.Result == link::kResultOk);
  server_.makeImage(5, 3, 24, /*bu=*/false);
  ASSERT_EQ(grab(true).header.Result, link::kResultOk);
  EXPECT_EQ(server_.state(), CGrabServer::StateGrabWaiting);
  // The grab request only puts the server into the waiting state; the event must stay unset until
  // the image has been taken.
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Timeout);

  server_.Acquire();
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  EXPECT_EQ(server_.state(), CGrabServer::StateIdle);

  const Reply format = getFormat();
  EXPECT_EQ(format.header.ParamA, 24u);
  EXPECT_EQ(format.header.ParamB, 5u);
  EXPECT_EQ(format.header.ParamC, 3u);
  // Each 15-byte source row takes 16 bytes in the bitmap, so the three rows fill 48 bytes behind
  // the 40-byte header.
  const std::size_t size = link::bitmapSize(5, 3, 24);
  const Reply image = getImage(size);
  ASSERT_EQ(image.header.Result, link::kResultOk);
  EXPECT_EQ(image.header.ImageWidth, 5u);
  EXPECT_EQ(image.header.ImageHeight, 3u);
  EXPECT_EQ(image.header.ImageBits, 24u);
  EXPECT_EQ(image.header.ImageSize, size);
  // Top-down source: the bitmap's first row is the image's last.
  const std::uint8_t* firstRow = image.data.data() + 40;
  // Source row 2 starts at byte 2 * 15 = 30. Only its 15 real bytes are compared, without the
  // padding byte.
  EXPECT_EQ(0, std::memcmp(firstRow, server_.image.data() + 2 * 15, 15));
  EXPECT_FALSE(server_.hasTakenImage());
  EXPECT_EQ(getImage(size).header.Result, link::kResultNoImage) << "the image is delivered once";
}

TEST_F(GrabServerTest, AcquireBeforeTheClientOpensTheGrabEventStillWakesIt) {
  // The client opens its grab event only after the grab request returned; the
  // user may be faster than that.
  setSettings("s");
  server_.makeImage(4, 4, 24, true);
  grab(true);
  server_.Acquire();
  platform::NamedEvent late =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  ASSERT_TRUE(late.valid());
  EXPECT_EQ(late.wait(0), platform::WaitResult::Signaled);
  // The client's own handle must go first. Otherwise it would keep the event alive and the check
  // below could not tell whether the server had let go.
  late.close();
  // The next request of the client lets go of the event: the next round starts fresh.
  getFormat();
  platform::NamedEvent fresh =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  // A manual event stays signalled while someone holds it. If the server kept its handle, the next
  // grab would appear finished before the user had done anything.
  EXPECT_FALSE(fresh.existed());
  EXPECT_EQ(fresh.wait(0), platform::WaitResult::Timeout);
}

TEST_F(GrabServerTest, CancelThenGetImageReportsCancelledOnce) {
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  setSettings("s");
  server_.makeImage(4, 4, 8, true);
  grab(true);
  server_.Cancel();
  // Cancel only records the wish. The state changes and the client is woken at the next poll, so a
  // waiting client hears of it only when Poll runs.
  EXPECT_EQ(server_.state(), CGrabServer::StateGrabWaiting);
  server_.Poll();
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  EXPECT_EQ(getImage(link::bitmapSize(4, 4, 8)).header.Result, link::kResultCancelled);
  // Fetching the image uses the cancellation up, so the second request reports an ordinary missing
  // image.
  EXPECT_FALSE(server_.cancelRequested());
  EXPECT_EQ(getImage(link::bitmapSize(4, 4, 8)).header.Result, link::kResultNoImage);
}

TEST_F(GrabServerTest, SixteenBitImageFailsWithThreeAndGoesToTheTray) {
  setSettings("s");
  server_.makeImage(4, 2, 16, true);
  grab(true);
  server_.Acquire();
  // Forgets earlier commands, so that the check below sees only what the image request caused.
  server_.shown.clear();
  // The pixels take 4 * 2 * 2 = 16 bytes, so 4096 is ample and the failure comes from the 16-bit
  // format, not from the room.
  const Reply r = getImage(4096);
  EXPECT_EQ(r.header.Result, link::kResultNoImage);
  ASSERT_FALSE(server_.shown.empty());
  EXPECT_EQ(server_.shown.back(), 6);
}

TEST_F(GrabServerTest, ImageLargerThanTheBlockIsNotWritten) {
  setSettings("s");
  server_.makeImage(64, 64, 24, true);
  grab(true);
  server_.Acquire();
  // The pixels alone need 64 * 64 * 3 = 12288 bytes. The image must be refused as a whole, not cut
  // to fit.
  const Reply r = getImage(100);  // the client reserved far too little
  EXPECT_EQ(r.header.Result, link::kResultNoImage);
}

TEST_F(GrabServerTest, HostileHeadersNeverReachPastTheBlock) {
  // A client that fills the header with anything and reserves any data size: every
  // reply is one of the protocol's return values, the server writes only inside
  // the block, and it never touches the client's own fields (checked by send()).
  // Under the address sanitizer a read or write past the block fails the test.
  std::mt19937 random(20261218);
  // Both ends are included: any(3) gives 0 to 3 and fits a table of four, any(8) fits the nine
  // lengths below.
  auto any = [&](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit)(random);
  };
  // Values at and around the places where size arithmetic changes: the 40-byte bitmap header, its
  // 1024-byte palette, their sum 1064, and the largest signed and unsigned 32-bit numbers.
  const std::uint32_t lengths[] = {0, 1, 39, 40, 41, 1024, 1064, 0x7FFFFFFF, 0xFFFFFFFF};
  server_.settings = "<device/>";
  for (int round = 0; round < 600; ++round) {
    // A new image every 50 rounds, twelve in all, so that image requests keep meeting different
    // sizes, depths and row orders.
    if (round % 50 == 0) {
      server_.makeImage(1 + any(40), 1 + any(12),
                        std::array<std::uint32_t, 4>{8, 16, 24, 32}[any(3)], any(1) == 1);
      server_.Acquire();
    }
    // Gives 0 to 11, so commands the server does not know are mixed with the known ones.
    const auto command = static_cast<std::uint16_t>(any(11));
    const std::size_t dataSize = any(4) == 0 ? 0 : any(3000);
    // The ticket, version and client id stay valid. With those broken too, requests would be
    // turned away early and the command handlers would hardly be exercised.
    const Reply r = send(command, dataSize, [&](GrabRequest& h, std::uint8_t* data) {
      h.ParamA = any(3) == 0 ? lengths[any(8)] : any(2);
      h.ParamB = any(0xFFFF);
      h.ParamC = any(1);
      h.DataLength = lengths[any(8)];
      h.ImageWidth = lengths[any(8)];
      h.ImageSize = lengths[any(8)];
      std::memset(data, 'x', dataSize);
    });
    // Only these two values are possible, because each round uses the right ticket, the right
    // version and a complete block.
    EXPECT_TRUE(r.value == link::kReturnHandled || r.value == link::kReturnBusy)
        << "command " << command << " gave " << r.value;
    if (command == link::GRBSRV_CMD_GET_IMAGE && r.value == link::kReturnHandled &&
        r.header.Result == link::kResultOk) {
      EXPECT_LE(r.header.ImageSize, dataSize);
    }
    if (command == link::GRBSRV_CMD_GET_SETTINGS && r.value == link::kReturnHandled &&
        r.header.Result == link::kResultOk) {
      EXPECT_LE(r.header.DataLength, dataSize);
    }
  }
}

TEST_F(GrabServerTest, NonInteractiveGrabTakesAFrameAtOnce) {
  setSettings("s");
  server_.makeImage(3, 2, 32, true);
  ASSERT_EQ(grab(false).header.Result, link::kResultOk);
  // The format is known without any Acquire call, which shows that the grab request itself took
  // the frame.
  EXPECT_EQ(getFormat().header.ParamB, 3u);
  EXPECT_EQ(getImage(link::bitmapSize(3, 2, 32)).header.Result, link::kResultOk);
}

TEST_F(GrabServerTest, NonInteractiveGrabWithoutAFrameReportsSeven) {
  setSettings("s");
  server_.haveImage = false;
  // The device is ready but delivers nothing, and that has a result of its own, distinct from a
  // missing device.
  EXPECT_EQ(grab(false).header.Result, link::kResultNoFrame);
}

TEST_F(GrabServerTest, AcquireWithoutAnImageTakesNothingAndSignalsNothing) {
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  setSettings("s");
  grab(true);
  // The device runs but has no picture at the moment the user triggers. The grab then stays open
  // and the client keeps waiting instead of being woken for nothing.
  server_.haveImage = false;
  server_.Acquire();
  EXPECT_FALSE(server_.hasTakenImage());
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Timeout);
  EXPECT_EQ(server_.state(), CGrabServer::StateGrabWaiting);
}

TEST_F(GrabServerTest, RawDeliveryIsTopDownWithoutPadding) {
  for (bool bottomUp : {false, true}) {
    setSettings("s");
    server_.makeImage(3, 4, 24, bottomUp);
    grab(true, /*raw=*/true);
    server_.Acquire();
    // 3 pixels wide, 4 rows, 3 bytes each: 36 bytes in rows of 9. The bitmap form would pad each
    // row to 12.
    const Reply r = getImage(3 * 4 * 3);
    ASSERT_EQ(r.header.Result, link::kResultOk);
    EXPECT_EQ(r.header.ImageSize, 36u);
    for (std::uint32_t y = 0; y < 4; ++y) {
      // The reply starts with the top row. In a bottom-up source of 4 rows that is the last one,
      // so reply row 0 comes from source row 3, while a top-down source is copied in order.
      const std::uint32_t source = bottomUp ? 3 - y : y;
      EXPECT_EQ(0, std::memcmp(r.data.data() + y * 9, server_.image.data() + source * 9, 9))
          << "row " << y << " bottomUp " << bottomUp;
    }
  }
}

TEST_F(GrabServerTest, FormatBeforeAnyImageIsZero) {
  const Reply r = getFormat();
  EXPECT_EQ(r.header.ParamA, 0u);
  EXPECT_EQ(r.header.ParamB, 0u);
  EXPECT_EQ(r.header.ParamC, 0u);
}

TEST_F(GrabServerTest, SettingsSessionDisablesTheHostUntilTheUserDecides) {
  platform::NamedEvent settingEvent =
      platform::NamedEvent::create(link::kSettingEventName, platform::EventReset::Auto);
  server_.settings = "abc";
  setSettings("s");
  const Reply begin = send(link::GRBSRV_CMD_BEGIN_SETTINGS, 0, [&](GrabRequest& q, std::uint8_t*) {
    q.ParamA = 0;
    // The window to disable is named separately from the client: here the client is host_, and the
    // window is secondHost_.
    q.ParamB = secondHost_.handle();
    q.ParamC = 1;
  });
  EXPECT_EQ(begin.header.Result, link::kResultOk);
  // The reply's ParamA is the length of the current settings text, 3 for "abc".
  EXPECT_EQ(begin.header.ParamA, 3u);
  EXPECT_EQ(server_.state(), CGrabServer::StateSettingsWaiting);
  EXPECT_EQ(server_.disabledWindow(), secondHost_.handle());
  // enableWindow answers the state recorded before: the host is disabled now.
  EXPECT_FALSE(platform::enableWindow(secondHost_.handle(), false));

  server_.makeImage(2, 2, 8, true);
  server_.shown.clear();
  // In a settings session Acquire means that the user has finished: it wakes the client, enables
  // the host window again and ends the session without keeping a picture.
  server_.Acquire();
  EXPECT_EQ(settingEvent.wait(0), platform::WaitResult::Signaled);
  EXPECT_FALSE(server_.hasTakenImage()) << "a settings session drops the image";
  EXPECT_TRUE(platform::enableWindow(secondHost_.handle(), true)) << "host enabled again";
  EXPECT_EQ(server_.disabledWindow(), 0u);
  EXPECT_FALSE(server_.sessionActive());
  ASSERT_FALSE(server_.shown.empty());
  EXPECT_EQ(server_.shown.back(), 6);
}

TEST_F(GrabServerTest, SettingsSessionThatStartsTheDeviceGoesLive) {
  // ParamA 1 asks for the device to be started. The request returns before that happens, and the
  // next Poll applies the settings and moves on to live.
  send(link::GRBSRV_CMD_BEGIN_SETTINGS, 0, [](GrabRequest& q, std::uint8_t*) { q.ParamA = 1; });
  EXPECT_EQ(server_.state(), CGrabServer::StateSettingsStart);
  server_.Poll();
  ASSERT_EQ(server_.applied.size(), 1u);
  EXPECT_EQ(server_.applied[0], "");
  EXPECT_EQ(server_.state(), CGrabServer::StateSettingsLive);
}

TEST_F(GrabServerTest, CloseEndsTheSessionAndGoesToTheTray) {
  setSettings("s");
  const Reply r = send(link::GRBSRV_CMD_CLOSE);
  EXPECT_EQ(r.header.Result, link::kResultOk);
  EXPECT_FALSE(server_.sessionActive());
  EXPECT_EQ(server_.state(), CGrabServer::StateIdle);
  EXPECT_EQ(server_.shown.back(), 6);
}

TEST_F(GrabServerTest, QuitsWhenEveryClientWindowIsGoneButNeverBeforeTheFirst) {
  // With no client registered, an empty client list must not count as all clients gone. Only the
  // orphan time can end such a server.
  server_.Poll();
  EXPECT_EQ(server_.quits, 0) << "no client yet";
  send(link::GRBSRV_CMD_PING);
  server_.Poll();
  EXPECT_EQ(server_.quits, 0);
  // Nobody tells the server about this. It has to notice at the next poll that the window no
  // longer exists.
  host_.destroy();
  server_.Poll();
  EXPECT_EQ(server_.quits, 1);
  EXPECT_TRUE(server_.clients().empty());
}

TEST_F(GrabServerTest, PollTimerFailureIsReportedAndTheCommandStillRuns) {
  server_.timerOk = false;
  EXPECT_EQ(send(link::GRBSRV_CMD_PING).header.Result, link::kResultOk);
  // A failed timer brings up a message box, which the test reads from the namespace's log. The
  // ping is answered all the same.
  const std::vector<test::MessageBoxRecord> boxes = test::readMessageBoxLog(ns_.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Timer kann nicht erzeugt werden");
  EXPECT_EQ(boxes[0].caption, "Error");
}

TEST_F(GrabServerTest, OnTimerRunsThePollOnlyForItsOwnTimer) {
  send(link::GRBSRV_CMD_PING);
  // With its only client gone, any poll would make the server quit. The unchanged count after the
  // foreign timer id therefore proves that no poll ran.
  host_.destroy();
  EXPECT_FALSE(server_.OnTimer(1005));
  EXPECT_EQ(server_.quits, 0);
  EXPECT_TRUE(server_.OnTimer(link::kPollTimerId));
  EXPECT_EQ(server_.quits, 1);
}

TEST_F(GrabServerTest, AServerNobodyContactsEndsAfterItsOrphanTime) {
  // Not within the first minute ...
  server_.Poll();
  EXPECT_EQ(server_.quits, 0);
  // ... but a server whose orphan time has run out ends at its next poll.
  test::ScopedEnv shortened(kOrphanTimeoutVariable, "0");
  TestServer orphan;
  ASSERT_TRUE(orphan.Start(orphan.mainWindow.handle(), link::kPollTimerId, link::kRegistryKey));
  orphan.Poll();
  EXPECT_EQ(orphan.quits, 1);
}

TEST_F(GrabServerTest, OnceAClientCameTheOrphanTimeNoLongerCounts) {
  test::ScopedEnv shortened(kOrphanTimeoutVariable, "0");
  TestServer served;
  ASSERT_TRUE(served.Start(served.mainWindow.handle(), link::kPollTimerId, link::kRegistryKey));
  // The request is written out by hand because send works on the fixture's server, not on this
  // one.
  const auto number = static_cast<std::uint32_t>(served.NewRequestNumber(served.startTicks()));
  platform::SharedMapping block =
      platform::SharedMapping::create(link::requestBlockName(number), link::kHeaderSize);
  auto& request = *static_cast<GrabRequest*>(block.data());
  request.ClientId = host_.handle();
  request.StartTicks = served.startTicks();
  request.Command = link::GRBSRV_CMD_PING;
  request.ProtocolVersion = link::kProtocolVersion;
  ASSERT_EQ(served.HandleRequest(served.startTicks(), number), link::kReturnHandled);
  served.Poll();
  // The orphan time is 0, so without the ping this poll would have ended the server.
  EXPECT_EQ(served.quits, 0);
}

TEST_F(GrabServerTest, ASessionWhoseOwnerDiedIsFreedForTheOtherClients) {
  // The grab fails for lack of a device, yet it makes the sender the session's owner.
  ASSERT_EQ(grab(true).value, link::kReturnHandled);  // no device: the session is taken
  ASSERT_EQ(setSettings("<device/>").value, link::kReturnHandled);
  ASSERT_EQ(grab(true).value, link::kReturnHandled);
  ASSERT_TRUE(server_.sessionActive());
  // The ping registers the second host. Without it the poll below would find no living client and
  // quit instead of freeing the session.
  ASSERT_EQ(send(link::GRBSRV_CMD_PING, 0, {}, secondHost_.handle()).value, link::kReturnHandled);
  EXPECT_EQ(send(link::GRBSRV_CMD_GRAB, 0, {}, secondHost_.handle()).value, link::kReturnBusy);

  host_.destroy();  // the owning host was killed
  server_.Poll();
  EXPECT_EQ(server_.quits, 0) << "another client lives";
  EXPECT_FALSE(server_.sessionActive());
  EXPECT_EQ(server_.state(), CGrabServer::StateIdle);
  const Reply taken = send(link::GRBSRV_CMD_GRAB, 0, {}, secondHost_.handle());
  // Nobody closed the old session; the poll that found the owner's window gone released it, so the
  // next client can take it at once.
  EXPECT_EQ(taken.value, link::kReturnHandled);
  EXPECT_EQ(server_.owner(), secondHost_.handle());
}

TEST_F(GrabServerTest, ARequestWithClientIdZeroNeverTakesTheSession) {
  // Relies on the command numbers running without a gap from BEGIN_SETTINGS to CLOSE. The ping is
  // left out because it follows a different rule, checked after the loop.
  for (std::uint16_t command = link::GRBSRV_CMD_BEGIN_SETTINGS; command <= link::GRBSRV_CMD_CLOSE;
       ++command) {
    const Reply reply = send(command, 0, {}, platform::Hwnd{0});
    // A zero id names no window, so the server could never notice that such an owner had gone and
    // the session would stay taken. It is answered as busy even though the session is free.
    EXPECT_EQ(reply.value, link::kReturnBusy) << "command " << command;
    EXPECT_FALSE(server_.sessionActive()) << "command " << command;
  }
  const Reply ping = send(link::GRBSRV_CMD_PING, 0, {}, platform::Hwnd{0});
  EXPECT_EQ(ping.value, link::kReturnHandled);
  EXPECT_EQ(ping.header.Result, link::kResultOk);
  // The ping is answered but registers nobody, since a zero id cannot be watched for.
  EXPECT_TRUE(server_.clients().empty());
  EXPECT_TRUE(server_.applied.empty());
}

TEST_F(GrabServerTest, ASettingsTextBeyondSixteenMebibytesIsRefused) {
  const std::size_t longest = link::kMaxSettingsLength;
  const Reply refused =
      send(link::GRBSRV_CMD_SET_SETTINGS, longest + 1, [&](GrabRequest& r, std::uint8_t* d) {
        // The block really holds that many bytes, so the refusal comes from the limit and not from
        // a length beyond the block. The second request, one byte shorter, must be accepted.
        r.DataLength = static_cast<std::uint32_t>(longest + 1);
        d[0] = '<';
      });
  EXPECT_EQ(refused.value, link::kReturnHandled);
  EXPECT_EQ(refused.header.Result, link::kResultSettingsNotApplied);
  EXPECT_EQ(refused.header.DataLength, 0u);
  EXPECT_TRUE(server_.applied.empty()) << "the text was applied";

  const Reply accepted =
      send(link::GRBSRV_CMD_SET_SETTINGS, longest, [&](GrabRequest& r, std::uint8_t* d) {
        r.DataLength = static_cast<std::uint32_t>(longest);
        d[0] = '<';
      });
  EXPECT_EQ(accepted.header.Result, link::kResultOk);
  ASSERT_EQ(server_.applied.size(), 1u);
  EXPECT_EQ(server_.applied[0].size(), longest);
}

TEST_F(GrabServerTest, ABlockTheClientShrinksDuringTheRequestFailsTheRequestOnly) {
  // The client truncates its block while the server works in it.
  server_.onTimerStart = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(ns_.runtimeDir())) {
      // Starting the search at 0 and comparing with 0 makes rfind a plain prefix test.
      if (entry.path().filename().string().rfind("map.GRBSRVMEM", 0) == 0) {
        std::filesystem::resize_file(entry.path(), 0);
      }
    }
  };
  // Runs in a child process, so that a SIGBUS would end the child and be reported as a failure
  // instead of taking the whole test program down.
  const std::optional<int> end = test::runInChild([this] {
    // The send helper cannot be used here: it reads the block after the request, and that read
    // would itself fault on the truncated file.
    const std::intptr_t number = server_.NewRequestNumber(server_.startTicks());
    platform::SharedMapping block = platform::SharedMapping::create(
        link::requestBlockName(static_cast<std::uint32_t>(number)), link::kHeaderSize + 4096);
    auto& request = *static_cast<GrabRequest*>(block.data());
    request.ClientId = host_.handle();
    request.StartTicks = server_.startTicks();
    request.Command = link::GRBSRV_CMD_GET_FORMAT;
    request.ProtocolVersion = link::kProtocolVersion;
    const std::intptr_t value =
        server_.HandleRequest(server_.startTicks(), static_cast<std::uint32_t>(number));
    // The server must survive and answer as if the block did not exist.
    return value == link::kReturnNoBlock ? 0 : 1;
  });
  EXPECT_EQ(end, 0) << "135 means the server died of SIGBUS";
}

TEST_F(GrabServerTest, APollWithoutDescriptorsKeepsItsClients) {
  ASSERT_EQ(send(link::GRBSRV_CMD_PING).value, link::kReturnHandled);
  // A child process again, because the lowered descriptor limit must not reach the other tests.
  const std::optional<int> end = test::runInChild([this] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered; the hard limit read above stays as it was. The small number
    // keeps the loop below short.
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    // Duplicates descriptor 0 until the limit is reached and dup fails, so that the poll cannot
    // open anything new.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
      taken.push_back(fd);
    }
    // A check that fails for lack of descriptors says nothing about the client's window, so it
    // must not be taken as proof that the client has gone.
    server_.Poll();
    // The descriptors go back before anything else runs: a sanitizer's own checks
    // need one too.
    for (int fd : taken) {
      ::close(fd);
    }
    if (server_.quits != 0) {
      return 1;  // it took its living client for gone
    }
    // The exit code names the failure: 1 if the server quit, 2 if it stayed but dropped its
    // client.
    return server_.clients().size() == 1 ? 0 : 2;
  });
  EXPECT_EQ(end, 0);
}

// ---- The bitmap form ------------------------------------------------------

struct BitmapCase {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bits;
  bool bottomUp;
  // Bytes per bitmap row, rounded up to a multiple of 4. It is written out by hand so that the
  // test does not repeat the server's own arithmetic: 642 * 3 = 1926 becomes 1928.
  std::uint32_t rowLength;
};

class BuildBitmapTest : public GrabServerTest, public ::testing::WithParamInterface<BitmapCase> {};

std::uint32_t le32(const std::uint8_t* p) {
  // Puts the bytes together one by one, so the result depends neither on the machine's byte order
  // nor on alignment. The last byte is widened first, because shifting a value of 128 or more by
  // 24 would overflow an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

TEST_P(BuildBitmapTest, WritesAPackedBottomUpBitmap) {
  const BitmapCase c = GetParam();
  setSettings("s");
  server_.makeImage(c.width, c.height, c.bits, c.bottomUp);
  grab(true);
  server_.Acquire();
  const std::uint64_t size = link::bitmapSize(c.width, c.height, c.bits);
  // The server's size function and the protocol's must agree, since the client reserves its block
  // by one and the server checks by the other.
  ASSERT_EQ(CGrabServer::BitmapSize(c.width, c.height, c.bits), size);
  const Reply r = getImage(size);
  ASSERT_EQ(r.header.Result, link::kResultOk);
  EXPECT_EQ(r.header.ImageSize, size);
  const std::uint8_t* h = r.data.data();
  EXPECT_EQ(le32(h + 0), 40u);
  EXPECT_EQ(le32(h + 4), c.width);
  // The height is stored as a positive number, which in this format means that the bottom row
  // comes first.
  EXPECT_EQ(le32(h + 8), c.height);
  EXPECT_EQ(h[12] | (h[13] << 8), 1);
  EXPECT_EQ(h[14] | (h[15] << 8), static_cast<int>(c.bits));
  EXPECT_EQ(le32(h + 16), 0u);
  EXPECT_EQ(le32(h + 20), c.rowLength * c.height);
  EXPECT_EQ(le32(h + 32), c.bits == 8 ? 256u : 0u);
  EXPECT_EQ(le32(h + 36), c.bits == 8 ? 256u : 0u);
  const std::uint8_t* pixels = h + 40;
  // An 8-bit bitmap has a palette between header and pixels: 256 entries of 4 bytes, each a grey
  // level with equal colours and a zero fourth byte. The pixels therefore start at 40 + 1024 =
  // 1064.
  if (c.bits == 8) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(pixels[4 * i], i);
      ASSERT_EQ(pixels[4 * i + 1], i);
      ASSERT_EQ(pixels[4 * i + 2], i);
      ASSERT_EQ(pixels[4 * i + 3], 0);
    }
    pixels += 1024;
  }
  const std::uint32_t sourceRow = c.width * c.bits / 8;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    // The bitmap is always bottom-up. A bottom-up source is copied in order; of a top-down source
    // with 4 rows, bitmap row 0 is source row 3.
    const std::uint32_t line = c.bottomUp ? y : c.height - 1 - y;
    const std::uint8_t* row = pixels + y * c.rowLength;
    ASSERT_EQ(0, std::memcmp(row, server_.image.data() + line * sourceRow, sourceRow)) << y;
    // Padding must be zero, not leftover memory. For 642 pixels at 24 bits these are the bytes
    // 1926 and 1927 of the row.
    for (std::uint32_t p = sourceRow; p < c.rowLength; ++p) {
      ASSERT_EQ(row[p], 0) << "padding of row " << y;
    }
  }
}

// The cases cover both row orders and paddings of 0, 1, 2 and 3 bytes: 3 pixels at 32 bits need
// none, 641 at 24 bits one, 642 two and 5 at 8 bits three.
INSTANTIATE_TEST_SUITE_P(
    Formats, BuildBitmapTest,
    ::testing::Values(BitmapCase{642, 3, 24, true, 1928}, BitmapCase{642, 3, 24, false, 1928},
                      BitmapCase{641, 2, 24, true, 1924}, BitmapCase{5, 4, 8, false, 8},
                      BitmapCase{7, 3, 8, true, 8}, BitmapCase{3, 3, 32, false, 12},
                      BitmapCase{1, 1, 24, true, 4}),
    [](const ::testing::TestParamInfo<BitmapCase>& test) {
      // Test names must be unique and may hold only letters, digits and underscores. The suffix
      // keeps the two 642x3x24 cases apart.
      return std::to_string(test.param.width) + "x" + std::to_string(test.param.height) + "x" +
             std::to_string(test.param.bits) + (test.param.bottomUp ? "_bottomUp" : "_topDown");
    });

}  // namespace
}  // namespace zorvi::server
