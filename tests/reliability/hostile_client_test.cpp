// The real image server against hostile clients: a table of hostile requests
// sent from this process (malformed packets, wrong tickets, short blocks, huge
// lengths, request numbers through 65,536, random requests, internal messages,
// floods, idle connections, blocks that shrink under the server). After each
// the server must still answer; after all of them a TWAIN host must still
// acquire an image through the real data source.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/window.h"
#include "server_link/protocol.h"
#include "tests/server/host_driver.h"
#include "tests/server/server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;
using testing::field;

// Starts the server program as a child process in a private namespace, sends it one batch of bad
// input, and then checks that the process still runs, still answers a ping and still delivers a
// 320x240 image to a host. The functions in the table share one Target, which SetUp fills from the
// registry once the server has signalled its start. They reach the server through window messages
// whose number names a shared block, or through raw packets on its socket. Further tests at the
// end look at a flood of unread requests, the orphan timeout and the descriptor limit.
constexpr std::uint32_t kWmCommand = 0x0111;
constexpr int kIdOk = 1;
constexpr int kAcquire = 32828;

constexpr const char* kCameras = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam Hostile" unique="Zorvi SimCam Hostile 40000001"
          display="SimCam Hostile (40000001)" serial="40000001" fps="30" properties="brightness">
    <format colour="RGB24" sizes="320x240"/>
  </camera>
</cameras>
)XML";

/// What a hostile case works with: the running server and a client window of
/// this process that stays registered (so the server never runs out of clients).
struct Target {
  platform::Hwnd server = 0;
  // Read once in SetUp and sent with each request; if the server took a new ticket later, the
  // requests made with this one would be refused.
  std::uint32_t ticket = 0;
  platform::Hwnd anchor = 0;
  fs::path runtime;

  // Asks the server for a block number. The ticket is a parameter so that wrongTickets can pass
  // bad ones. A failed send gives -1 and a refusal gives kReturnWrongTicket, so a caller has to
  // tell both from a real number.
  std::intptr_t newId(std::uint32_t withTicket) const {
    const platform::SendResult r =
        platform::sendMessage(server, link::WM_GRBSRV_NEWID, withTicket, 0);
    return r.ok ? r.value : -1;
  }

  /// One request in a block of `blockSize` bytes whose header `fill` writes;
  /// the return value of the request (-1 when the send failed).
  std::intptr_t request(std::size_t blockSize,
                        const std::function<void(link::GrabRequest&, std::uint8_t*)>& fill,
                        link::GrabRequest* reply = nullptr) const {
    // The number has to come first: the block's name is built from it, and the request message
    // carries only the ticket and this number.
    const std::intptr_t number = newId(ticket);
    if (number < 0 || number == link::kReturnWrongTicket) {
      return -1;
    }
    const auto n = static_cast<std::uint32_t>(number);
    platform::SharedMapping block =
        platform::SharedMapping::create(link::requestBlockName(n), blockSize);
    if (!block.valid()) {
      return -1;
    }
    auto* bytes = static_cast<std::uint8_t*>(block.data());
    // A block too small for a header is sent without calling `fill`. shortBlocks depends on this,
    // as writing the header would run past the size it asked for.
    if (blockSize >= link::kHeaderSize) {
      auto& header = *reinterpret_cast<link::GrabRequest*>(bytes);
      // The defaults form a valid ping from the anchor, so `fill` only changes the fields its case
      // is about. It runs last and may overwrite any of them.
      header = link::GrabRequest{};
      header.ClientId = anchor;
      header.StartTicks = ticket;
      header.Command = link::GRBSRV_CMD_PING;
      header.HostMode = link::HostTwain;
      header.ProtocolVersion = link::kProtocolVersion;
      fill(header, bytes + link::kHeaderSize);
    }
    // The send waits for the server's result, so `block` has to stay mapped until it returns.
    const platform::SendResult r = platform::sendMessage(server, link::WM_GRBSRV_REQUEST, ticket,
                                                         static_cast<std::intptr_t>(n));
    // The answer is written into the same header, so it is copied after the send and before
    // `block` goes out of scope. The copy is also made after a failed send; look at the return
    // value first.
    if (reply != nullptr && blockSize >= link::kHeaderSize) {
      std::memcpy(reply, bytes, sizeof *reply);
    }
    return r.ok ? r.value : -1;
  }

