// The real server program: the checks of its start-up, the start handshake after
// the splash, requests from another process, and its end when its clients go.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "tests/server/server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

using testing::Client;
using testing::registryDword;
using testing::registryString;
using testing::ServerProfile;

// Each test starts the program inside the fixture's own namespace. The child takes a copy of the
// environment when it is spawned, so every variable it should see has to be set before start() is
// called.
class ServerProgramTest : public test::NamespaceTest {
 protected:
  // ns belongs to the base class and so exists before this member, which needs its root. On the
  // way out the order turns round: the XDG variables are restored first, then the folders go.
  ServerProfile profile_{ns.root()};

  // Output is not captured because these tests do not read it. The child then writes to the test's
  // own standard output, and there is no pipe that could fill up and block it.
  test::ChildProcess start(std::vector<std::string> args) {
    test::ChildProcess::Options options;
    options.args = std::move(args);
    options.captureStdout = false;
    return test::ChildProcess::start("zorvi-twain", options);
  }

  // The child writes this log through the inherited ZORVI_MESSAGEBOX_LOG. Read it after wait() has
  // returned an exit code, when no further record can be added.
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }
};

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;
};

// ServerProgramTest is already a gtest Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class RefusedStartTest : public ServerProgramTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStartTest, EndsWithItsMessage) {
  test::ChildProcess server = start(GetParam().args);
  ASSERT_TRUE(server.valid());
  // A time-out gives nullopt, which does not equal 1, so a server that hangs fails here as well.
  EXPECT_EQ(server.wait(20000), 1);
  const auto records = boxes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, GetParam().text);
  // The server object was constructed: "HMWND" says "starting", nobody answers.
  EXPECT_EQ(registryDword(link::kValueServerWindow), 0u);
}

// The first two cases fail on the start word itself. The last two get past it and fail on what
// follows: nothing in one, a misspelled TWAIN in the other.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedStartTest,
    ::testing::Values(
        RefusedCase{"ByHand", {}, "This Application cannot be started directly!"},
        RefusedCase{"OtherWords", {"TWAIN"}, "This Application cannot be started directly!"},
        RefusedCase{"NoHostMode", {"onlyClientStartsServer"}, "Host Application not supported"},
        RefusedCase{
            "WrongHostWord", {"onlyClientStartsServerTWIAN"}, "Host Application not supported"}),
    [](const ::testing::TestParamInfo<RefusedCase>& test) { return test.param.name; });

TEST_F(ServerProgramTest, WithoutADisplaySaysSoAndHowToRunOffscreen) {
  // The variables are removed for this one command, so the test's own environment stays as it is.
  // The quotes keep a path with spaces together, and 2>&1 is needed because popen reads standard
  // output alone.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"" +
                              (test::binDir() / "zorvi-twain").string() +
                              "\" onlyClientStartsServerTWAIN 2>&1";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[512];
  // Reading to the end of the output first keeps the child from blocking on a full pipe while
  // pclose waits for it.
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
    text += chunk;
  }
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code. The shell passes on the code of its last
  // command, here the server's 1.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("no display found"), std::string::npos) << text;
  EXPECT_NE(text.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << text;
}

TEST_F(ServerProgramTest, MissingLanguageModuleEndsStartUp) {
  const std::filesystem::path folder = ns.root() / "program";
  std::filesystem::create_directories(folder);
  // The program is copied alone into a new folder, so nothing that lies beside the original lies
  // beside the copy. The absolute path given to start() bypasses the search in binDir().
  std::filesystem::copy_file(test::binDir() / "zorvi-twain", folder / "zorvi-twain");
  test::ChildProcess::Options options;
  options.args = {"onlyClientStartsServerTWAIN"};
  options.captureStdout = false;
  test::ChildProcess server = test::ChildProcess::start((folder / "zorvi-twain").string(), options);
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(server.wait(20000), 1);
  const auto records = boxes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Error: Unable to load language file");
  // The mask keeps the icon bits of the style and leaves out the button set in the low four bits.
  EXPECT_EQ(records[0].style & 0xF0, platform::MbIconError);
}

