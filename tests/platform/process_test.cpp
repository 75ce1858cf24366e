// The platform layer across real processes: the helper program plays the
// other side.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::ChildProcess;
using test::NamespaceTest;

constexpr const char* kHelper = "zorvi_platform_helper";

// These numbers must equal the ones in the helper's own enum, because only the raw value crosses
// to the other process. A number the helper's switch does not know falls into its default branch
// and comes back as -1.
enum HelperMessage : std::uint32_t {
  kAdd = 0x500,
  kPid = 0x501,
  kHang = 0x502,
  kQuit = 0x503,
  kPosted = 0x504,
  kCount = 0x505,
};

class CrossProcessTest : public NamespaceTest {
 protected:
  // A failed start is recorded with EXPECT, so the test goes on and the child is still returned.
  // Tests that depend on the helper being set up wait for its "ready" line next.
  ChildProcess startHelper(std::vector<std::string> args) {
    ChildProcess child = ChildProcess::start(kHelper, std::move(args));
    EXPECT_TRUE(child.valid());
    return child;
  }
  // Starts the helper in window mode and parses the handle from its first line: for "hwnd 123",
  // substr(5) leaves "123". The helper prints that line only once its window is valid, so a
  // message can be sent straight away. Without the line the result is 0, which callers must reject
  // before using the handle.
  static Hwnd startWindow(ChildProcess& child) {
    child = ChildProcess::start(kHelper, {"window"});
    const auto line = child.waitForLine("hwnd ");
    if (!line)
      return 0;
    return static_cast<Hwnd>(std::stoul(line->substr(5)));
  }
};

// ---- Windows and messages ------------------------------------------------------

TEST_F(CrossProcessTest, SentMessageIsHandledByTheOwnerAndItsResultReturned) {
  ChildProcess owner;
  const Hwnd window = startWindow(owner);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(isWindow(window));
  // The helper adds wParam and lParam in its own process, so 40 and 2 must come back as 42. This
  // covers both parameters and the result in one round trip.
  const SendResult sum = sendMessage(window, kAdd, 40, 2);
  ASSERT_TRUE(sum.ok) << sum.error;
  EXPECT_EQ(sum.value, 42);
  // The sign of lParam and of the result has to survive the trip: 0 + -5 must come back as -5, not
  // as a large unsigned number.
  const SendResult negative = sendMessage(window, kAdd, 0, -5);
  ASSERT_TRUE(negative.ok);
  EXPECT_EQ(negative.value, -5);
  // The handler answers with its own getpid(), so a match shows that it ran in the owner and not
  // in the sender.
  const SendResult pid = sendMessage(window, kPid, 0, 0);
  ASSERT_TRUE(pid.ok);
  EXPECT_EQ(pid.value, owner.pid());
  // The handler sets its quit flag and returns 7. The reply still has to reach this side, although
  // the helper's loop ends after that dispatch and the process exits with 0.
  const SendResult quit = sendMessage(window, kQuit, 0, 0);
  ASSERT_TRUE(quit.ok);
  EXPECT_EQ(quit.value, 7);
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_FALSE(isWindow(window));  // its owner is gone
  const SendResult gone = sendMessage(window, kAdd, 1, 1);
  EXPECT_FALSE(gone.ok);
}

TEST_F(CrossProcessTest, PostedMessagesArriveInOrderBeforeALaterSend) {
  ChildProcess owner;
  const Hwnd window = startWindow(owner);
  ASSERT_NE(window, 0u);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(postMessage(window, kPosted, 0, 0));
  // A post returns at once; the owner counts them as its dispatcher runs.
  std::intptr_t count = 0;
  // Asks again until all five posts are counted, with at most 100 tries and 10 ms between them, so
  // a slow owner has about a second. Asking repeatedly is harmless, because kCount returns the
  // counter without changing it.
  for (int tries = 0; tries < 100 && count < 5; ++tries) {
    count = sendMessage(window, kCount, 0, 0).value;
    if (count < 5)
      sleepMs(10);
  }
  EXPECT_EQ(count, 5);
}

