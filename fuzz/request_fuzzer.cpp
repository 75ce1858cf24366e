// The server's request handler over a real request block: the input is the
// block (header and data area) and a few bytes that choose the block's size,
// the ticket and what the camera window has to offer. Every length in the block
// must be bounded by the block; nothing may crash or read past it.
//
// Input: [0] block: bit 7 a short block of (bits 0-5) + 1 bytes, else header
//            and data; bit 6 a wrong ticket
//        [1] camera: bit 0 an image, bit 1 bottom-up, bits 2-3 depth (8, 16, 24,
//            32), bits 4-5 settings apply result, bit 6 settings text present
//        [2] [3] image width and height (0-255)
//        then the 72-byte header (zero-padded) and the data area.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shared_mapping.h"
#include "platform/window.h"
#include "server/app/grab_server.h"
#include "server_link/protocol.h"

namespace {

class FuzzServer : public zorvi::server::CGrabServer {
 public:
  zorvi::platform::Window window = zorvi::platform::Window::create(nullptr);
  std::vector<std::uint8_t> image;
  std::uint32_t width = 0, height = 0, bits = 24;
  bool bottomUp = false;
  bool haveImage = false;
  bool haveSettings = false;
  int applyResult = 0;

  zorvi::platform::Hwnd GetMainWindow() override { return window.handle(); }
  void ShowMainWindow() override {}
  void ShowState(int) override {}
  bool WaitForImage() override { return haveImage; }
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
    if (haveSettings) {
      text = "<device name=\"Zorvi SimCam 640\"><unique>x</unique></device>";
    }
    return haveSettings;
  }
  void ShowCameraProperties() override {}
  int ApplySettings(const std::string&) override {
    if (applyResult == 0) {
      setDeviceReady(true);
    }
    return applyResult;
  }
  void Quit() override {}
  void BringToTop() override {}

 protected:
  bool SetPollTimer(zorvi::platform::Hwnd, std::uint32_t, std::uint32_t) override { return true; }
};

FuzzServer* gServer = nullptr;  // one server for the run, as in the program

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private runtime folder and registry, and no message boxes.
  char folder[] = "/tmp/zorvi-fuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    return 0;
  }
  const std::string root = folder;
  ::setenv("ZORVI_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("ZORVI_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
  ::setenv("ZORVI_MESSAGEBOX_LOG", (root + "/boxes.log").c_str(), 1);
  gServer = new FuzzServer();
  gServer->Start(gServer->window.handle(), zorvi::link::kPollTimerId, zorvi::link::kRegistryKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::uint8_t blockByte = data[0];
  const std::uint8_t camera = data[1];
  FuzzServer& server = *gServer;
  server.haveImage = (camera & 1) != 0;
  server.bottomUp = (camera & 2) != 0;
  server.bits = 8u * (1u + ((camera >> 2) & 3u));
  server.applyResult = (camera >> 4) & 3;
  server.haveSettings = (camera & 0x40) != 0;
  server.width = data[2];
  server.height = data[3];
  server.image.assign(
      static_cast<std::size_t>(server.width) * server.height * (server.bits / 8) + 1, 0x5A);
  data += 4;
  size -= 4;

  const std::size_t blockSize =
      (blockByte & 0x80) != 0
          ? static_cast<std::size_t>(blockByte & 0x3F) + 1
          : zorvi::link::kHeaderSize +
                (size > zorvi::link::kHeaderSize ? size - zorvi::link::kHeaderSize : 0);
  const std::intptr_t number = server.NewRequestNumber(server.startTicks());
  zorvi::platform::SharedMapping block = zorvi::platform::SharedMapping::create(
      zorvi::link::requestBlockName(static_cast<std::uint32_t>(number)), blockSize);
  if (!block.valid()) {
    return 0;
  }
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  const std::uint32_t ticket =
      (blockByte & 0x40) != 0 ? server.startTicks() + 1 : server.startTicks();
  server.HandleRequest(ticket, static_cast<std::uint32_t>(number));
  // The poll runs between requests, as in the program.
  server.Poll();
  return 0;
}
