#pragma once
// Shared set-up of the camera library tests: the built-in simulated cameras only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "orbelin/orbelin.h"
#include "orbelin/sim.h"

namespace orbelin_test {

inline const wchar_t* kCam640 = L"SimCam 640 (10000001)";
inline const wchar_t* kCam640b = L"SimCam 640 (10000002)";
inline const wchar_t* kCamHD = L"SimCam HD (10000003)";
inline const wchar_t* kCamBayer = L"SimCam Bayer (10000004)";
inline const wchar_t* kCamAnalog = L"SimCam Analog";
inline const wchar_t* kCamMono = L"SimCam Mono (10000006)";
inline const wchar_t* kCamRGB = L"SimCam RGB (10000008)";

/// Starts the library on the built-in cameras for the whole test program.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZORVI_CAMERAS", "builtin", 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(Orbelin::InitLibrary()) << Orbelin::getLastError().toString();
  }
  void TearDown() override { Orbelin::ExitLibrary(); }
};

/// Waits up to `ms` for the condition.
inline bool waitFor(const std::function<bool()>& cond, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

/// Counts frame-ready calls and checks the picture's frame number.
class CountingListener : public Orbelin::GrabberListener {
 public:
  void frameReady(Orbelin::Grabber&, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                  std::uint32_t number) override {
    auto decoded = Orbelin::Sim::decodeFrameNumber(*buffer);
    if (!decoded || *decoded != number)
      ++mismatched;
    last = number;
    ++frames;
  }
  void deviceLost(Orbelin::Grabber&) override { ++lost; }
  std::atomic<int> frames{0};
  std::atomic<int> mismatched{0};
  std::atomic<int> lost{0};
  std::atomic<std::uint32_t> last{0};
};

}  // namespace orbelin_test
