// The platform layer and the camera description against a hostile or unlucky
// environment: files truncated under their mappings, a full file system, FIFOs
// in the place of files, no descriptors left, flooded queues and idle
// connections. Parts that would crash or block run in a child process.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/sim/description.h"
#include "platform/error.h"
#include "platform/mapping_guard.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/window.h"
#include "tests/reliability/child_run.h"
#include "tests/support/private_namespace.h"

namespace zorvi {
namespace {

namespace fs = std::filesystem;
using test::runInChild;

// Puts the private runtime folder or the process's limits into a bad state and checks that the
// platform layer and the camera description code report an error instead of faulting or blocking.
// Steps that could end the process or spoil its limits run through runInChild; their lambdas
// return 0 for success and a different small number for each step that failed, so the exit code
// names the step. The message tests stay in this process, where one thread dispatches while, for a
// send, a second one waits for the answer.
class ReliabilityTest : public test::NamespaceTest {
 protected:
  // The path of the file behind a named object: `event` and `Shrunk` give `event.Shrunk` in the
  // runtime folder.
  fs::path objectFile(const char* kind, const char* name) const {
    return ns.runtimeDir() / (std::string(kind) + "." + name);
  }
};

// ---- Files shrunk under a mapping ------------------------------------------

TEST_F(ReliabilityTest, AnEventWhoseFileWasTruncatedFailsInsteadOfKillingItsWaiter) {
  platform::NamedEvent event = platform::NamedEvent::create("Shrunk", platform::EventReset::Auto);
  // Stays whole, to show that one broken event fails a common wait but does no harm to its
  // neighbour.
  platform::NamedEvent other = platform::NamedEvent::create("Other", platform::EventReset::Auto);
  ASSERT_TRUE(event.valid());
  ASSERT_TRUE(other.valid());
  // Another process of the user truncates the file while we hold the event.
  ASSERT_EQ(::truncate(objectFile("event", "Shrunk").c_str(), 0), 0);
  // The child inherits the mapping over fork and so meets the truncated file as this process
  // would. A death by SIGBUS shows as 128 + 7 = 135.
  const std::optional<int> end = runInChild([&] {
    // The event was never set, so a wait that missed the damage would report a timeout; Failed has
    // to be told apart from that.
    if (event.wait(0) != platform::WaitResult::Failed) {
      return 1;
    }
    if (event.set() || event.error() != EIO) {
      return 2;
    }
    // `other` is not signalled yet and stands first, so a wait that overlooked the second event
    // would only run out its 10 ms.
    platform::NamedEvent* both[] = {&other, &event};
    if (platform::waitForAny(both, 10) != platform::kWaitFailed) {
      return 3;
    }
    // The untouched event still works.
    other.set();
    return other.wait(0) == platform::WaitResult::Signaled ? 0 : 4;
  });
  EXPECT_EQ(end, 0) << "135 means the waiter died of SIGBUS";
}

TEST_F(ReliabilityTest, AGuardedAccessToATruncatedBlockFailsAndReadsZeros) {
  platform::SharedMapping block = platform::SharedMapping::create("Block", 3 * 4096);
  ASSERT_TRUE(block.valid());
  std::memset(block.data(), 0x5A, block.size());
  // Keeps the first of three 4096-byte pages. Bytes 0 to 4095 stay readable; an access from 4096
  // on raises SIGBUS.
  ASSERT_EQ(::truncate(objectFile("map", "Block").c_str(), 4096), 0);
  const std::optional<int> end = runInChild([&] {
    // volatile makes the compiler carry out each access. Otherwise it could drop the store or
    // reuse an earlier value, and the test depends on the real faults.
    auto* bytes = static_cast<volatile std::uint8_t*>(block.data());
    {
      const platform::MappingGuard guard(block.data(), block.size());
      if (bytes[0] != 0x5A || guard.failed()) {
        return 1;  // the page that is still there reads as before
      }
      // 2 * 4096 + 7 = 8199 lies in the third page, which the file no longer backs. The guard has
      // to let the store finish and report it through failed().
      bytes[2 * 4096 + 7] = 1;  // beyond the end of the file now
      if (!guard.failed()) {
        return 2;
      }
      // Byte 100 lies in the page that is still backed and held 0x5A before. Reading 0 shows that
      // the guard replaced its whole range, not just the page that faulted.
      if (bytes[100] != 0) {
        return 3;  // zero pages stand in for the whole block
      }
    }
    // A fault outside every guard is still the fault it always was.
    const platform::MappingGuard unrelated(block.data(), 1);
    // The first guard has ended with its block; a new one over the same memory must not start with
    // the old failure.
    return unrelated.failed() ? 4 : 0;
  });
  EXPECT_EQ(end, 0);
}

// ---- A full file system ------------------------------------------------------

// Mounts a 1 MiB file system over the runtime folder, in a mount namespace of
// the child's own. False when the system does not allow it.
bool mountSmallFileSystem(const fs::path& folder) {
  // A mount namespace of its own comes first, and then its mounts are made private; with shared
  // mounts the small file system would also appear outside the child.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  const std::string options = "size=1m,mode=0700,uid=" + std::to_string(::geteuid());
  // Hides what the folder held before. The mount goes away with the child's namespace, so nothing
  // has to be unmounted.
  return ::mount("zorvi-full", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TEST_F(ReliabilityTest, ABlockLargerThanTheFreeSpaceFailsToBeCreated) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  const std::optional<int> end = runInChild([&] {
    if (!mountSmallFileSystem(ns.runtimeDir())) {
      // Not a failure: the parent turns 77 into a skipped test.
      return 77;
    }
    // 64 KiB fit into the 1 MiB file system. This has to work, so that the failure below can be
    // put down to the size and not to the mount.
    platform::SharedMapping small = platform::SharedMapping::create("Small", 64 * 1024);
    if (!small.valid()) {
      return 1;
    }
    // 4 MiB can never fit here, so the lack of space must show at creation and not at the first
    // write into the block.
    platform::SharedMapping big = platform::SharedMapping::create("Big", 4u << 20);
    if (big.valid()) {
      std::memset(big.data(), 1, big.size());  // a sparse block faults here
      return 2;
    }
    if (big.error() != ENOSPC) {
      return 3;
    }
    // Nothing of the failed block is left behind.
    for (const auto& entry : fs::directory_iterator(ns.runtimeDir())) {
      const std::string name = entry.path().filename().string();
      // Both the final name and anything that begins with `.new.` count as left behind; rfind at
      // position 0 tests only the beginning of the name.
      if (name.rfind(".new.", 0) == 0 || name == "map.Big") {
        return 4;
      }
    }
    return 0;
  });
  if (end == 77) {
    GTEST_SKIP() << "this system does not allow mounting a file system";
  }
  EXPECT_EQ(end, 0) << "135 means the block was created sparse and faulted";
}

// ---- FIFOs where files belong ------------------------------------------------

struct FifoCase {
  const char* name;
  // A function and not a path, because the table is built before any test has a namespace.
  std::function<fs::path(const test::PrivateNamespace&)> place;
  // Reads the file as the programs do; 0 when it was refused as it should be.
  std::function<int(const fs::path&)> read;
};

// Keeps gtest from printing the raw bytes of the struct.
void PrintTo(const FifoCase& value, std::ostream* out) {
  *out << value.name;
}

class FifoTest : public ReliabilityTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoTest, IsRefusedWithoutBlockingTheReader) {
  const fs::path path = GetParam().place(ns);
  // The registry value lies several folders deep, and mkfifo does not create parent folders.
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  // A plain open of a FIFO for reading waits for a writer, and there is none here. A blocked
  // reader is killed after 10 seconds and shows as an empty result, apart from the codes `read`
  // returns.
  const std::optional<int> end = runInChild([&] { return GetParam().read(path); }, 10000);
  ASSERT_TRUE(end.has_value()) << "the reader blocked on the FIFO";
  EXPECT_EQ(*end, 0);
}

// In eight hex digits this is the `win.00123456` of the first case. No window is ever created for
// it, so the FIFO is all there is to find.
constexpr platform::Hwnd kFifoWindow = 0x00123456;

INSTANTIATE_TEST_SUITE_P(
    Files, FifoTest,
    ::testing::Values(
        FifoCase{
            "WindowFile",
            [](const test::PrivateNamespace& space) { return space.runtimeDir() / "win.00123456"; },
            [](const fs::path&) {
              // The test for a window and a send are tried one after the other; neither may take
              // the FIFO for a registration.
              if (platform::isWindow(kFifoWindow)) {
                return 1;
              }
              return platform::sendMessage(kFifoWindow, 0x400, 0, 0).ok ? 2 : 0;
            }},
        FifoCase{"EventFile",
                 [](const test::PrivateNamespace& space) {
                   return space.runtimeDir() / "event.StartAppSyncObj";
                 },
                 [](const fs::path&) {
                   return platform::NamedEvent::open("StartAppSyncObj").valid() ? 1 : 0;
                 }},
        FifoCase{"RegistryValue",
                 [](const test::PrivateNamespace& space) {
                   // A registry key is a folder and a value a file with `@` before its name. The
                   // path has to match the key and value that `read` asks for.
                   return space.registryRoot() / "HKEY_LOCAL_MACHINE" / "Software" / "Kelvaro" /
                          "Zorvi Image Server 2.2" / "@LoadPath";
                 },
                 [](const fs::path&) {
                   platform::RegistryKey key = platform::RegistryKey::open(
                       platform::Hive::LocalMachine, "Software\\Kelvaro\\Zorvi Image Server 2.2",
                       platform::RegistryKey::Query);
                   // The key itself must still open, since only the value in it is a FIFO; the
                   // refusal belongs to queryString.
                   if (!key.valid()) {
                     return 1;
                   }
                   return key.queryString("LoadPath").has_value() ? 2 : 0;
                 }},
        FifoCase{"CameraDescription",
                 [](const test::PrivateNamespace& space) { return space.root() / "cameras.xml"; },
                 [](const fs::path& path) {
                   std::string xml;
                   Orbelin::Error error;
                   if (Orbelin::Sim::readDescriptionFile(path.c_str(), xml, error)) {
                     return 1;
                   }
                   // The text is checked as well, so that a refusal for some other reason does not
                   // pass.
                   return error.toString().find("not a regular file") != std::string::npos ? 0 : 2;
                 }}),
    [](const ::testing::TestParamInfo<FifoCase>& test) { return test.param.name; });

// ---- Camera descriptions: size caps -----------------------------------------

TEST_F(ReliabilityTest, ACameraDescriptionBeyondItsSizeCapIsRefused) {
  const fs::path path = ns.root() / "huge.xml";
  {
    // The inner block closes the stream, so the whole text is in the file before it is read.
    std::ofstream out(path);
    out << "<cameras>";
    // The spaces alone reach the cap, and the two tags (9 and 10 bytes) put the file 19 bytes
    // above it.
    out << std::string(Orbelin::Sim::kMaxDescriptionBytes, ' ');
    out << "</cameras>";
  }
  std::string xml;
  Orbelin::Error error;
  EXPECT_FALSE(Orbelin::Sim::readDescriptionFile(path.c_str(), xml, error));
  EXPECT_NE(error.toString().find("larger than 4 MiB"), std::string::npos) << error.toString();
}

struct FrameSizeCase {
  const char* name;
  // A single `<format>` element, pasted into an otherwise valid description, so that `accepted`
  // depends on it alone.
  const char* format;
  bool accepted;
};

void PrintTo(const FrameSizeCase& value, std::ostream* out) {
  *out << value.name;
}

class FrameSizeTest : public ::testing::TestWithParam<FrameSizeCase> {};

TEST_P(FrameSizeTest, FormatsTheServerCannotDeliverAreRefused) {
  const std::string xml =
      std::string(R"(<cameras><camera name="Big" unique="Big 1" display="Big" )") +
      R"(fps="15" properties="brightness">)" + GetParam().format + "</camera></cameras>";
  std::vector<Orbelin::Sim::DeviceDef> devices;
  Orbelin::Error error;
  EXPECT_EQ(Orbelin::Sim::parseDescription(xml, devices, error), GetParam().accepted)
      << error.toString();
  if (!GetParam().accepted) {
    // Without this check a mistake in the XML would also pass as a refusal.
    EXPECT_NE(error.toString().find("larger than an image the server can deliver"),
              std::string::npos)
        << error.toString();
  }
}

// JustFits is one line smaller than Largest: 16384 x 16383 at 4 bytes a pixel is 1,073,676,288
// bytes, 65,536 below 2^30, which Largest reaches exactly. LargestRoi is refused although Y800 has
// one byte a pixel, so the limit does not go by the camera format's own size; it also takes in the
// upper end of a roi range.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSizeTest,
    ::testing::Values(
        FrameSizeCase{"Largest", R"(<format colour="RGB32" sizes="16384x16384"/>)", false},
        FrameSizeCase{"LargestRoi", R"(<format colour="Y800" roi="64x64-16384x16384"/>)", false},
        FrameSizeCase{"JustFits", R"(<format colour="RGB32" sizes="16384x16383"/>)", true},
        FrameSizeCase{"Ordinary", R"(<format colour="BY8" sizes="2592x1944"/>)", true}),
    [](const ::testing::TestParamInfo<FrameSizeCase>& test) { return test.param.name; });

// ---- Out of descriptors --------------------------------------------------------

TEST_F(ReliabilityTest, AWindowTestWithoutDescriptorsIsUnknownNotGone) {
  platform::Window window = platform::Window::create(nullptr);
  ASSERT_TRUE(window.valid());
  const platform::Hwnd handle = window.handle();
  const std::optional<int> end = runInChild([handle] {
    // A first look with descriptors to spare proves that the child can see the window, so a
    // different result below comes from the shortage alone.
    if (platform::windowState(handle) != platform::WindowState::Exists) {
      return 1;
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A low limit lets the loop below fill the descriptor table quickly. It applies to the child
    // only.
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    while (::dup(0) >= 0) {
    }
    // dup also fails when descriptor 0 is closed; only EMFILE shows that the table is really full.
    if (errno != EMFILE) {
      return 2;
    }
    const platform::WindowState state = platform::windowState(handle);
    return state == platform::WindowState::Unknown ? 0 : 3;
  });
  EXPECT_EQ(end, 0) << "3: a window was reported gone only because no descriptor was left";
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  const std::optional<int> end = runInChild([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2) {
      return 77;
    }
    // Half the hard limit leaves a gap to close, whatever limits the test was started with.
    limit.rlim_cur = limit.rlim_max / 2;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (!platform::raiseDescriptorLimit()) {
      return 1;
    }
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur == limit.rlim_max ? 0 : 2;
  });
  EXPECT_EQ(end, 0);
}

// ---- Flooded queues and idle connections ----------------------------------------

TEST_F(ReliabilityTest, PostedMessagesBeyondTheQueueLimitFail) {
  int handled = 0;
  platform::Window window = platform::Window::create([&handled](const platform::Message&) {
    ++handled;
    return std::intptr_t{0};
  });
  ASSERT_TRUE(window.valid());
  auto& dispatcher = platform::MessageDispatcher::instance();
  (void)dispatcher.fd();
  // Posting and dispatching share this thread, so nothing empties the queue while it fills:
  // exactly kMaxPostedMessages posts fit and the next one must fail.
  for (std::size_t i = 0; i < platform::kMaxPostedMessages; ++i) {
    ASSERT_TRUE(platform::postMessage(window.handle(), 0x7FFF, i, 0)) << "post " << i;
  }
  EXPECT_FALSE(platform::postMessage(window.handle(), 0x7FFF, 0, 0));
  EXPECT_EQ(platform::lastError(), ENOBUFS);
  // One call handles the whole queue. Its result and the handler's own count both equal the limit,
  // so the refused post was not queued.
  EXPECT_EQ(dispatcher.dispatch(), static_cast<int>(platform::kMaxPostedMessages));
  EXPECT_EQ(handled, static_cast<int>(platform::kMaxPostedMessages));
  // Room again once the owner has handled them.
  EXPECT_TRUE(platform::postMessage(window.handle(), 0x7FFF, 0, 0));
  EXPECT_EQ(dispatcher.dispatch(), 1);
}

TEST_F(ReliabilityTest, SentMessagesCarryTheSendersPid) {
  std::atomic<std::int32_t> sender{0};
  platform::Window window = platform::Window::create([&sender](const platform::Message& m) {
    sender = m.senderPid;
    return std::intptr_t{7};
  });
  ASSERT_TRUE(window.valid());
  auto& dispatcher = platform::MessageDispatcher::instance();
  const int fd = dispatcher.fd();
  // Sent from this process (another thread), the pid is ours.
  std::atomic<bool> done{false};
  // sendMessage waits for the handler's result, and the handler runs when this thread dispatches.
  // The send therefore needs a thread of its own.
  std::thread sending([&] {
    EXPECT_EQ(platform::sendMessage(window.handle(), 0x401, 0, 0).value, 7);
    done = true;
  });
  // The 100 ms limit makes the loop look at `done` again even if no further event arrives after
  // the last dispatch.
  while (!done) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      dispatcher.dispatch();
    }
  }
  sending.join();
  EXPECT_EQ(sender.load(), ::getpid());
}