  // Sends the default ping unchanged. Two levels must agree: the return value says that the
  // message was handled, `Result` that the command itself succeeded.
  bool answers() const {
    link::GrabRequest reply{};
    return request(
               link::kHeaderSize, [](link::GrabRequest&, std::uint8_t*) {}, &reply) ==
               link::kReturnHandled &&
           reply.Result == link::kResultOk;
  }

  /// The server's message socket, from its window's registration.
  std::string socketPath() const {
    char name[32];
    // The file is named by the handle in eight hex digits: 0x123456 gives `win.00123456`.
    std::snprintf(name, sizeof name, "win.%08x", server);
    std::ifstream in(runtime / name);
    std::string word;
    std::string socket;
    // The registration is read as words, and the one after `socket` is a file name relative to the
    // runtime folder. If the file is missing the loop does not run, the result is the folder
    // itself, and connectRaw fails on it.
    while (in >> word) {
      if (word == "socket") {
        in >> socket;
      }
    }
    return (runtime / socket).string();
  }

  // Connects below the level of sendMessage, so that a case can choose the exact bytes or send
  // none. The caller owns the descriptor and must close it; -1 means that there is no connection.
  int connectRaw() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    // The address starts zeroed and at most size - 1 bytes are copied, so the path keeps its
    // closing zero; a longer one is cut.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    // SOCK_SEQPACKET keeps packet boundaries: each send arrives as one packet of that length,
    // which the length cases in malformedPackets need.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

// One row of the table. `name` becomes part of the gtest name, so it must be unique and made of
// letters, digits and underscores. `attack` reports through gtest expectations, not through a
// result.
struct HostileCase {
  const char* name;
  std::function<void(const Target&)> attack;
};

// gtest picks this overload when it prints the parameter; otherwise it would dump the raw bytes of
// the struct.
void PrintTo(const HostileCase& value, std::ostream* out) {
  *out << value.name;
}

// Gives each packet a connection of its own, so that one closed by the server does not spoil the
// next packet. The answers are not compared with anything; whether the server survived is checked
// by the test that calls this.
void malformedPackets(const Target& t) {
  // The fields leave no padding: 4 + 2 + 2 + 4 + 4 = 16 bytes and two fields of 8 make 32, so
  // `sizeof` is the length that goes over the socket.
  struct Packet {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t kind;
    std::uint32_t window;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  // The pattern for the variants below; each one made from it departs in a single point, so the
  // other fields give no second ground for refusal.
  const Packet good{0x4D57495A, 1, 1, t.server, link::WM_GRBSRV_NEWID, t.ticket, 0};
  std::vector<std::vector<std::uint8_t>> packets;
  auto bytesOf = [](const Packet& p) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    return std::vector<std::uint8_t>(b, b + sizeof p);
  };
  // An empty entry is not sent at all. The loop only shuts down its sending side, so the server
  // meets a connection that ends without a packet.
  packets.push_back({});
  packets.push_back({1, 2, 3, 4, 5});
  // Lengths on both sides of the right 32: 31 bytes here, and below 4096 bytes of which the first
  // 32 are a valid packet.
  std::vector<std::uint8_t> shortOne = bytesOf(good);
  shortOne.pop_back();
  packets.push_back(shortOne);
  std::vector<std::uint8_t> longOne = bytesOf(good);
  longOne.resize(4096, 0xEE);
  packets.push_back(longOne);
  for (auto change : std::vector<std::function<void(Packet&)>>{
           [](Packet& p) { p.magic = 0; }, [](Packet& p) { p.version = 2; },
           [](Packet& p) { p.kind = 3; }, [](Packet& p) { p.kind = 0xFFFF; },
           [](Packet& p) { p.window = 0; }, [](Packet& p) { p.window = 0x7FFFFFFE; }}) {
    Packet p = good;
    change(p);
    packets.push_back(bytesOf(p));
  }
  for (const auto& bytes : packets) {
    const int fd = t.connectRaw();
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above tells the server that nothing more will come. Without it, a server
    // waiting for more input and this recv could wait for each other.
    char answer[64];
    (void)::recv(fd, answer, sizeof answer, 0);  // the server closes or answers
    ::close(fd);
  }
}

void wrongTickets(const Target& t) {
  // Both neighbours of the right ticket and both ends of the 32-bit range, so that a comparison
  // that is merely close would show.
  for (const std::uint32_t wrong : {t.ticket + 1, t.ticket - 1, 0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(t.newId(wrong), link::kReturnWrongTicket);
    // 0xF0001 lies in the range of numbers the server hands out, but no block was made for it
    // here. Expecting the wrong-ticket value and not kReturnNoBlock shows that the ticket is
    // checked before the block is looked for.
    const platform::SendResult r =
        platform::sendMessage(t.server, link::WM_GRBSRV_REQUEST, wrong, 0xF0001);
    EXPECT_EQ(r.value, link::kReturnWrongTicket);
  }
}

void shortBlocks(const Target& t) {
  // A block that cannot hold a header must count as no block at all; kHeaderSize - 1 is the
  // tightest such case.
  for (const std::size_t size : {std::size_t{1}, std::size_t{16}, link::kHeaderSize - 1}) {
    EXPECT_EQ(t.request(size, [](link::GrabRequest&, std::uint8_t*) {}), link::kReturnNoBlock)
        << size;
  }
}

void hugeLengths(const Target& t) {
  // 2 is absent because it begins a settings session, which would wait for a user.
  for (std::uint32_t command : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 0xFFFFu}) {
    link::GrabRequest reply{};
    // The block holds 16 bytes after its header while the header claims 4,294,967,295, so a server
    // that went by the claim would leave the mapping. Adding the header size to such a length also
    // overflows 32 bits.
    const std::intptr_t value = t.request(
        link::kHeaderSize + 16,
        [command](link::GrabRequest& r, std::uint8_t*) {
          r.Command = static_cast<std::uint16_t>(command);
          r.ParamA = r.ParamB = r.DataLength = r.ImageSize = 0xFFFFFFFFu;
          r.ParamC = 0;
          r.ImageWidth = r.ImageHeight = 0xFFFFFFFFu;
        },
        &reply);
    // The return value speaks of the message, not of the command: a command refused for its
    // lengths still counts as handled.
    EXPECT_EQ(value, link::kReturnHandled) << "command " << command;
  }
  // Ends a session that one of the commands above may have opened in the anchor's name.
  t.request(link::kHeaderSize,
            [](link::GrabRequest& r, std::uint8_t*) { r.Command = link::GRBSRV_CMD_CLOSE; });
}

void requestNumbersThrough65536(const Target& t) {
  std::intptr_t last = 0;
  // 0xF0000 to 0xFFFFF holds 65,536 numbers, so 8 requests more than that cannot all get a new
  // one. The server has to start over, and the last number must still lie in the range.
  for (int i = 0; i < 65536 + 8; ++i) {
    last = t.newId(t.ticket);
    ASSERT_NE(last, link::kReturnWrongTicket);
    ASSERT_GE(last, 0);
  }
  EXPECT_GE(last, 0xF0000);
  EXPECT_LE(last, 0xFFFFF);
  // Numbers nobody made a block for.
  for (std::uint32_t n : {0u, 0xF0000u, 0xFFFFFu, 0xFFFFFFFFu}) {
    // The ticket is right here, so the refusal must come from the search for the block. 0 and
    // 0xFFFFFFFF also lie outside the range of numbers given out.
    EXPECT_EQ(platform::sendMessage(t.server, link::WM_GRBSRV_REQUEST, t.ticket, n).value,
              link::kReturnNoBlock);
  }
}

void randomRequests(const Target& t) {
  // The fixed seed makes each run send the same sizes and bytes, so that a failure can be
  // repeated.
  std::mt19937 random(22);
  for (int i = 0; i < 1500; ++i) {
    const std::size_t size = link::kHeaderSize + random() % 4096;
    // The contents come from a second generator with this seed, so the number of bytes drawn for
    // one request does not shift the size of the next.
    const std::uint32_t seed = random();
    t.request(size, [seed, size](link::GrabRequest& r, std::uint8_t* data) {
      std::mt19937 fill(seed);
      auto* raw = reinterpret_cast<std::uint8_t*>(&r);
      // This also overwrites the client id and ticket that request() put into the header. The
      // ticket that travels in the message itself stays right.
      for (std::size_t b = 0; b < sizeof r; ++b) {
        raw[b] = static_cast<std::uint8_t>(fill());
      }
      for (std::size_t b = 0; b < size - link::kHeaderSize; ++b) {
        data[b] = static_cast<std::uint8_t>(fill());
      }
      // Most of them pass the first checks, so the commands themselves run.
      // Settings sessions (2) are left out: they wait for the user.
      if (fill() % 4 != 0) {
        r.ProtocolVersion = link::kProtocolVersion;
      }
      // A random 16-bit command would hardly ever hit a real one. `% 12` gives 0 to 11, which
      // takes in the numbers hugeLengths sends, except 0xFFFF.
      r.Command = static_cast<std::uint16_t>(fill() % 12);
      if (r.Command == link::GRBSRV_CMD_BEGIN_SETTINGS) {
        r.Command = link::GRBSRV_CMD_GET_FORMAT;
      }
    });
  }
}

void clientIdZero(const Target& t) {
  // Client 0 takes the place of the anchor, which is a real window. The grab must be turned away
  // as busy in the return value itself, not reported as handled.
  EXPECT_EQ(t.request(link::kHeaderSize,
                      [](link::GrabRequest& r, std::uint8_t*) {
                        r.ClientId = 0;
                        r.Command = link::GRBSRV_CMD_GRAB;
                      }),
            link::kReturnBusy);
}

void internalMessagesFromOutside(const Target& t) {
  constexpr std::uint32_t kStartupTimer = 0x04C9;
  constexpr std::uint32_t kStartupDone = 0x04CA;
  constexpr std::uint32_t kStartHandshake = 0x04CD;
  // Kept for the comparison at the end: a different ticket in the registry would mean that the
  // server had acted on one of these messages.
  const std::optional<std::string> before = testing::registryString(link::kValueStartTicks);
  for (std::uint32_t message : {kStartHandshake, kStartupDone, kStartupTimer}) {
    // Each message goes both ways, because a post returns at once while a send waits until the
    // server has dealt with it.
    EXPECT_TRUE(platform::postMessage(t.server, message, 0, 0));
    EXPECT_TRUE(platform::sendMessage(t.server, message, 0, 0).ok);
  }
  // Handled in order: by now the posted ones were too.
  EXPECT_NE(t.newId(t.ticket), link::kReturnWrongTicket) << "the ticket changed";
  EXPECT_EQ(testing::registryString(link::kValueStartTicks), before);
}

void postedFlood(const Target& t) {
  int failed = 0;
  for (int i = 0; i < 30000; ++i) {
    // A post does not wait for the server, so nothing slows this loop down. The result only tells
    // whether the post was refused on this side.
    failed += platform::postMessage(t.server, 0x7FF0, static_cast<std::uintptr_t>(i), 0) ? 0 : 1;
  }
  EXPECT_EQ(failed, 0) << "posts to another process are dropped by its owner, never refused here";
}

void idleConnections(const Target& t) {
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    const int fd = t.connectRaw();
    // Leaves the loop instead of asserting, so that the connections already open are still closed
    // at the end; the size check then reports how many there were.
    if (fd < 0) {
      break;
    }
    idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 1100u);
  // Must be asked while the idle connections are still open; closing them first would leave
  // nothing to test.
  EXPECT_TRUE(t.answers()) << "idle connections locked a client out";
  for (int fd : idle) {
    ::close(fd);
  }
}

