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
#include "orbelin/grabber.h"
#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/sim/picture.h"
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

constexpr int kIdOk = 1;
constexpr int kAcquire = 32828;
constexpr int kCancel = 32827;

// One simulated camera with RGB24 frames whose rows need padding in a bitmap
// (642 x 3 = 1926 bytes, 1928 with padding).
constexpr const char* kCameraDisplayName = "SimCam E2E (20000001)";
constexpr const char* kCameraFormat = "RGB24 (642x480)";
constexpr const char* kCameras = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam E2E" unique="Zorvi SimCam E2E 20000001" display="SimCam E2E (20000001)"
          serial="20000001" fps="30 60" properties="brightness contrast">
    <format colour="RGB24" sizes="642x480"/>
  </camera>
</cameras>
)XML";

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
    std::ofstream(ns.root() / "cameras.xml") << kCameras;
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

  pid_t ownerPid(platform::Hwnd window) const {
    return testing::windowOwnerPid(ns.runtimeDir(), window);
  }

  /// Presses a command at the server as a click would; true once it was executed.
  bool press(int command, int timeoutMs = 30000) {
    return testing::pressCommand([this] { return server(); }, command, timeoutMs);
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

  /// The picture the camera shows for a frame number, rendered by a second
  /// instance of the same simulated camera in this process (RGB32, top line first).
  bool referencePicture(std::uint32_t frameNumber, std::vector<std::uint8_t>& rgb32,
                        Orbelin::SIZE& size) {
    if (!Orbelin::InitLibrary()) {
      return false;
    }
    const std::wstring display = wide(kCameraDisplayName);
    if (!reference_) {
      reference_ = std::make_unique<Orbelin::Grabber>();
      if (!reference_->openDevByDisplayName(display) ||
          !reference_->setVideoFormat(std::string(kCameraFormat))) {
        return false;
      }
    }
    return Orbelin::Sim::renderReferencePicture(display, frameNumber, rgb32, size);
  }
  static std::wstring wide(const char* text) {
    return std::wstring(text, text + std::strlen(text));
  }

  /// Compares a delivered 24-bit bitmap with the reference picture of its frame,
  /// outside the stamps (code strip and digits); returns the first difference.
  std::string compareWithReference(const std::vector<std::uint8_t>& dib,
                                   std::uint32_t frameNumber) {
    std::vector<std::uint8_t> rgb32;
    Orbelin::SIZE size;
    if (!referencePicture(frameNumber, rgb32, size)) {
      return "no reference picture";
    }
    const std::uint32_t width = le32(dib.data() + 4);
    const std::uint32_t height = le32(dib.data() + 8);
    if (static_cast<long>(width) != size.cx || static_cast<long>(height) != size.cy) {
      return "size differs";
    }
    const Orbelin::RECT digits = Orbelin::Sim::digitsBox(size);
    const std::size_t row = link::bitmapRowLength(width, 24);
    for (std::uint32_t y = Orbelin::Sim::kCodeRows; y < height; ++y) {
      const std::uint8_t* delivered = dib.data() + 40 + (height - 1 - y) * row;
      for (std::uint32_t x = 0; x < width; ++x) {
        if (static_cast<long>(x) >= digits.left && static_cast<long>(x) < digits.right &&
            static_cast<long>(y) >= digits.top && static_cast<long>(y) < digits.bottom) {
          continue;
        }
        const std::uint8_t* want = rgb32.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        if (std::memcmp(delivered + 3 * x, want, 3) != 0) {
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
        }
      }
      for (std::size_t p = 3 * width; p < row; ++p) {
        if (delivered[p] != 0) {
          return "padding of row " + std::to_string(y) + " is not zero";
        }
      }
    }
    return "";
  }

  testing::ServerProfile profile_{ns.root(), 100};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", (ns.root() / "cameras.xml").string()};
  test::ScopedEnv realCameras_{"ZORVI_REAL_CAMERAS", "0"};
  std::unique_ptr<Orbelin::Grabber> reference_;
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
  ASSERT_EQ(bpp, 24);
  EXPECT_EQ(dib.size(), link::bitmapSize(642, 480, 24));
  EXPECT_EQ(compareWithReference(dib, *first), "") << "frame " << *first;
  ASSERT_EQ(field(host_.ask("endxfer"), "rc"), "0");

  // A second acquisition in the same enable, by memory transfer.
  ASSERT_TRUE(press(kAcquire));
  ASSERT_EQ(waitNotification(), "XFERREADY");
  const auto memoryFile = ns.root() / "memory.rows";
  const std::string memory = host_.ask("memory 65536 " + memoryFile.string());
  ASSERT_EQ(field(memory, "rc"), "6") << memory;
  const std::vector<std::uint8_t> rows = readBytes(memoryFile);
  const std::size_t pixelBytes = static_cast<std::size_t>(width) * (bpp / 8);
  const std::size_t rowBytes = std::stoul(field(memory, "bytesPerRow"));
  ASSERT_GE(rowBytes, pixelBytes);
  ASSERT_EQ(rows.size(), rowBytes * static_cast<std::size_t>(height)) << memory;
  // Memory transfer rows come top-down with pixels in R, G, B order: turn them
  // into a bitmap (bottom-up, B, G, R).
  std::vector<std::uint8_t> asBitmap(dib.begin(), dib.begin() + 40 + (bpp == 8 ? 1024 : 0));
  const std::size_t padded = link::bitmapRowLength(width, bpp);
  for (long y = height - 1; y >= 0; --y) {
    const auto* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t p = 0; p + 2 < pixelBytes; p += 3) {
      asBitmap.insert(asBitmap.end(), {row[p + 2], row[p + 1], row[p]});
    }
    asBitmap.insert(asBitmap.end(), padded - pixelBytes, 0);
  }
  const std::optional<std::uint32_t> second = frameNumberOfBitmap(asBitmap);
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(*second, *first) << "the second acquisition delivered an older frame";
  EXPECT_EQ(compareWithReference(asBitmap, *second), "") << "frame " << *second;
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