// Connections that never send anything must not lock out a real sender.
TEST_F(ReliabilityTest, IdleConnectionsDoNotLockOutASender) {
  platform::raiseDescriptorLimit();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  constexpr int kIdle = 1100;
  // Both ends of each idle connection can belong to this process: 2 * 1100 = 2200 descriptors, and
  // 200 more for everything else.
  if (limit.rlim_cur < 2 * kIdle + 200) {
    GTEST_SKIP() << "too few descriptors allowed (" << limit.rlim_cur << ")";
  }
  platform::Window window =
      platform::Window::create([](const platform::Message&) { return std::intptr_t{42}; });
  ASSERT_TRUE(window.valid());
  // The owner's socket, from the window's registration.
  char name[32];
  std::snprintf(name, sizeof name, "win.%08x", window.handle());
  std::ifstream file(ns.runtimeDir() / name);
  std::string word;
  std::string socketName;
  while (file >> word) {
    if (word == "socket") {
      file >> socketName;
    }
  }
  ASSERT_FALSE(socketName.empty());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (ns.runtimeDir() / socketName).string();
  // Strictly smaller, so that the zeroed address keeps a closing zero after the path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    idle.push_back(fd);
  }
  auto& dispatcher = platform::MessageDispatcher::instance();
  const int eventFd = dispatcher.fd();
  std::atomic<bool> done{false};
  // Written by the sending thread and read only after the join, so it needs no lock.
  platform::SendResult result;
  std::thread sending([&] {
    result = platform::sendMessage(window.handle(), 0x401, 0, 0);
    done = true;
  });
  while (!done) {
    pollfd ready{eventFd, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      dispatcher.dispatch();
    }
  }
  sending.join();
  // Closed only after the send has finished, so that the connections stay open and idle all
  // through it.
  for (int fd : idle) {
    ::close(fd);
  }
  EXPECT_TRUE(result.ok) << "error " << result.error;
  EXPECT_EQ(result.value, 42);
}

}  // namespace
}  // namespace zorvi