void settingsBeyondTheCap(const Target& t) {
  link::GrabRequest reply{};
  // The block is really as long as DataLength claims, so the only ground for refusal is the cap of
  // kMaxSettingsLength, here exceeded by one byte.
  const std::intptr_t value = t.request(
      link::kHeaderSize + link::kMaxSettingsLength + 1,
      [](link::GrabRequest& r, std::uint8_t* data) {
        r.Command = link::GRBSRV_CMD_SET_SETTINGS;
        r.DataLength = link::kMaxSettingsLength + 1;
        std::memset(data, '<', 64);
      },
      &reply);
  EXPECT_EQ(value, link::kReturnHandled);
  EXPECT_EQ(reply.Result, link::kResultSettingsNotApplied);
  // The request went out with the cap plus one in this field, so 0 shows that the server wrote its
  // own answer there.
  EXPECT_EQ(reply.DataLength, 0u);
}

// The block shrinks while the server copies the settings text out of it.
void shrinkingBlocks(const Target& t) {
  // 8 MiB make the copy last long enough for a truncation to fall into it. The timing is left to
  // chance, hence the six attempts.
  constexpr std::size_t kText = 8u << 20;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Does the steps of request() by hand, because the shrinking thread has to run just while the
    // send waits and to stop as soon as it returns.
    const std::intptr_t number = t.newId(t.ticket);
    ASSERT_GE(number, 0);
    const auto n = static_cast<std::uint32_t>(number);
    platform::SharedMapping block =
        platform::SharedMapping::create(link::requestBlockName(n), link::kHeaderSize + kText);
    ASSERT_TRUE(block.valid());
    auto& header = *static_cast<link::GrabRequest*>(block.data());
    header = link::GrabRequest{};
    header.ClientId = t.anchor;
    header.StartTicks = t.ticket;
    header.Command = link::GRBSRV_CMD_SET_SETTINGS;
    header.HostMode = link::HostTwain;
    header.ProtocolVersion = link::kProtocolVersion;
    header.DataLength = static_cast<std::uint32_t>(kText);
    const std::string path = (t.runtime / ("map." + link::requestBlockName(n))).string();
    std::atomic<bool> stop{false};
    // Started only when the header is complete: from the first truncate on, touching our own
    // mapping can raise SIGBUS. A regrown file reads as zeros, so the server may find the text,
    // zeros or no page at all.
    std::thread shrinker([&] {
      // Shrink and regrow until the server has answered.
      while (!stop.load()) {
        (void)::truncate(path.c_str(), 0);
        (void)::truncate(path.c_str(), static_cast<off_t>(link::kHeaderSize + kText));
      }
    });
    const platform::SendResult r = platform::sendMessage(t.server, link::WM_GRBSRV_REQUEST,
                                                         t.ticket, static_cast<std::intptr_t>(n));
    // The thread must be joined before the ASSERT below, which may return; destroying a thread
    // that is still joinable would end the whole test program.
    stop = true;
    shrinker.join();
    // Only the arrival of an answer is checked, since its value depends on what the block held at
    // that moment.
    ASSERT_TRUE(r.ok) << "the server died while the block shrank";
    // Our own view of the block is not touched again: its pages may be gone.
    block.close();
  }
}