TEST_F(CrossProcessTest, NoSuchWindowIsAFailure) {
  // No window was created in this test, so the handle belongs to nobody. Send, post and isWindow
  // must each report that, and the send must name ENOENT as the reason.
  const SendResult result = sendMessage(0x12345678, kAdd, 1, 2);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_FALSE(postMessage(0x12345678, kAdd, 1, 2));
  EXPECT_FALSE(isWindow(0x12345678));
}

TEST_F(CrossProcessTest, OwnerKilledWhileHandlingIsAFailure) {
  ChildProcess owner;
  const Hwnd window = startWindow(owner);
  ASSERT_NE(window, 0u);
  // The send below blocks this thread, so the kill has to come from another one. Waiting for
  // "handling" puts the kill after the handler has started; a kill before delivery would test a
  // plain dead window instead.
  std::thread killer([&owner] {
    if (owner.waitForLine("handling"))
      owner.kill(SIGKILL);
  });
  const SendResult result = sendMessage(window, kHang, 0, 0);
  // The thread holds owner by reference, so it must be joined before owner is used again here or
  // destroyed.
  killer.join();
  EXPECT_FALSE(result.ok);
  // Only a non-zero error is required, since the test does not fix which code a connection lost in
  // mid-call gives.
  EXPECT_NE(result.error, 0);
  owner.wait();
  EXPECT_FALSE(isWindow(window));
}

TEST_F(CrossProcessTest, KilledOwnerLeavesNoLiveWindow) {
  ChildProcess owner;
  const Hwnd window = startWindow(owner);
  ASSERT_NE(window, 0u);
  // SIGKILL cannot be caught, so the helper gets no chance to destroy its window. The handle must
  // count as dead merely because its owner is gone.
  owner.kill(SIGKILL);
  owner.wait();
  EXPECT_FALSE(isWindow(window));
  EXPECT_FALSE(sendMessage(window, kAdd, 0, 0).ok);
}

TEST_F(CrossProcessTest, MalformedPacketsHaveNoEffect) {
  ChildProcess owner;
  const Hwnd window = startWindow(owner);
  ASSERT_NE(window, 0u);
  // Find the owner's socket and feed it garbage of every length.
  std::string socketPath;
  // The helper is the one window owner started in this private namespace, so its socket is found
  // by the "sock." prefix alone.
  for (const auto& entry : std::filesystem::directory_iterator(ns.runtimeDir()))
    if (entry.path().filename().string().rfind("sock.", 0) == 0)
      socketPath = entry.path();
  ASSERT_FALSE(socketPath.empty());
  // Length 0 connects and sends nothing at all, which covers a peer that stays silent. The other
  // lengths go out as one packet each.
  for (std::size_t length : {0, 1, 16, 31, 33, 64, 200}) {
    // SOCK_SEQPACKET keeps packet boundaries, so the owner receives each junk buffer as a single
    // message of exactly that length.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last byte of the zeroed address as the
    // terminator, even for a path that is too long.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<unsigned char> junk(length, 0xA5);
    // The owner may already have closed the connection. MSG_NOSIGNAL turns that into an error
    // return, where a plain send would raise SIGPIPE and end the test program.
    if (length > 0)
      send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    char reply[64];
    // Limits each recv to 200 ms. It returns 0 when the owner closes the connection and -1 when
    // the time runs out, and both count as no answer.
    timeval timeout{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_LE(recv(fd, reply, sizeof reply, 0), 0) << length;  // closed, never answered
    close(fd);
  }
  // The same owner must still serve a proper message after all the junk: 2 + 3 gives 5.
  const SendResult result = sendMessage(window, kAdd, 2, 3);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value, 5);
}

// ---- Events ------------------------------------------------------------------------

