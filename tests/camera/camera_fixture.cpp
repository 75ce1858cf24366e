#include "tests/camera/camera_fixture.h"

#include <cstdlib>

#include "orbelin/orbelin.h"

namespace zorvi::server::test {
namespace {

// Starts the camera library once for the test program, with the test cameras only.
class CameraEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("ZORVI_CAMERAS", ZORVI_TEST_CAMERAS, 1);
    ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(Orbelin::InitLibrary()) << Orbelin::getLastError().toString();
  }
  void TearDown() override { Orbelin::ExitLibrary(); }
};

// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the pointer and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CameraEnvironment);

}  // namespace

bool waitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the clock, so it runs at least once and a condition that
  // already holds costs no sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::map<std::string, std::string> FakeDocument::collectFilterData() {
  std::lock_guard lock(mutex);
  return filterData;
}

void FakeDocument::restoreFilterData(const std::map<std::string, std::string>& data) {
  std::lock_guard lock(mutex);
  restored.push_back(data);
}

void FakeDocument::readDeBayerProfile(const DeviceIdentity& device) {
  std::lock_guard lock(mutex);
  profileReads.push_back(device);
}

void FakeDocument::writeDeBayerProfile(const DeviceIdentity& device) {
  std::lock_guard lock(mutex);
  profileWrites.push_back(device);
}

}  // namespace zorvi::server::test

namespace zorvi::server::test {

std::string narrow(const std::wstring& text) {
  return Orbelin::toUtf8(text);
}

}  // namespace zorvi::server::test
