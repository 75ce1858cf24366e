// The data source loaded by a real host process, talking to the fake image
// server in a third process through the real named objects and messages.
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server_link/protocol.h"
#include "tests/twain_source/process/harness.h"
#include "twain/twain_defs.h"

namespace zorvi::twain::testing {
namespace {

using Script = std::map<std::string, std::string>;

// Drives a host process that loads the data source, while the fake server runs as another process.
// The test sends the host one text command at a time through ask() and reads named fields from its
// answer. The usual order is serve(), start(), waitNotification(), a transfer, "endxfer" and
// "disable"; tests that need another state in between send the commands themselves. What the host
// cannot tell is read from the server's log, the recorded message boxes and the debug lines. Those
// logs are written by other processes, so tests poll for a line that may still be on its way.
class DataSourceProcess : public ::testing::Test {
 protected:
  /// Starts the fake server directly; the data source finds it through "HMWND".
  void serve(const Script& script, bool waitForHandshake = true) {
    ns.writeServerScript(script);
    server = startFakeServer();
    // Tests of a server that is still starting pass false and wait for an earlier log line
    // instead.
    if (waitForHandshake) {
      ASSERT_TRUE(waitForText(ns.file("server.log"), "handshake", 10000));
    }
  }
  /// load, open and enable with host window `window`.
  void start(const std::string& window = "5000") {
    // TWAIN fixes this order: a source is opened before it is enabled. An rc of 0 is TWRC_SUCCESS.
    ASSERT_EQ(host.ask("load"), "loaded=1");
    ASSERT_EQ(field(host.ask("open"), "rc"), "0");
    ASSERT_EQ(field(host.ask("enable " + window), "rc"), "0");
  }
  std::string waitNotification(int ms = 20000) {
    // The answer is allowed ten seconds more than the host's own wait, so that a notification that
    // never comes is reported by the host before the conversation with it times out.
    return field(host.ask("wait " + std::to_string(ms), ms + 10000), "msg");
  }
  bool serverLogHas(const std::string& text, int ms = 15000) {
    return waitForText(ns.file("server.log"), text, ms);
  }

