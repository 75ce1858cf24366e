#pragma once
// Shared parts of the camera device tests: the simulated cameras of cameras.xml (the
// library is started once per test program with them), their identities, and a
// document stand-in that records what the device manager asks of it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/camera/device_identity.h"
#include "server/camera/device_manager.h"

namespace zorvi::server::test {

inline const DeviceIdentity kCam1{L"Test Cam", L"Test Cam 00000001", L"Test Cam (00000001)"};
inline const DeviceIdentity kCam2{L"Test Cam", L"Test Cam 00000002", L"Test Cam (00000002)"};
inline const DeviceIdentity kRgb{L"Test RGB", L"Test RGB 00000003", L"Test RGB (00000003)"};
inline const DeviceIdentity kLarge{L"Test Large", L"Test Large 00000004", L"Test Large (00000004)"};
inline const DeviceIdentity kMono{L"Test Mono", L"Test 00000005", L"Test Mono (00000005)"};
inline const DeviceIdentity kNir{L"Test NIR", L"Test 00000005", L"Test NIR (00000006)"};
inline const DeviceIdentity kAnalog{L"Test Analog", L"Test Analog", L"Test Analog"};

/// Polls until the condition holds or five seconds have passed.
bool waitFor(const std::function<bool()>& condition);

/// Records the device manager's calls; reports `filterData` when asked.
class FakeDocument : public IDeviceDocument {
 public:
  std::map<std::string, std::string> collectFilterData() override;
  void restoreFilterData(const std::map<std::string, std::string>& data) override;
  void readDeBayerProfile(const DeviceIdentity& device) override;
  void writeDeBayerProfile(const DeviceIdentity& device) override;

  std::map<std::string, std::string> filterData;
  std::vector<std::map<std::string, std::string>> restored;
  std::vector<DeviceIdentity> profileReads;
  std::vector<DeviceIdentity> profileWrites;
  std::mutex mutex;  // calls may come from the library's thread
};

}  // namespace zorvi::server::test

namespace zorvi::server::test {

inline const DeviceIdentity kYuy2{L"Test YUY2", L"Test YUY2 00000011", L"Test YUY2 (00000011)"};
inline const DeviceIdentity kGray8{L"Test Gray8", L"Test Gray8 00000012", L"Test Gray8 (00000012)"};
inline const DeviceIdentity kOdd{L"Test Odd", L"Test Odd 00000013", L"Test Odd (00000013)"};
inline const DeviceIdentity kLargeFast{L"Test Large Fast", L"Test Large Fast 00000014",
                                       L"Test Large Fast (00000014)"};
inline const DeviceIdentity kNtsc{L"Test NTSC", L"Test NTSC", L"Test NTSC"};
inline const DeviceIdentity kSecam{L"Test SECAM", L"Test SECAM", L"Test SECAM"};

/// Every device of cameras.xml, in its order.
inline const std::vector<DeviceIdentity> kAllDevices{kCam1,      kCam2,   kRgb,  kLarge, kMono,
                                                     kNir,       kAnalog, kYuy2, kGray8, kOdd,
                                                     kLargeFast, kNtsc,   kSecam};

/// A narrow text of a wide one, for messages.
std::string narrow(const std::wstring& text);

}  // namespace zorvi::server::test
