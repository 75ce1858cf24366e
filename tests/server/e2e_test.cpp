// From end to end: a TWAIN host (the test host) loads the real data source,
// which starts the real image server; the server opens a simulated camera, the
// test presses the server's buttons through its window as the user would, and
// the host receives the image by native and by memory transfer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "orbelin/frame.h"
#include "orbelin/sim.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server_link/protocol.h"
#include "tests/server/host_driver.h"
#include "tests/server/server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

using testing::Client;
using testing::field;
using testing::HostDriver;

constexpr std::uint32_t kWmCommand = 0x0111;
constexpr int kIdOk = 1;
constexpr int kAcquire = 32828;
constexpr int kCancel = 32827;

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class EndToEnd : public test::NamespaceTest {
 protected:
  void SetUp() override {
    platform::RegistryKey machine =
        platform::RegistryKey::open(platform::Hive::LocalMachine, link::kRegistryKey,
                                    platform::RegistryKey::Write, /*createIfMissing=*/true);
    ASSERT_TRUE(machine.valid());
    ASSERT_TRUE(machine.setString(link::kValueLoadPath, (test::binDir() / "zorvi-twain").string()));
    ASSERT_TRUE(host_.valid());
    ASSERT_EQ(host_.ask("load"), "loaded=1");
    ASSERT_EQ(field(host_.ask("open"), "rc"), "0");
  }

  void TearDown() override {
    host_.finish();
    // The server ends by itself once its host is gone; make sure of it.
    if (serverWindow_ != 0) {
      const std::uint32_t end = platform::tickCount() + 10000;
      while (platform::isWindow(serverWindow_) &&
             static_cast<std::int32_t>(end - platform::tickCount()) > 0) {
        platform::sleepMs(50);
      }
      const bool alive = platform::isWindow(serverWindow_);
      if (alive && serverPid_ > 0) {
        ::kill(serverPid_, SIGKILL);
      }
      EXPECT_FALSE(alive) << "the server did not end after its host";
    }
  }

  std::string enable(const std::string& window = "1234") {
    return field(host_.ask("enable " + window + " 1"), "rc");
  }

  std::string waitNotification(int ms = 30000) {
    return field(host_.ask("wait " + std::to_string(ms), ms + 10000), "msg");
  }

  platform::Hwnd server() {
    if (serverWindow_ == 0 || !platform::isWindow(serverWindow_)) {
      const auto window = testing::registryDword(link::kValueServerWindow);
      if (window && *window != 0 && platform::isWindow(*window)) {
        serverWindow_ = *window;
        serverPid_ = ownerPid(serverWindow_);
      }
    }
    return serverWindow_;
  }

  /// The pid that owns a window (from its registration file), for cleaning up.
  pid_t ownerPid(platform::Hwnd window) const {
    char name[32];
    std::snprintf(name, sizeof name, "win.%08x", window);
    std::ifstream in(ns.runtimeDir() / name);
    std::string word;
    while (in >> word) {
      if (word == "pid") {
        int pid = 0;
        in >> pid;
        return pid;
      }
    }
    return -1;
  }

  /// Presses a command at the server as a click would; true once it was executed.
  bool press(int command, int timeoutMs = 30000) {
    const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
    do {
      if (const platform::Hwnd window = server()) {
        const platform::SendResult r = platform::sendMessage(window, kWmCommand, command, 0);
        if (r.ok && r.value == 0) {
          return true;
        }
      }
      platform::sleepMs(50);
    } while (static_cast<std::int32_t>(end - platform::tickCount()) > 0);
    return false;
  }

  /// The device selection opens on the first acquisition: the user chooses the
  /// first camera.
  void chooseCamera() { ASSERT_TRUE(press(kIdOk)) << "no device selection came up"; }

  /// The frame number in a delivered bottom-up bitmap.
  static std::optional<std::uint32_t> frameNumberOfBitmap(const std::vector<std::uint8_t>& dib) {
    if (dib.size() < 40) {
      return std::nullopt;
    }
    const std::uint32_t width = le32(dib.data() + 4);
    const std::uint32_t height = le32(dib.data() + 8);
    const std::uint32_t bits = dib[14] | (dib[15] << 8);
    const std::uint32_t palette = bits == 8 ? 1024 : 0;
    const std::uint64_t row = link::bitmapRowLength(width, bits);
    if (dib.size() < 40 + palette + row * height) {
      return std::nullopt;
    }
    // Unpad the rows into the library's layout (bottom-up for RGB).
    const std::uint32_t packed = width * bits / 8;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(packed) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(rows.data() + y * packed, dib.data() + 40 + palette + y * row, packed);
    }
    const auto format = bits == 8 ? Orbelin::eRGB8 : Orbelin::eRGB24;
    return Orbelin::Sim::decodeFrameNumber(
        rows.data(),
        Orbelin::FrameTypeInfo::make(format, static_cast<long>(width), static_cast<long>(height)));
  }

  testing::ServerProfile profile_{ns.root(), 100};
  HostDriver host_;
  platform::Hwnd serverWindow_ = 0;
  pid_t serverPid_ = -1;
};