TEST_F(CrossProcessTest, EventSetInOneProcessWakesAWaiterInAnother) {
  // The test's own handle makes sure the event exists when the setter runs, because event-set only
  // opens an event and exits with 2 if there is none.
  NamedEvent event = NamedEvent::create("GrabSyncObj", EventReset::Manual);
  ChildProcess waiter = startHelper({"event-wait", "GrabSyncObj", "manual", "10000"});
  ASSERT_TRUE(waiter.waitForLine("ready"));
  // The helper prints "ready" before it enters the wait, so this pause gives it time to block. A
  // manual-reset event stays set, so a late waiter would still succeed, only without having been
  // woken.
  sleepMs(50);
  ChildProcess setter = startHelper({"event-set", "GrabSyncObj"});
  EXPECT_EQ(setter.wait(), 0);
  EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(CrossProcessTest, AutoResetWakesExactlyOneProcess) {
  NamedEvent event = NamedEvent::create("StartAppSyncObj", EventReset::Auto);
  ChildProcess a = startHelper({"event-wait", "StartAppSyncObj", "auto", "1500"});
  ChildProcess b = startHelper({"event-wait", "StartAppSyncObj", "auto", "1500"});
  ASSERT_TRUE(a.waitForLine("ready"));
  ASSERT_TRUE(b.waitForLine("ready"));
  sleepMs(50);
  event.set();
  const auto ra = a.wait();
  const auto rb = b.wait();
  ASSERT_TRUE(ra && rb);
  // The helper exits with 0 when released and with 1 on time-out. One of each adds up to 1; a sum
  // of 0 means both were released, and 2 means neither was.
  EXPECT_EQ(*ra + *rb, 1) << "exactly one waiter is released, the other times out";
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);  // consumed
}

TEST_F(CrossProcessTest, WaitForAnyAcrossProcessesPrefersTheLowestIndex) {
  NamedEvent grab = NamedEvent::create("GrabSyncObj", EventReset::Manual);
  NamedEvent cancel = NamedEvent::create("ClientCancelSyncObj", EventReset::Manual);
  // The event with the higher index is set first and the other second, so the expected 0 cannot
  // come from the order in which they were set. Each wait() lets one setter finish before the next
  // starts.
  ASSERT_EQ(startHelper({"event-set", "ClientCancelSyncObj"}).wait(), 0);
  ASSERT_EQ(startHelper({"event-set", "GrabSyncObj"}).wait(), 0);
  NamedEvent* events[] = {&grab, &cancel};
  EXPECT_EQ(waitForAny(events, 1000), 0);
  // Both events are manual-reset, so the first waitForAny left them set. Clearing the first one
  // leaves index 1 as the only one that can satisfy the next call.
  grab.reset();
  EXPECT_EQ(waitForAny(events, 1000), 1);
}

TEST_F(CrossProcessTest, LastCloseInAnotherProcessDestroysASetManualEvent) {
  ChildProcess holder = startHelper({"hold-event", "GrabSyncObj", "manual", "set"});
  ASSERT_TRUE(holder.waitForLine("ready"));
  {
    // This handle lives only inside the braces. If it stayed open, the holder's handle would not
    // be the last one and the event would rightly survive the kill.
    NamedEvent seen = NamedEvent::open("GrabSyncObj");
    ASSERT_TRUE(seen.valid());
    EXPECT_EQ(seen.wait(0), WaitResult::Signaled);
  }
  holder.kill(SIGKILL);
  holder.wait();
  // The last handle went with the holder: the next round starts clear.
  EXPECT_EQ(NamedEvent::open("GrabSyncObj").error(), ENOENT);
  // The holder had created the event already set. A new event under the same name must be clear,
  // or the next waiter would be released by a signal from the previous round.
  NamedEvent next = NamedEvent::create("GrabSyncObj", EventReset::Manual);
  EXPECT_FALSE(next.existed());
  EXPECT_EQ(next.wait(0), WaitResult::Timeout);
}

TEST_F(CrossProcessTest, KilledWaiterLeavesTheEventWorking) {
  NamedEvent event = NamedEvent::create("SettingSyncObj", EventReset::Auto);
  ChildProcess waiter = startHelper({"event-wait", "SettingSyncObj", "auto", "10000"});
  ASSERT_TRUE(waiter.waitForLine("ready"));
  waiter.kill(SIGKILL);
  waiter.wait();
  // The killed waiter must not use up this signal. The auto-reset event has to stay set until the
  // next helper, which opens it by name, consumes it and exits with 0; a lost signal would show as
  // exit code 1 after 5 seconds.
  event.set();
  ChildProcess next = startHelper({"event-wait", "SettingSyncObj", "auto", "5000"});
  EXPECT_EQ(next.wait(), 0);
}