// Brings up a server with one simulated camera and leaves all that is needed to reach it in
// `target_`. gtest builds the fixture anew for each test, so no test meets a server that another
// one has worked on.
class ServerUnderAttack : public test::NamespaceTest {
 protected:
  void SetUp() override {
    // Written before the server starts; the environment variable set by `cameras_` already names
    // this path.
    std::ofstream(ns.root() / "cameras.xml") << kCameras;
    platform::RegistryKey machine =
        platform::RegistryKey::open(platform::Hive::LocalMachine, link::kRegistryKey,
                                    platform::RegistryKey::Write, /*createIfMissing=*/true);
    ASSERT_TRUE(machine.valid());
    ASSERT_TRUE(machine.setString(link::kValueLoadPath, (test::binDir() / "zorvi-twain").string()));
    // The event must exist before the server is started, or its signal could be missed.
    platform::NamedEvent started =
        platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
    test::ChildProcess::Options options;
    options.args = {"onlyClientStartsServerTWAIN"};
    options.captureStdout = false;
    server_ = test::ChildProcess::start("zorvi-twain", options);
    ASSERT_TRUE(server_.valid());
    // The registry values below describe the running server and are therefore read only after its
    // signal.
    ASSERT_EQ(started.wait(20000), platform::WaitResult::Signaled);
    const auto window = testing::registryDword(link::kValueServerWindow);
    const auto ticks = testing::registryString(link::kValueStartTicks);
    ASSERT_TRUE(window && ticks);
    target_.server = *window;
    target_.ticket = static_cast<std::uint32_t>(std::stoul(*ticks));
    target_.anchor = anchor_.handle();
    target_.runtime = ns.runtimeDir();
    // A ping before a case begins, so that a later failure can be put down to the case and not to
    // the start.
    ASSERT_TRUE(target_.answers());
  }