TEST_F(ServerProgramTest, HandshakeAfterTheSplashThenServesAndQuitsWhenItsClientGoes) {
  // Created before the server starts, so that the signal has somewhere to go. An auto-reset event
  // holds the signal until one wait takes it, so a signal that comes before the wait is not lost.
  platform::NamedEvent started =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  ASSERT_TRUE(started.valid());
  test::ChildProcess server = start({"onlyClientStartsServerTWAIN"});
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(started.wait(15000), platform::WaitResult::Signaled);

  const std::optional<std::uint32_t> window = registryDword(link::kValueServerWindow);
  ASSERT_TRUE(window.has_value());
  // Zero is what the registry holds while the server is still starting, as the refused starts
  // above show. After the event it must be a real window.
  ASSERT_NE(*window, 0u);
  EXPECT_TRUE(platform::isWindow(*window));
  const std::optional<std::string> ticks = registryString(link::kValueStartTicks);
  ASSERT_TRUE(ticks.has_value());
  // The start ticks are stored as decimal text and double as the ticket that goes with each
  // message to the server.
  const auto ticket = static_cast<std::uint32_t>(std::stoul(*ticks));
  EXPECT_TRUE(registryString(link::kValueStartTime).has_value());
  EXPECT_NE(profile_.text().find("countertwain=1"), std::string::npos) << profile_.text();

  // A stale ticket is refused.
  EXPECT_EQ(platform::sendMessage(*window, link::WM_GRBSRV_NEWID, ticket + 1, 0).value,
            link::kReturnWrongTicket);

  // This window stands for the client: its handle goes into each request as ClientId, and
  // destroying it below is how the client disappears.
  platform::Window host = platform::Window::create(nullptr);
  Client client(*window, ticket, host.handle());
  const Client::Reply ping = client.send(link::GRBSRV_CMD_PING);
  EXPECT_EQ(ping.value, link::kReturnHandled);
  EXPECT_EQ(ping.header.Result, link::kResultOk);
  const Client::Reply format = client.send(link::GRBSRV_CMD_GET_FORMAT);
  EXPECT_EQ(format.header.ParamA, 0u);
  EXPECT_EQ(client.send(link::GRBSRV_CMD_CLOSE).header.Result, link::kResultOk);

  // The server stays while its client lives, and ends at the next poll after.
  EXPECT_FALSE(server.wait(1200).has_value());
  host.destroy();
  // Exit code 0 shows an orderly end. A server killed by a signal would give 128 or more.
  EXPECT_EQ(server.wait(10000), 0);
}

TEST_F(ServerProgramTest, HandshakeWritesItsDebugLine) {
  const std::filesystem::path debugLog = ns.root() / "debug.log";
  // Must be in place before start(), as the child gets its environment only once.
  test::ScopedEnv debug("ZORVI_DEBUG_LOG", debugLog.string());
  platform::NamedEvent started =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  test::ChildProcess server = start({"onlyClientStartsServerTWAIN"});
  ASSERT_EQ(started.wait(15000), platform::WaitResult::Signaled);
  // The line follows the event.
  std::string text;
  // Rereads the whole log every 10 ms, for at least ten seconds before it gives up. A file that
  // does not exist yet reads as empty text and simply leads to another round.
  for (int i = 0; i < 1000 && text.find("Start Event created!\n") == std::string::npos; ++i) {
    platform::sleepMs(10);
    std::ifstream in(debugLog);
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("Start Event created!\n"), std::string::npos) << text;
}

// A server nobody contacted ends only after a minute (the orphan time, shortened
// in the reliability tests), not as soon as it starts.
TEST_F(ServerProgramTest, NoQuitWithinTheFirstMinuteWithoutAClient) {
  platform::NamedEvent started =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  test::ChildProcess server = start({"onlyClientStartsServerTWAIN"});
  ASSERT_EQ(started.wait(15000), platform::WaitResult::Signaled);
  // No value means that the server was still running when the 1.5 seconds were over. The
  // destructor of ChildProcess then kills it.
  EXPECT_FALSE(server.wait(1500).has_value()) << "the server ended without ever having a client";
}

}  // namespace
}  // namespace zorvi::server