  // Declared before the host, so it is built first and destroyed last: the host ends while its
  // namespace still exists.
  PrivateNamespace ns;
  Host host;
  // Kept so that a test can send signals to the server; -1 until serve() or the test has started
  // one.
  pid_t server = -1;
};

// ---- A full acquisition, pixel by pixel ------------------------------------------------

struct TransferCase {
  const char* name;
  // Depth at the server. A 32-bit image reaches the host with 24 bits, the fourth channel dropped.
  std::uint32_t bits;
  // True fetches the image through a memory transfer, false as one native bitmap.
  bool memory;
  std::uint32_t width, height;
};
void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.name;
}

class FullAcquisition : public DataSourceProcess,
                        public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FullAcquisition, DeliversTheServersImageExactly) {
  const TransferCase c = GetParam();
  serve({{"bits", std::to_string(c.bits)},
         {"width", std::to_string(c.width)},
         {"height", std::to_string(c.height)}});
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");

  const std::uint32_t hostBits = c.bits == 8 ? 8 : 24;
  const std::string info = host.ask("info");
  EXPECT_EQ(field(info, "rc"), "0");
  EXPECT_EQ(numberField(info, "width"), c.width);
  EXPECT_EQ(numberField(info, "height"), c.height);
  EXPECT_EQ(numberField(info, "bpp"), hostBits);
  EXPECT_EQ(numberField(info, "spp"), c.bits == 8 ? 1 : 3);

  // Rows are padded to four bytes: 641 pixels of 24 bits take 1923 bytes and are stored as 1924,
  // and 33 grey pixels take 36.
  const std::size_t row = link::bitmapRowLength(c.width, hostBits);
  const std::size_t bytes = hostBits / 8;
  const auto file = ns.file("image.out");
  if (!c.memory) {
    const std::string answer = host.ask("native " + file.string());
    ASSERT_EQ(field(answer, "rc"), "6") << answer;  // TWRC_XFERDONE
    const std::vector<std::uint8_t> dib = readBytes(file);
    // A native image is a bitmap without the file header: 40 bytes of info header, then for grey a
    // palette of 256 entries of 4 bytes, then the pixels.
    const std::size_t start = 40 + (hostBits == 8 ? 1024 : 0);
    ASSERT_EQ(dib.size(), start + row * c.height);
    std::uint16_t bitCount = 0;
    std::memcpy(&bitCount, dib.data() + 14, 2);
    EXPECT_EQ(bitCount, hostBits);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      // Native rows are bottom-up: with height 5, image row 0 is stored row 4.
      const std::uint8_t* line = dib.data() + start + (c.height - 1 - y) * row;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        for (std::uint32_t ch = 0; ch < bytes; ++ch) {
          ASSERT_EQ(line[x * bytes + ch], patternByte(x, y, ch)) << x << "," << y << "," << ch;
        }
      }
    }
  } else {
    const std::string answer = host.ask("memory 16384 " + file.string());
    ASSERT_EQ(field(answer, "rc"), "6") << answer;
    EXPECT_EQ(numberField(answer, "bytesPerRow"), static_cast<long>(row));
    const std::vector<std::uint8_t> rows = readBytes(file);
    ASSERT_EQ(rows.size(), row * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      // Memory rows come top-down, unlike the native bitmap, but with the same padded length.
      const std::uint8_t* line = rows.data() + y * row;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        for (std::uint32_t ch = 0; ch < bytes; ++ch) {
          // memory strips of colour images go out red, green, blue
          const std::uint32_t source = bytes == 3 ? 2 - ch : ch;
          ASSERT_EQ(line[x * bytes + ch], patternByte(x, y, source)) << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(field(host.ask("endxfer"), "rc"), "0");
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
  // Waits for the line, because the server may log the command after the host has answered the
  // disable.
  EXPECT_TRUE(serverLogHas("cmd=9")) << ns.debugLines() << ns.serverLog();
}

// The widths leave different padding: 33 grey pixels and 641 colour pixels are padded by 3 bytes
// and 1 byte, 31 colour pixels by 3. The colour memory case has 1924 * 40 = 76960 bytes, well
// above the 16384 passed with the memory command.
INSTANTIATE_TEST_SUITE_P(Formats, FullAcquisition,
                         ::testing::Values(TransferCase{"Grey8Native", 8, false, 33, 21},
                                           TransferCase{"Rgb24Native", 24, false, 641, 5},
                                           TransferCase{"Rgba32Native", 32, false, 31, 17},
                                           TransferCase{"Grey8Memory", 8, true, 33, 21},
                                           TransferCase{"Rgb24Memory", 24, true, 641, 40},
                                           TransferCase{"Rgba32Memory", 32, true, 31, 17}),
                         [](const ::testing::TestParamInfo<TransferCase>& test) {
                           return test.param.name;
                         });

TEST_F(DataSourceProcess, SeveralAcquisitionsInOneEnable) {
  serve({{"grab_delay_ms", "100"}});
  start();
  for (int i = 0; i < 3; ++i) {
    // No new enable is sent between images: ending one transfer is enough for the next image to be
    // announced.
    ASSERT_EQ(waitNotification(), "XFERREADY") << "image " << i;
    ASSERT_EQ(field(host.ask("native " + ns.file("image.out").string()), "rc"), "6");
    ASSERT_EQ(field(host.ask("endxfer"), "rc"), "0");
  }
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
  // A lower bound, since the client may already be in a further round when the disable arrives.
  // Command 9 belongs to the whole session and must appear once. The blank after the number keeps
  // a longer number from matching.
  EXPECT_GE(countOf(ns.serverLog(), "cmd=7 "), 3);
  EXPECT_EQ(countOf(ns.serverLog(), "cmd=9 "), 1);
}

TEST_F(DataSourceProcess, TheHostWindowIsTheClient) {
  serve({});
  start("7000");
  ASSERT_EQ(waitNotification(), "XFERREADY");
  // The 64-bit host window travels as our 32-bit stand-in, in ClientId and ParamB.
  const std::string log = ns.serverLog();
  const auto grab = log.find("cmd=6 ");
  ASSERT_NE(grab, std::string::npos);
  // Cut down to the one log line, so that field() cannot pick up a value from another command.
  const std::string line = log.substr(grab, log.find('\n', grab) - grab);
  EXPECT_NE(field(line, "client"), "0");
  // The two are compared with each other and not with 7000, because the host's own window value is
  // not what travels.
  EXPECT_EQ(field(line, "client"), field(line, "paramB"));
  EXPECT_EQ(field(line, "paramA"), "1");
  EXPECT_EQ(field(line, "paramC"), "1");
  EXPECT_EQ(field(line, "hostmode"), "2");
}

// ---- The ways a session ends -------------------------------------------------------------

TEST_F(DataSourceProcess, CancelAtTheServerAsksToClose) {
  serve({{"user", "cancel"}});
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  // The close request must come without an image having been announced before it.
  EXPECT_EQ(numberField(host.ask("count"), "xferready"), 0);
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
}

TEST_F(DataSourceProcess, HostClosingInsideTheNotificationDoesNotHang) {
  // A host whose source manager calls it back on the source's own thread, and that
  // disables and closes the source right there: the client thread cannot wait for
  // itself, and the host must survive to open the source again.
  serve({{"user", "cancel"}});
  // Armed before the enable, because the notification can arrive as soon as the source is enabled.
  ASSERT_EQ(field(host.ask("closeincallback"), "armed"), "1");
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  std::string count;
  // The callback runs on another thread, so its result is polled for up to 100 * 50 ms = 5 s. The
  // loop counts on numberField() being negative while the field is absent, as it is in the empty
  // string at the start.
  for (int i = 0; i < 100 && numberField(count, "incallback") < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = host.ask("count");
  }
  EXPECT_EQ(numberField(count, "incallback"), 0) << count;  // both TWRC_SUCCESS
  // Opening again shows that the close made inside the callback left the source in a usable state.
  EXPECT_EQ(field(host.ask("open"), "rc"), "0");
  EXPECT_EQ(field(host.ask("close"), "rc"), "0");
}

TEST_F(DataSourceProcess, BusyServerIsReportedAtDisable) {
  serve({{"busy", "1"}});
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  // The box must not be up yet when the close request arrives; it is looked for again after the
  // disable, which is when it has to appear.
  EXPECT_EQ(ns.messageBoxes().find("Image Server is busy!"), std::string::npos);
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
  const std::string boxes = ns.messageBoxes();
  EXPECT_NE(boxes.find("caption=TWAIN\tstyle=0x00040000\ttext=Image Server is busy!"),
            std::string::npos)
      << boxes;
}

TEST_F(DataSourceProcess, ServerRestartedBetweenRoundsAsksToClose) {
  serve({{"new_ticket_after", "1"}});
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  // The host does nothing between the two notifications: the client goes on to its next round by
  // itself, and there the ticket no longer fits.
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  // Shows that the ticket was the cause, and not some other failure that also ends in a close
  // request.
  EXPECT_TRUE(serverLogHas("refused wrong-ticket"));
  EXPECT_EQ(numberField(host.ask("count"), "xferready"), 1);
}

TEST_F(DataSourceProcess, DisableWhileTheUserDecidesEndsTheThread) {
  serve({{"user", "never"}});
  start();
  // The grab has to be pending before the pause, or the disable would not meet the client in its
  // event loop.
  ASSERT_TRUE(serverLogHas("cmd=6 "));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // at least one ping
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
  EXPECT_TRUE(serverLogHas("cmd=9 "));
  // A session that the host ends itself must not also ask the host to close.
  EXPECT_EQ(numberField(host.ask("count"), "closedsreq"), 0);
  EXPECT_GE(countOf(ns.serverLog(), "cmd=1 "), 1);
  const std::string lines = ns.debugLines();
  EXPECT_NE(lines.find("EXIT THREAD in EVENT LOOP"), std::string::npos);
  EXPECT_NE(lines.find("Thread Exit Event accepted"), std::string::npos);
}

TEST_F(DataSourceProcess, CloseWhileEnabledStopsTheThreadFirst) {
  serve({{"user", "never"}});
  start();
  ASSERT_TRUE(serverLogHas("cmd=6 "));
  // No disable is sent first. Command 9 in the log shows that close ended the session at the
  // server as well.
  EXPECT_EQ(field(host.ask("close"), "rc"), "0");
  EXPECT_TRUE(serverLogHas("cmd=9 "));
  // The source is closed: it can be opened again.
  EXPECT_EQ(field(host.ask("open"), "rc"), "0");
}

struct PixelTypeCase {
  const char* name;
  // Depth of the server's image; hostType and hostBits give the format asked for and the depth
  // that must arrive.
  std::uint32_t serverBits;
  const char* hostType;
  std::uint32_t hostBits;
};
void PrintTo(const PixelTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class OtherPixelType : public DataSourceProcess,
                       public ::testing::WithParamInterface<PixelTypeCase> {};

TEST_P(OtherPixelType, IsConvertedForTheHost) {
  // Grey asked for from a colour camera (or the reverse) is delivered, converted.
  const PixelTypeCase c = GetParam();
  const std::uint32_t width = 13, height = 7;
  serve({{"bits", std::to_string(c.serverBits)},
         {"width", std::to_string(width)},
         {"height", std::to_string(height)}});
  // The steps of start() are written out because the pixel type has to be set after the open and
  // before the enable.
  ASSERT_EQ(host.ask("load"), "loaded=1");
  ASSERT_EQ(field(host.ask("open"), "rc"), "0");
  ASSERT_EQ(field(host.ask(std::string("pixeltype ") + c.hostType), "rc"), "0");
  ASSERT_EQ(field(host.ask("enable 5000"), "rc"), "0");
  ASSERT_EQ(waitNotification(), "XFERREADY");
  const std::string info = host.ask("info");
  EXPECT_EQ(numberField(info, "bpp"), c.hostBits) << info;
  EXPECT_EQ(numberField(info, "type"), c.hostBits == 8 ? TWPT_GRAY : TWPT_RGB);
  const auto file = ns.file("image.out");
  ASSERT_EQ(field(host.ask("native " + file.string()), "rc"), "6");
  const std::vector<std::uint8_t> dib = readBytes(file);
  const std::size_t start = 40 + (c.hostBits == 8 ? 1024 : 0);
  const std::size_t row = link::bitmapRowLength(width, c.hostBits);
  ASSERT_EQ(dib.size(), start + row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = dib.data() + start + (height - 1 - y) * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (c.hostBits == 8) {
        // The weights add up to 128, so the shift brings the sum back to a byte. A pure blue of
        // 255 gives 15 * 255 = 3825, and 3825 >> 7 is 29.
        const unsigned luma = (15u * patternByte(x, y, 0) + 75u * patternByte(x, y, 1) +
                               38u * patternByte(x, y, 2)) >>
                              7;
        ASSERT_EQ(line[x], luma) << x << "," << y;
      } else {
        // The single grey value is repeated in all three colour bytes.
        for (std::uint32_t ch = 0; ch < 3; ++ch)
          ASSERT_EQ(line[3 * x + ch], patternByte(x, y, 0)) << x << "," << y;
      }
    }
  }
  // A mismatch of formats must lead to a conversion and not to the box that refuses the image.
  EXPECT_EQ(ns.messageBoxes().find("does not support this image format"), std::string::npos);
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
}

INSTANTIATE_TEST_SUITE_P(Conversions, OtherPixelType,
                         ::testing::Values(PixelTypeCase{"GreyImageForAnRgbHost", 8, "rgb", 24},
                                           PixelTypeCase{"ColourImageForAGreyHost", 24, "gray", 8},
                                           PixelTypeCase{"Rgba32ImageForAGreyHost", 32, "gray", 8}),
                         [](const ::testing::TestParamInfo<PixelTypeCase>& test) {
                           return test.param.name;
                         });

// ---- Settings kept with the host window ----------------------------------------------------

class SettingsAcrossEnables : public DataSourceProcess,
                              public ::testing::WithParamInterface<bool> {};

// The server hands out a settings text in the first session, and the second enable with the same
// host window must send it back. With reload the library is unloaded in between, so the settings
// have to outlast it.
TEST_P(SettingsAcrossEnables, AreSentAtTheNextEnable) {
  const bool reload = GetParam();
  const std::string sent = "settings=<device name=\"cam\" zoom=\"2\"/>";
  serve({{"settings", "<device name=\"cam\" zoom=\"2\"/>"}});
  start("5a5a");
  ASSERT_EQ(waitNotification(), "XFERREADY");
  ASSERT_TRUE(serverLogHas("cmd=4 "));
  // the first round had nothing to send
  EXPECT_NE(ns.serverLog().find("settings=\n"), std::string::npos);
  ASSERT_EQ(field(host.ask("disable"), "rc"), "0");
  // The first session may have gone into another round and sent the settings already, so only an
  // increase over this count proves that the second enable sent them.
  const int before = countOf(ns.serverLog(), sent);
  if (reload) {
    ASSERT_EQ(field(host.ask("close"), "rc"), "0");
    ASSERT_EQ(host.ask("unload"), "unloaded=1");
    ASSERT_EQ(host.ask("load"), "loaded=1");
    ASSERT_EQ(field(host.ask("open"), "rc"), "0");
  }
  ASSERT_EQ(field(host.ask("enable 5a5a"), "rc"), "0");
  // Polls for up to 500 * 20 ms = 10 s. waitForText() would not do here, as it could be satisfied
  // by a line from the first session.
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      if (countOf(ns.serverLog(), sent) > before)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }());
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
}