  /// A TWAIN host loads the real data source and acquires one image.
  void acquireThroughTheDataSource() {
    // The host is driven by text commands, and field() picks one value out of an answer, such as
    // `rc`. The steps depend on each other, so they use ASSERT and stop at the first that fails.
    testing::HostDriver host;
    ASSERT_TRUE(host.valid());
    ASSERT_EQ(host.ask("load"), "loaded=1");
    ASSERT_EQ(field(host.ask("open"), "rc"), "0");
    ASSERT_EQ(field(host.ask("enable 4242 1"), "rc"), "0");
    // The user chooses the camera when the server asks, then presses "Acquire!".
    bool acquired = false;
    // The test is not told when the server is ready for either command, so both are sent again in
    // each round until the second one returns 0.
    for (int i = 0; i < 600 && !acquired; ++i) {
      (void)platform::sendMessage(target_.server, kWmCommand, kIdOk, 0);
      const platform::SendResult r = platform::sendMessage(target_.server, kWmCommand, kAcquire, 0);
      acquired = r.ok && r.value == 0;
      if (!acquired) {
        // Until the grab waits for the user; the host's next notification, if
        // any, would end the loop through the failed expectation below.
        const std::string none = host.ask("wait 50", 5000);
        ASSERT_EQ(field(none, "msg"), "none") << none;
      }
    }
    ASSERT_TRUE(acquired) << "\"Acquire!\" was never offered";
    // The limit for the answer (40000) is longer than the host's own wait (30000), so a missing
    // notification comes back as an answer that can be compared.
    ASSERT_EQ(field(host.ask("wait 30000", 40000), "msg"), "XFERREADY");
    const fs::path file = ns.root() / "image.bmp";
    ASSERT_EQ(field(host.ask("native " + file.string()), "rc"), "6");
    // 320, 240 and 24 repeat the camera's only format, RGB24 at 320x240; a change to kCameras has
    // to be made here as well.
    EXPECT_EQ(fs::file_size(file), link::bitmapSize(320, 240, 24));
    ASSERT_EQ(field(host.ask("endxfer"), "rc"), "0");
    host.ask("disable");
    host.finish();
  }

