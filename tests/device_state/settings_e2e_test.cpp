// From end to end: the settings a user leaves at a host window come back after the
// image server was restarted. A TWAIN host (the test host) loads the real data
// source, which starts the real image server on a simulated camera; the test presses
// the server's commands (zoom, rotation, mirror) through its window as the user would.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server/framework/resource_ids.h"
#include "server_link/protocol.h"
#include "tests/server/host_driver.h"
#include "tests/server/server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

using testing::field;

constexpr int kIdOk = 1;

constexpr const char* kCameras = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam Restart" unique="Zorvi SimCam Restart 20000002"
          display="SimCam Restart (20000002)" serial="20000002" fps="15 30"
          properties="brightness contrast">
    <format colour="RGB24" sizes="320x240"/>
  </camera>
</cameras>
)XML";

class SettingsAcrossRestarts : public test::NamespaceTest {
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
    if (const platform::Hwnd window = server(); window != 0 && !waitGone(window, 10000)) {
      if (const pid_t pid = ownerPid(window); pid > 0) {
        ::kill(pid, SIGKILL);
      }
      ADD_FAILURE() << "the server did not end after its host";
    }
  }

  platform::Hwnd server() const {
    const auto window = testing::registryDword(link::kValueServerWindow);
    return window && *window != 0 && platform::isWindow(*window) ? *window : 0;
  }

  pid_t ownerPid(platform::Hwnd window) const {
    return testing::windowOwnerPid(ns.runtimeDir(), window);
  }

  static bool waitGone(platform::Hwnd window, int ms) {
    const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(ms);
    while (platform::isWindow(window)) {
      if (static_cast<std::int32_t>(end - platform::tickCount()) <= 0) {
        return false;
      }
      platform::sleepMs(20);
    }
    return true;
  }

  /// Presses a command at the server (or at the server of `at`) as a click would;
  /// true once it was executed.
  bool press(int command, int timeoutMs = 30000, platform::Hwnd at = 0) {
    return testing::pressCommand([this, at] { return at != 0 ? at : server(); }, command,
                                 timeoutMs);
  }

  /// One acquisition by native transfer; the bitmap's width and height.
  std::pair<long, long> acquire() {
    if (!press(ids::ID_ACQUIRE)) {
      ADD_FAILURE() << "Acquire! was not offered";
      return {};
    }
    EXPECT_EQ(field(host_.ask("wait 30000", 40000), "msg"), "XFERREADY");
    const std::string info = host_.ask("info");
    EXPECT_EQ(field(host_.ask("native " + (ns.root() / "image.bmp").string()), "rc"), "6");
    EXPECT_EQ(field(host_.ask("endxfer"), "rc"), "0");
    return {std::stol(field(info, "width")), std::stol(field(info, "height"))};
  }

  /// Quits the server of `window` (it saves its windows on the way out) and returns
  /// the device state it saved, without the window placement.
  std::string quitAndReadDeviceState(platform::Hwnd window) {
    EXPECT_NE(window, 0u);
    EXPECT_TRUE(press(ids::ID_QUIT_SERVER, 30000, window));
    EXPECT_TRUE(waitGone(window, 10000));
    const std::filesystem::path file = ns.root() / "config" / "Zorvi Image Server" / "default.iscf";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(file);  // the next server has only the host's settings
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
      ADD_FAILURE() << "no configuration was saved";
      return {};
    }
    const auto* devices = doc.RootElement()->FirstChildElement("devices");
    auto* device = devices != nullptr
                       ? const_cast<tinyxml2::XMLElement*>(devices->FirstChildElement("device"))
                       : nullptr;
    if (device == nullptr) {
      ADD_FAILURE() << "no camera window was saved:\n" << text;
      return {};
    }
    device->DeleteChild(device->FirstChildElement("windowplacement"));
    tinyxml2::XMLPrinter printer(nullptr, true);
    device->Accept(&printer);
    return printer.CStr();
  }

  testing::ServerProfile profile_{ns.root(), 100};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", (ns.root() / "cameras.xml").string()};
  test::ScopedEnv realCameras_{"ZORVI_REAL_CAMERAS", "0"};
  testing::HostDriver host_;
};

TEST_F(SettingsAcrossRestarts, TheHostWindowsSettingsComeBackInANewServer) {
  ASSERT_EQ(field(host_.ask("enable 1234 1"), "rc"), "0");
  ASSERT_TRUE(press(kIdOk)) << "no device selection came up";
  ASSERT_TRUE(press(ids::ID_ZOOM_IN));
  ASSERT_TRUE(press(ids::ID_ZOOM_IN));
  ASSERT_TRUE(press(ids::ID_ROTATE_RIGHT));
  ASSERT_TRUE(press(ids::ID_FLIP_H));
  const auto first = acquire();
  // The camera sends 320x240; turned by a quarter the host gets 240x320.
  EXPECT_EQ(first, std::make_pair(240L, 320L));
  // The second grab is offered once the settings of the first were fetched.
  EXPECT_EQ(acquire(), first);
  const platform::Hwnd firstServer = server();
  ASSERT_EQ(field(host_.ask("disable"), "rc"), "0");
  const std::string left = quitAndReadDeviceState(firstServer);
  ASSERT_NE(left.find("<swzoom>150</swzoom>"), std::string::npos) << left;
  ASSERT_NE(left.find("<fliph>1</fliph>"), std::string::npos) << left;
  ASSERT_NE(left.find("<rotation>90</rotation>"), std::string::npos) << left;

  // Another server for the same host window: no device selection, the same settings.
  ASSERT_EQ(field(host_.ask("enable 1234 1"), "rc"), "0");
  EXPECT_EQ(acquire(), first);
  const platform::Hwnd secondServer = server();
  ASSERT_NE(secondServer, firstServer);
  ASSERT_EQ(field(host_.ask("disable"), "rc"), "0");
  EXPECT_EQ(quitAndReadDeviceState(secondServer), left);
}

}  // namespace
}  // namespace zorvi::server