// ---- Mappings ----------------------------------------------------------------------

TEST_F(CrossProcessTest, MappingIsSharedWithItsRealSize) {
  // The name has two spaces because the number is padded to eight columns, as requestBlockName
  // does it. The helper fills the mapping before it prints "ready", so the bytes can be read once
  // that line has arrived.
  ChildProcess holder = startHelper({"hold-mapping", "GRBSRVMEM  983041", "1996"});
  ASSERT_TRUE(holder.waitForLine("ready"));
  SharedMapping opened = SharedMapping::open("GRBSRVMEM  983041");
  ASSERT_TRUE(opened.valid());
  EXPECT_EQ(opened.size(), 1996u);
  // Index 1995 is the last byte of 1996, so this checks that the mapping is filled to its end and
  // not only at its start.
  EXPECT_EQ(static_cast<unsigned char*>(opened.data())[1995], 0x5A);
  // Creating over a live name must fail with EEXIST; it must neither shrink the block to 72 bytes
  // nor claim to have created it.
  SharedMapping again = SharedMapping::create("GRBSRVMEM  983041", 72);
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_FALSE(again.created());
}

// Runs the same kill-and-recreate steps for a mapping and for an event. The parameter picks the
// helper command and the checks that follow.
class KilledHolderTest : public CrossProcessTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledHolderTest, LeavesNoStuckName) {
  const std::string kind = GetParam();
  ChildProcess holder = kind == "mapping"
                            ? startHelper({"hold-mapping", "GRBSRVMEM  983041", "4096"})
                            : startHelper({"hold-event", "GRBSRVMEM  983041", "manual", "set"});
  ASSERT_TRUE(holder.waitForLine("ready"));
  holder.kill(SIGKILL);
  holder.wait();
  if (kind == "mapping") {
    EXPECT_EQ(SharedMapping::open("GRBSRVMEM  983041").error(), ENOENT);
    // While a holder lives, a create on this name gives EEXIST. After the kill it must start anew,
    // with the 72 bytes asked for and not the 4096 of the old block.
    SharedMapping fresh = SharedMapping::create("GRBSRVMEM  983041", 72);
    ASSERT_TRUE(fresh.valid());
    EXPECT_TRUE(fresh.created());
    EXPECT_EQ(fresh.error(), 0);
    EXPECT_EQ(fresh.size(), 72u);
  } else {
    // The new event differs from the old one in every property: the holder's was manual and set,
    // this one is auto and clear. Any state left behind would therefore show in one of the checks
    // below.
    NamedEvent fresh = NamedEvent::create("GRBSRVMEM  983041", EventReset::Auto);
    ASSERT_TRUE(fresh.valid());
    EXPECT_FALSE(fresh.existed());
    EXPECT_EQ(fresh.resetType(), EventReset::Auto);
    EXPECT_EQ(fresh.wait(0), WaitResult::Timeout);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledHolderTest, ::testing::Values("mapping", "event"));

// ---- Namespaces ----------------------------------------------------------------------

TEST_F(CrossProcessTest, TwoNamespacesDoNotSeeEachOther) {
  NamedEvent mine = NamedEvent::create("GrabSyncObj", EventReset::Manual);
  SharedMapping block = SharedMapping::create("GRBSRVMEM  983041", 100);
  Window window = Window::create(nullptr);
  // From here on names and handles are looked up in the other namespace, although the objects
  // created above stay open in this process.
  test::PrivateNamespace other;  // now the current one
  EXPECT_EQ(NamedEvent::open("GrabSyncObj").error(), ENOENT);
  EXPECT_EQ(SharedMapping::open("GRBSRVMEM  983041").error(), ENOENT);
  EXPECT_FALSE(isWindow(window.handle()));
  // A process of the other namespace does not find the event either.
  ChildProcess setter = startHelper({"event-set", "GrabSyncObj"});
  EXPECT_EQ(setter.wait(), 2);
  // isWindow looks in the current namespace, so the first one has to be made current again before
  // the window can be found.
  ns.activate();
  EXPECT_EQ(mine.wait(0), WaitResult::Timeout);
  EXPECT_TRUE(isWindow(window.handle()));
}

// ---- Registry ------------------------------------------------------------------------

TEST_F(CrossProcessTest, ConcurrentReaderNeverSeesATornValue) {
  {
    // Stores a complete value before the writer starts, so the reader finds one on its first
    // query. The text equals the writer's small value and is counted with it.
    RegistryKey key =
        RegistryKey::open(Hive::CurrentUser, "Software\\Torn", RegistryKey::Write, true);
    ASSERT_TRUE(key.setString("Value", std::string(100, 'a')));
  }
  // The helper alternates between 100 times 'a' and 200000 times 'b' over 400 writes. The sizes
  // are far apart, so a mixture of old and new content is easy to recognise.
  ChildProcess writer = startHelper({"reg-writer", "400"});
  ASSERT_TRUE(writer.waitForLine("ready"));
  RegistryKey reader = RegistryKey::open(Hive::CurrentUser, "Software\\Torn", RegistryKey::Query);
  ASSERT_TRUE(reader.valid());
  int reads = 0, small = 0, large = 0;
  // Reads for as long as the writer runs and at least 50 times, so a writer that finishes early
  // does not leave the loop without work.
  while (writer.running() || reads < 50) {
    const auto value = reader.queryString("Value");
    // A missing value counts as a failure too: replacing a value must leave no moment in which the
    // name does not exist.
    ASSERT_TRUE(value) << "read " << reads << " failed with " << reader.error();
    ++reads;
    if (*value == std::string(100, 'a')) {
      ++small;
    } else {
      ASSERT_EQ(value->size(), 200000u) << "torn value after " << reads << " reads";
      ASSERT_EQ(value->find_first_not_of('b'), std::string::npos);
      ++large;
    }
  }
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_GT(small + large, 0);
}

// ---- Processes -----------------------------------------------------------------------

std::map<std::string, std::string> readMarker(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty map. The tests read fields with at(), which throws
  // for an absent name, so a missing marker fails the test.
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first space only, so values may contain spaces themselves: "cwd /x/work dir"
    // gives the name "cwd" and the value "/x/work dir".
    const auto space = line.find(' ');
    if (space != std::string::npos)
      fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

// Starts the helper through Process::start, which detaches it, so ChildProcess does not manage it.
// The pids are therefore collected in started_ and killed when the test ends.
class StartedProgramTest : public CrossProcessTest {
 protected:
  ~StartedProgramTest() override {
    for (pid_t pid : started_)
      ::kill(pid, SIGKILL);
  }
  Process start(const std::string& mode, bool minimised, const std::string& folder = {}) {
    StartOptions options;
    // The path has to be absolute, because Process::start refuses a bare program name with EINVAL.
    options.program = (test::binDir() / kHelper).string();
    // The whole command line is passed as one argument. The helper splits it at each '|' and
    // accepts exactly three parts, so the marker path must not contain a bar itself.
    options.commandLine = "idle|" + marker().string() + "|" + mode;
    options.workingDirectory = folder;
    options.startMinimised = minimised;
    Process process = Process::start(options);
    if (process.valid())
      started_.push_back(process.pid());
    return process;
  }
  std::filesystem::path marker() const { return ns.root() / "marker"; }
  std::vector<pid_t> started_;
};

TEST_F(StartedProgramTest, GetsItsCommandLineFolderAndHintAndSignalsIdle) {
  const auto folder = ns.root() / "work dir";
  std::filesystem::create_directory(folder);
  Process process = start("signal", true, folder.string());
  ASSERT_TRUE(process.valid()) << process.error();
  // The helper writes and closes the marker before it signals idle, so once this wait succeeds the
  // file is complete and can be read without polling.
  EXPECT_EQ(process.waitForInputIdle(10000), IdleWait::Idle);
  const auto fields = readMarker(marker());
  EXPECT_EQ(fields.at("arg"), "idle|" + marker().string() + "|signal");
  EXPECT_EQ(fields.at("cwd"), folder.string());
  EXPECT_EQ(fields.at("minimised"), "1");
  EXPECT_EQ(fields.at("table"), "0");  // the property table's address stays here
  EXPECT_EQ(fields.at("pid"), std::to_string(process.pid()));
  // Detached: not our child, so it can never become our zombie.
  EXPECT_NE(fields.at("ppid"), std::to_string(getpid()));
  EXPECT_TRUE(processAlive(process.pid()));
}

TEST_F(StartedProgramTest, OutlivesTheProcessThatStartedIt) {
  // Three processes take part: this test, the starter and the program it starts. The starter waits
  // for the program to go idle before it prints the pid, so the marker is already written when the
  // line arrives.
  ChildProcess starter = startHelper(
      {"start", (test::binDir() / kHelper).string(), "idle|" + marker().string() + "|signal"});
  const auto line = starter.waitForLine("pid ");
  ASSERT_TRUE(line);
  const pid_t started = static_cast<pid_t>(std::stol(line->substr(4)));
  // The starter exits without ending the program, so its pid is registered here for the destructor
  // to kill.
  started_.push_back(started);
  EXPECT_EQ(starter.wait(), 0);
  EXPECT_TRUE(processAlive(started));
  EXPECT_NE(readMarker(marker()).at("ppid"), std::to_string(starter.pid()));
}

TEST_F(StartedProgramTest, NotMinimisedByDefault) {
  Process process = start("signal", false);
  ASSERT_TRUE(process.valid());
  ASSERT_EQ(process.waitForInputIdle(10000), IdleWait::Idle);
  EXPECT_EQ(readMarker(marker()).at("minimised"), "0");
}

TEST_F(StartedProgramTest, ProgramThatEndsFirstFailsTheIdleWait) {
  // In this mode the helper returns right after writing the marker, without signalling. The wait
  // must notice the exit and report Failed, not run on until its 10 seconds are over.
  Process process = start("exit", false);
  ASSERT_TRUE(process.valid());
  EXPECT_EQ(process.waitForInputIdle(10000), IdleWait::Failed);
}

TEST_F(StartedProgramTest, ProgramThatNeverGoesIdleTimesOut) {
  // For this mode the helper neither signals nor exits, but sleeps 30 seconds, so the 300 ms limit
  // ends the wait first.
  Process process = start("never", false);
  ASSERT_TRUE(process.valid());
  const std::uint32_t before = tickCount();
  EXPECT_EQ(process.waitForInputIdle(300), IdleWait::Timeout);
  // Accepts 299, so that a start reading cut to a whole tick does not fail a wait of the right
  // length.
  EXPECT_GE(tickCount() - before, 299u);
}

TEST_F(StartedProgramTest, BadProgramOrFolderIsAnError) {
  StartOptions missing;
  missing.program = (ns.root() / "no-such-program").string();
  EXPECT_EQ(Process::start(missing).error(), ENOENT);
  // The marker path serves here as an ordinary text file. Mode 0644 has no execute bit for anyone,
  // so the start must fail even when the test runs as root.
  StartOptions notExecutable;
  notExecutable.program = marker().string();
  std::ofstream(marker()) << "text";
  ::chmod(marker().c_str(), 0644);
  EXPECT_FALSE(Process::start(notExecutable).valid());
  StartOptions badFolder;
  // The program itself is good this time, so ENOENT can only come from the missing working
  // directory.
  badFolder.program = (test::binDir() / kHelper).string();
  badFolder.workingDirectory = (ns.root() / "missing").string();
  EXPECT_EQ(Process::start(badFolder).error(), ENOENT);
  StartOptions relative;
  // A program of this name does exist in the binary directory, so the EINVAL shows that a relative
  // name is refused and not searched for.
  relative.program = "zorvi_platform_helper";
  EXPECT_EQ(Process::start(relative).error(), EINVAL);
}

}  // namespace
}  // namespace zorvi::platform