  // Members are built in this order before SetUp runs, so the environment is in place when the
  // server inherits it. They are destroyed in reverse: `server_` goes before the anchor window and
  // the environment.
  testing::ServerProfile profile_{ns.root(), 0};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", (ns.root() / "cameras.xml").string()};
  test::ScopedEnv realCameras_{"ZORVI_REAL_CAMERAS", "0"};
  platform::Window anchor_ = platform::Window::create(nullptr);
  test::ChildProcess server_;
  Target target_;
};

class HostileClientTest : public ServerUnderAttack,
                          public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileClientTest, TheServerSurvivesAndStillDeliversAnImage) {
  // A fatal failure in the function returns only from that function, so the checks below still
  // run.
  GetParam().attack(target_);
  ASSERT_TRUE(server_.running()) << "the server died";
  ASSERT_TRUE(target_.answers()) << "the server no longer answers";
  // The anchor's session (if a case took one) ends; then a real host acquires.
  target_.request(link::kHeaderSize,
                  [](link::GrabRequest& r, std::uint8_t*) { r.Command = link::GRBSRV_CMD_CLOSE; });
  acquireThroughTheDataSource();
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileClientTest,
    ::testing::Values(
        HostileCase{"MalformedPackets", malformedPackets},
        HostileCase{"WrongTickets", wrongTickets}, HostileCase{"ShortBlocks", shortBlocks},
        HostileCase{"HugeLengths", hugeLengths},
        HostileCase{"RequestNumbersThrough65536", requestNumbersThrough65536},
        HostileCase{"RandomRequests", randomRequests}, HostileCase{"ClientIdZero", clientIdZero},
        HostileCase{"InternalMessagesFromOutside", internalMessagesFromOutside},
        HostileCase{"PostedFlood", postedFlood}, HostileCase{"IdleConnections", idleConnections},
        HostileCase{"SettingsBeyondTheCap", settingsBeyondTheCap},
        HostileCase{"ShrinkingBlocks", shrinkingBlocks}),
    [](const ::testing::TestParamInfo<HostileCase>& test) { return test.param.name; });