INSTANTIATE_TEST_SUITE_P(Library, SettingsAcrossEnables, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "AfterReload" : "SameLibrary";
                         });

TEST_F(DataSourceProcess, AnotherHostWindowStartsWithoutSettings) {
  serve({{"settings", "<device name=\"cam\"/>"}});
  start("1111");
  ASSERT_EQ(waitNotification(), "XFERREADY");
  ASSERT_TRUE(serverLogHas("cmd=4 "));
  ASSERT_EQ(field(host.ask("disable"), "rc"), "0");
  // Marks the end of the first session in the log, so that its settings lines are not taken for
  // those of the second window.
  const std::size_t before = ns.serverLog().size();
  ASSERT_EQ(field(host.ask("enable 2222"), "rc"), "0");
  ASSERT_EQ(waitNotification(), "XFERREADY");
  const std::string after = ns.serverLog().substr(before);
  EXPECT_NE(after.find("settings=\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("settings=<device"), std::string::npos) << after;
}

// ---- Finding and starting the server -------------------------------------------------------

TEST_F(DataSourceProcess, StaleWindowStartsTheProgramInLoadPath) {
  // The test starts no server itself, but the one that the data source starts needs its script in
  // place.
  ns.writeServerScript({});
  setUserDword(link::kValueServerWindow, 0x7777);  // a window that does not exist
  setUserString(link::kValueStartTicks, "12");
  setMachineString(link::kValueLoadPath, (binDir() / "zorvi-fake-server").string());
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  // The arguments in the log tell a server started by the data source from one started by the
  // test.
  EXPECT_NE(ns.serverLog().find("start args=onlyClientStartsServerTWAIN minimised=1"),
            std::string::npos)
      << ns.serverLog();
  EXPECT_EQ(countOf(ns.serverLog(), "start args"), 1);
}

TEST_F(DataSourceProcess, RunningServerIsUsedWithoutStartingAnother) {
  serve({});
  // The path names a program that would really start, so a needless second start would show as
  // another "start args" line. The one expected line comes from serve().
  setMachineString(link::kValueLoadPath, (binDir() / "zorvi-fake-server").string());
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  EXPECT_EQ(countOf(ns.serverLog(), "start args"), 1);
}

struct LeftoverCase {
  const char* name;
  std::uint32_t serverWindow;  // "HMWND" left behind
  bool startTicks;             // "StartTicks" left behind too
};
void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

class LeftoversOfAServer : public DataSourceProcess,
                           public ::testing::WithParamInterface<LeftoverCase> {};

// Both leftovers have to be recognised as dead at once; waiting for them would end in a timeout
// and its message boxes.
TEST_P(LeftoversOfAServer, StartTheProgramWithoutWaitingOrBoxes) {
  // A start that crashed ("HMWND" 0, nobody holds the start event) or a server
  // that is gone: no server runs, so the program in "LoadPath" is started.
  const LeftoverCase c = GetParam();
  ns.writeServerScript({});
  setUserDword(link::kValueServerWindow, c.serverWindow);
  if (c.startTicks)
    setUserString(link::kValueStartTicks, "12");
  setUserDword(link::kValueWaitAppTicks, 3000);
  setMachineString(link::kValueLoadPath, (binDir() / "zorvi-fake-server").string());
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  EXPECT_EQ(ns.messageBoxes(), "");
  EXPECT_EQ(countOf(ns.serverLog(), "start args"), 1);
}

// The first case looks like a server that is still starting, the second like one that is running.
// Neither has a live process behind it.
INSTANTIATE_TEST_SUITE_P(Registry, LeftoversOfAServer,
                         ::testing::Values(LeftoverCase{"CrashedStart", 0, true},
                                           LeftoverCase{"StaleWindowWithoutTicket", 0x7777, false}),
                         [](const ::testing::TestParamInfo<LeftoverCase>& test) {
                           return test.param.name;
                         });

TEST_F(DataSourceProcess, LoadPathWithANulInsideIsRefused) {
  ns.writeServerScript({});
  // The length 9 is given because a string built from the literal alone would stop at the NUL and
  // be empty. Cut at the NUL, the value would be a valid program path, so a reader that ignores
  // the rest would start the server and be noticed.
  setMachineString(link::kValueLoadPath,
                   (binDir() / "zorvi-fake-server").string() + std::string("\0 --other", 9));
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  EXPECT_EQ(ns.serverLog().find("start args"), std::string::npos) << ns.serverLog();
}

// With an empty registry there is neither a window to talk to nor a program to start, so the user
// gets an error box and the host a close request.
TEST_F(DataSourceProcess, NoServerAndNoLoadPathCannotLoad) {
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  EXPECT_NE(
      ns.messageBoxes().find("caption=Error\tstyle=0x00000010\ttext=Cannot load Image Server!"),
      std::string::npos);
  EXPECT_NE(ns.debugLines().find("Cannot load server!"), std::string::npos);
}

TEST_F(DataSourceProcess, StartingServerIsAwaitedThroughTheStartEvent) {
  serve({{"handshake_delay_ms", "1500"}}, false);
  // "start args" is logged before the handshake, so the enable falls into the 1500 ms in which the
  // server is still starting.
  ASSERT_TRUE(waitForText(ns.file("server.log"), "start args", 10000));
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  EXPECT_EQ(ns.messageBoxes(), "");
}

// The limit is rounded up to whole seconds: 2500 ms gives three slices and so 3 s, 1500 ms gives
// two and so 2 s. A handshake after 2.2 s is inside the first and outside the second.
struct SliceCase {
  const char* name;
  std::uint32_t waitAppTicks;
  bool reached;
};
void PrintTo(const SliceCase& c, std::ostream* os) {
  *os << c.name;
}

class StartEventSlices : public DataSourceProcess,
                         public ::testing::WithParamInterface<SliceCase> {};

TEST_P(StartEventSlices, WaitInWholeSeconds) {
  const SliceCase c = GetParam();
  // A server that is starting: "HMWND" is 0 and the handshake comes 2.2 s
  // after the server began, a little less after the data source begins to
  // wait: inside three slices of a second, after two.
  setUserDword(link::kValueWaitAppTicks, c.waitAppTicks);
  ns.writeServerScript({{"handshake_delay_ms", "2200"}});
  server = startFakeServer();
  // Ties the enable to the server's start; without it the 2.2 s could not be set against the
  // slices.
  ASSERT_TRUE(waitForText(ns.file("server.log"), "start args", 10000));
  start();
  if (c.reached) {
    EXPECT_EQ(waitNotification(), "XFERREADY");
  } else {
    EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
    const std::string boxes = ns.messageBoxes();
    // The doubled backslashes match a backslash and a letter in the record, where the line breaks
    // of a box are written out as text.
    EXPECT_NE(
        boxes.find("text=Cannot Load Server\\n\\rWaitForStartApp: Timeout waiting for Server"),
        std::string::npos)
        << boxes;
    EXPECT_NE(boxes.find("text=Cannot Load Server\\n\\rGrabServer doesnt send StartEvent!"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, StartEventSlices,
                         ::testing::Values(SliceCase{"ThreeSlicesFor2500", 2500, true},
                                           SliceCase{"TwoSlicesFor1500", 1500, false}),
                         [](const ::testing::TestParamInfo<SliceCase>& test) {
                           return test.param.name;
                         });

// ---- The source manager, however the host loaded it -----------------------------------------

TEST(SourceManagerByPath, NotificationsReachAManagerTheHostLoadedByItsFullPath) {
  // As a host that opens "/usr/local/lib/libtwaindsm.so" by its path: the folder
  // is on no search path, and nobody names the library to the data source.
  PrivateNamespace ns;
  const auto folder = ns.file("opt") / "lib";
  std::filesystem::create_directories(folder);
  const auto manager = folder / "libtwaindsm.so";
  // The copy gets the library's usual name in a folder that only this test knows, so it can be
  // found only as the library already loaded in the process.
  std::filesystem::copy_file(binDir() / "libzorvi-test-dsm.so", manager);
  ns.writeServerScript({});
  startFakeServer();
  ASSERT_TRUE(waitForText(ns.file("server.log"), "handshake", 10000));
  // The fixture's host takes no arguments, so this test builds its own with the path of the
  // manager.
  Host host({"--dsm", manager.string()});
  ASSERT_EQ(host.ask("load"), "loaded=1");
  ASSERT_EQ(field(host.ask("open"), "rc"), "0");
  ASSERT_EQ(field(host.ask("enable 5000"), "rc"), "0");
  // The notification travels through the manager, so its arrival shows that the source found the
  // copy that the host had loaded.
  EXPECT_EQ(field(host.ask("wait 20000", 30000), "msg"), "XFERREADY");
  EXPECT_EQ(field(host.ask("native " + ns.file("image.out").string()), "rc"), "6");
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
}

// ---- What a host process leaves behind ------------------------------------------------------

/// The pids that window files in the runtime folder name.
std::vector<long> windowOwners() {
  std::vector<long> owners;
  const char* folder = std::getenv("ZORVI_RUNTIME_DIR");
  if (folder == nullptr)
    return owners;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 tests for a prefix without searching the rest of the name.
    if (entry.path().filename().string().rfind("win.", 0) != 0)
      continue;
    const std::string text = readFile(entry.path());
    // The line break in the pattern ties "pid" to the start of a line. The number follows 5
    // characters on, and strtol stops at the first character that is not a digit. Files without
    // such a line are passed over.
    const auto at = text.find("\npid ");
    if (at != std::string::npos)
      owners.push_back(std::strtol(text.c_str() + at + 5, nullptr, 10));
  }
  return owners;
}

TEST_F(DataSourceProcess, WindowFilesOfEndedHostsAreCleanedUp) {
  // A host that ran a session and ended leaves its stand-in window's file; the
  // next process that uses the runtime folder removes it. (The server ends
  // with its only client; the next host starts another.)
  serve({});
  setMachineString(link::kValueLoadPath, (binDir() / "zorvi-fake-server").string());
  pid_t first = -1;
  {
    // The block ends the first host before start() is called, so that its window file belongs to a
    // process that is gone.
    Host earlier;
    first = earlier.pid();
    ASSERT_EQ(earlier.ask("load"), "loaded=1");
    ASSERT_EQ(field(earlier.ask("open"), "rc"), "0");
    ASSERT_EQ(field(earlier.ask("enable 6000"), "rc"), "0");
    ASSERT_EQ(field(earlier.ask("wait 20000", 30000), "msg"), "XFERREADY");
    ASSERT_EQ(field(earlier.ask("disable"), "rc"), "0");
    const std::vector<long> owners = windowOwners();
    // Checked while the first host still lives: without this, a file that was never written would
    // pass for one that was cleaned up.
    ASSERT_NE(std::find(owners.begin(), owners.end(), first), owners.end());
  }
  start();
  ASSERT_EQ(waitNotification(), "XFERREADY");
  const std::vector<long> owners = windowOwners();
  EXPECT_EQ(std::find(owners.begin(), owners.end(), first), owners.end());
  // The clean-up has to spare the files of living processes, such as that of the new host.
  EXPECT_NE(std::find(owners.begin(), owners.end(), host.pid()), owners.end());
}

// ---- A server that misbehaves ---------------------------------------------------------------

class ServerNeverAnswers : public DataSourceProcess,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerNeverAnswers, TheHostsThreadIsFreeWithinTwoSeconds) {
  // The server takes the settings request and never answers it (as one that
  // waits for its user inside the request): the host's disable or close, which
  // end the client thread, must not wait for it.
  serve({{"hang_on", "5"}});
  start();
  // The disable or close must meet a request that is already hanging, or the test would measure an
  // ordinary end of session.
  ASSERT_TRUE(serverLogHas("hanging cmd=5"));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(field(host.ask(GetParam(), 10000), "rc"), "0");
  // When the parameter was "close", the source is closed already and this second close fails with
  // 1. After a disable it is the first close and succeeds. Both calls together must stay under two
  // seconds.
  EXPECT_EQ(field(host.ask("close", 10000), "rc"), std::string(GetParam()) == "close" ? "1" : "0");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(numberField(host.ask("count"), "closedsreq"), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServerNeverAnswers, ::testing::Values("disable", "close"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                           // Turned into a string first, since == on two char pointers compares
                           // addresses and not text.
                           return std::string(test.param) == "disable" ? "DisableThenClose"
                                                                       : "CloseWhileEnabled";
                         });

TEST_F(DataSourceProcess, StoppedServerIsGoneWithinTwoSeconds) {
  // SIGSTOP while the user decides: the next ping is not answered in time, the
  // host is asked to close, and the disable that follows returns.
  serve({{"user", "never"}});
  start();
  ASSERT_TRUE(serverLogHas("cmd=6 "));
  // A stopped process still exists, so the client can notice the loss only by a reply that does
  // not come in time.
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  EXPECT_EQ(waitNotification(2500), "CLOSEDSREQ");
  EXPECT_EQ(field(host.ask("disable", 5000), "rc"), "0");
  EXPECT_NE(ns.debugLines().find("Error Timeout!"), std::string::npos);
  // Lets the server run again, so that it can react to whatever ends it after the test.
  kill(server, SIGCONT);
}

TEST_F(DataSourceProcess, BadProtocolVersionIsReported) {
  serve({{"bad_version", "1"}});
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  const std::string boxes = ns.messageBoxes();
  EXPECT_NE(boxes.find("text=The Image Server does not support this protocol."), std::string::npos)
      << boxes;
}

// The lie is passed to the server's script by name. A false size or format makes the image
// unusable and ends the session, while a false settings length costs only the settings text.
struct LieCase {
  const char* name;
  const char* lie;
  bool imageAnnounced;
};
void PrintTo(const LieCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerLies : public DataSourceProcess, public ::testing::WithParamInterface<LieCase> {};

TEST_P(ServerLies, NothingOutsideTheBlockIsRead) {
  const LieCase c = GetParam();
  serve({{"lie", c.lie}, {"grab_delay_ms", "100"}});
  start();
  if (c.imageAnnounced) {
    ASSERT_EQ(waitNotification(), "XFERREADY");
    // the settings text was refused: the next round sends none
    ASSERT_TRUE([&] {
      for (int i = 0; i < 500; ++i) {
        // The second settings line belongs to the round after the lie, and that is the one that
        // shows whether the false text was kept.
        if (countOf(ns.serverLog(), "settings=") >= 2)
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    }());
    const std::string log = ns.serverLog();
    EXPECT_GE(countOf(log, "settings=\n"), 2);
    // Both counts come from the same copy of the log, as the server may go on writing. They are
    // equal only if no settings line carries any text.
    EXPECT_EQ(countOf(log, "settings="), countOf(log, "settings=\n"));
  } else {
    EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
    EXPECT_EQ(numberField(host.ask("count"), "xferready"), 0);
    // The debug line ties the close request to the failed grab.
    EXPECT_NE(ns.debugLines().find("Error GRAB!"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Lies, ServerLies,
                         ::testing::Values(LieCase{"ImageSize", "size", false},
                                           LieCase{"ImageFormat", "format", false},
                                           LieCase{"SettingsLength", "settings", true}),
                         [](const ::testing::TestParamInfo<LieCase>& test) {
                           return test.param.name;
                         });

// The parameter is the command during which the server process ends.
class ServerDies : public DataSourceProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ServerDies, WhileHandlingIsAFailureNotAReply) {
  serve({{"die_on", std::to_string(GetParam())}});
  start();
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
  // Holds for each of the four commands, so the image may be announced only after all of them have
  // been answered.
  EXPECT_EQ(numberField(host.ask("count"), "xferready"), 0);
  EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerDies, ::testing::Values(5, 6, 8, 7),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return "Command" + std::to_string(test.param);
                         });

}  // namespace
}  // namespace zorvi::twain::testing