TEST_F(EndToEnd, AcquireDeliversTheServersFrameByNativeThenByMemoryTransfer) {
  ASSERT_EQ(enable(), "0");
  chooseCamera();
  ASSERT_TRUE(press(kAcquire));
  ASSERT_EQ(waitNotification(), "XFERREADY");

  const std::string info = host_.ask("info");
  ASSERT_EQ(field(info, "rc"), "0") << info;
  const long width = std::stol(field(info, "width"));
  const long height = std::stol(field(info, "height"));
  const long bpp = std::stol(field(info, "bpp"));
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);

  const auto nativeFile = ns.root() / "native.bmp";
  const std::string native = host_.ask("native " + nativeFile.string());
  ASSERT_EQ(field(native, "rc"), "6") << native;  // TWRC_XFERDONE
  const std::vector<std::uint8_t> dib = readBytes(nativeFile);
  ASSERT_GE(dib.size(), 40u);
  EXPECT_EQ(le32(dib.data() + 4), static_cast<std::uint32_t>(width));
  EXPECT_EQ(le32(dib.data() + 8), static_cast<std::uint32_t>(height));
  EXPECT_EQ(dib[14] | (dib[15] << 8), bpp);
  const std::optional<std::uint32_t> first = frameNumberOfBitmap(dib);
  ASSERT_TRUE(first.has_value()) << "the delivered picture carries no frame number";
  EXPECT_GT(*first, 0u);
  ASSERT_EQ(field(host_.ask("endxfer"), "rc"), "0");

  // A second acquisition in the same enable, by memory transfer.
  ASSERT_TRUE(press(kAcquire));
  ASSERT_EQ(waitNotification(), "XFERREADY");
  const auto memoryFile = ns.root() / "memory.rows";
  const std::string memory = host_.ask("memory 65536 " + memoryFile.string());
  ASSERT_EQ(field(memory, "rc"), "6") << memory;
  const std::vector<std::uint8_t> rows = readBytes(memoryFile);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (bpp / 8);
  ASSERT_EQ(rows.size(), rowBytes * static_cast<std::size_t>(height)) << memory;
  // Memory transfer rows come top-down without padding: turn them into a bitmap.
  std::vector<std::uint8_t> asBitmap(dib.begin(), dib.begin() + 40 + (bpp == 8 ? 1024 : 0));
  const std::size_t padded = link::bitmapRowLength(width, bpp);
  for (long y = height - 1; y >= 0; --y) {
    const auto* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
    asBitmap.insert(asBitmap.end(), row, row + rowBytes);
    asBitmap.insert(asBitmap.end(), padded - rowBytes, 0);
  }
  const std::optional<std::uint32_t> second = frameNumberOfBitmap(asBitmap);
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(*second, *first) << "the second acquisition delivered an older frame";
  ASSERT_EQ(field(host_.ask("endxfer"), "rc"), "0");

  // The host disables while the server waits: the session ends, the server stays.
  ASSERT_EQ(field(host_.ask("disable"), "rc"), "0");
  const std::uint32_t end = platform::tickCount() + 3000;
  while (static_cast<std::int32_t>(end - platform::tickCount()) > 0) {
    platform::sleepMs(50);
  }
  EXPECT_TRUE(platform::isWindow(server())) << "the server ended while its host lives";

  // The host process ends: the server quits at its next poll (checked in TearDown).
}

TEST_F(EndToEnd, CancelAtTheServerAsksTheHostToClose) {
  ASSERT_EQ(enable(), "0");
  chooseCamera();
  ASSERT_TRUE(press(kAcquire));  // the first round is acquired ...
  ASSERT_EQ(waitNotification(), "XFERREADY");
  ASSERT_EQ(field(host_.ask("native " + (ns.root() / "a.bmp").string()), "rc"), "6");
  ASSERT_EQ(field(host_.ask("endxfer"), "rc"), "0");
  ASSERT_TRUE(press(kCancel));  // ... the second cancelled
  EXPECT_EQ(waitNotification(), "CLOSEDSREQ");
}

TEST_F(EndToEnd, AnotherHostWindowIsBusyWhileTheFirstOwnsTheSession) {
  ASSERT_EQ(enable(), "0");
  chooseCamera();
  // Wait until the session runs: "Acquire!" is enabled only while a client waits.
  const std::uint32_t end = platform::tickCount() + 30000;
  while (server() == 0 && static_cast<std::int32_t>(end - platform::tickCount()) > 0) {
    platform::sleepMs(50);
  }
  ASSERT_NE(server(), 0u);
  const auto ticks = testing::registryString(link::kValueStartTicks);
  ASSERT_TRUE(ticks.has_value());
  platform::Window other = platform::Window::create(nullptr);
  Client second(server(), static_cast<std::uint32_t>(std::stoul(*ticks)), other.handle());
  const Client::Reply busy = second.send(link::GRBSRV_CMD_GRAB, 0,
                                         [](link::GrabRequest& r, std::uint8_t*) { r.ParamA = 1; });
  EXPECT_EQ(busy.value, link::kReturnBusy);
  EXPECT_EQ(second.send(link::GRBSRV_CMD_PING).value, link::kReturnHandled);
  // The first host still gets its image.
  ASSERT_TRUE(press(kAcquire));
  EXPECT_EQ(waitNotification(), "XFERREADY");
}

}  // namespace
}  // namespace zorvi::server