// Settings requests for a server without a camera window, all sent before any
// answer is read: each once opened the device selection inside the previous
// one's, until the stack ran out. Now each is answered and the server lives.
TEST_F(ServerUnderAttack, ThreeThousandNestedSettingsRequestsAreAnswered) {
  constexpr int kRequests = 3000;
  // The limit is raised first and read afterwards. The test needs 2 * 3000 + 256 = 6256
  // descriptors: two for each request and 256 for the rest of the process.
  platform::raiseDescriptorLimit();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kRequests + 256) {
    GTEST_SKIP() << "too few descriptors allowed (" << limit.rlim_cur << ")";
  }
  struct Packet {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t kind;
    std::uint32_t window;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  // `reserved` fills what would be padding before the 8-byte value: 4 + 2 + 2 + 4 + 4 + 8 = 24
  // bytes, so the check for a full reply can use `sizeof`.
  struct Reply {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t kind;
    std::int32_t status;
    std::uint32_t reserved;
    std::int64_t value;
  };
  // Holds the blocks until the test ends, since the server may get to a request long after its
  // send has returned.
  std::vector<platform::SharedMapping> blocks;
  std::vector<int> connections;
  blocks.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const std::intptr_t number = target_.newId(target_.ticket);
    ASSERT_GE(number, 0);
    platform::SharedMapping block = platform::SharedMapping::create(
        link::requestBlockName(static_cast<std::uint32_t>(number)), link::kHeaderSize);
    ASSERT_TRUE(block.valid());
    auto& header = *static_cast<link::GrabRequest*>(block.data());
    header = link::GrabRequest{};
    header.ClientId = target_.anchor;
    header.StartTicks = target_.ticket;
    header.Command = link::GRBSRV_CMD_SET_SETTINGS;
    header.HostMode = link::HostTwain;
    header.ProtocolVersion = link::kProtocolVersion;
    blocks.push_back(std::move(block));
    // A connection for each request lets all 3000 be open at once; sendMessage would wait for one
    // answer before the next request.
    const int fd = target_.connectRaw();
    ASSERT_GE(fd, 0) << i;
    const Packet packet{0x4D57495A,     1,     1, target_.server, link::WM_GRBSRV_REQUEST,
                        target_.ticket, number};
    ASSERT_EQ(::send(fd, &packet, sizeof packet, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof packet));
    connections.push_back(fd);
  }
  int answered = 0;
  // Each answer has its own connection, so the order in which the server replies does not matter.
  // A timeout or short reply only lowers the count, and the loop goes on to close the remaining
  // descriptors.
  for (const int fd : connections) {
    pollfd ready{fd, POLLIN, 0};
    Reply reply{};
    if (::poll(&ready, 1, 120000) == 1 &&
        ::recv(fd, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply) &&
        reply.status == 0 && reply.value == link::kReturnHandled) {
      ++answered;
    }
    ::close(fd);
  }
  EXPECT_EQ(answered, kRequests);
  ASSERT_TRUE(server_.running()) << "the server died";
  ASSERT_TRUE(target_.answers());
  target_.request(link::kHeaderSize,
                  [](link::GrabRequest& r, std::uint8_t*) { r.Command = link::GRBSRV_CMD_CLOSE; });
  acquireThroughTheDataSource();
}

// ---- Whole-program behaviours ------------------------------------------------

class ServerLifeTest : public test::NamespaceTest {
 protected:
  testing::ServerProfile profile_{ns.root(), 0};
  test::ScopedEnv noCameras_{"ZORVI_CAMERAS", "none"};
  test::ScopedEnv realCameras_{"ZORVI_REAL_CAMERAS", "0"};
};

TEST_F(ServerLifeTest, AServerNobodyContactsEndsAfterItsOrphanTime) {
  // Set before the server starts, because a child takes its environment at the start. One second
  // of orphan time against a wait of 30 leaves room for a slow machine.
  test::ScopedEnv shortened("ZORVI_ORPHAN_TIMEOUT_MS", "1000");
  platform::NamedEvent started =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  test::ChildProcess::Options options;
  options.args = {"onlyClientStartsServerTWAIN"};
  options.captureStdout = false;
  test::ChildProcess server = test::ChildProcess::start("zorvi-twain", options);
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(started.wait(20000), platform::WaitResult::Signaled);
  // Comparing with 0 asks for an orderly exit, not just for an end.
  EXPECT_EQ(server.wait(30000), 0) << "the orphan server kept running";
}

TEST_F(ServerLifeTest, TheServerRaisesItsDescriptorLimit) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // With a hard limit close to 128, the lowered and the raised value could not be told apart.
  if (saved.rlim_max < 256) {
    GTEST_SKIP() << "hard limit too low to tell";
  }
  rlimit lowered = saved;
  // Only the soft limit is lowered: an unprivileged process cannot raise its hard limit again, so
  // it could not be restored.
  lowered.rlim_cur = 128;
  ::setrlimit(RLIMIT_NOFILE, &lowered);  // the server inherits it
  platform::NamedEvent started =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  test::ChildProcess::Options options;
  options.args = {"onlyClientStartsServerTWAIN"};
  options.captureStdout = false;
  test::ChildProcess server = test::ChildProcess::start("zorvi-twain", options);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The limit was restored before this first ASSERT, so a failure here cannot leave the later
  // tests in this process with 128 descriptors.
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(started.wait(20000), platform::WaitResult::Signaled);
  // Read after the start signal, when the server has had its chance to raise the limit. The line
  // wanted shows the soft limit first and the hard one after it.
  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  std::string line;
  std::string found;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0) {
      found = line;
    }
  }
  const std::string hard = std::to_string(saved.rlim_max);
  EXPECT_NE(found.find(hard + " "), std::string::npos) << found;
  // The hard value stands in its own column in any case, so finding it proves little; that ` 128 `
  // is gone shows that the soft limit was raised.
  EXPECT_EQ(found.find(" 128 "), std::string::npos) << found;
}

}  // namespace
}  // namespace zorvi::server
