#pragma once
// The backend over fake device nodes, and a recorder of what a device reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/v4l2/fake/fake_camera.h"
#include "orbelin/v4l2/v4l2_backend.h"

namespace Orbelin::V4l2 {

/// Keeps every frame and counts device-lost calls.
class Recorder : public Backend::IDeviceEvents {
 public:
  void onFrame(Backend::DeviceFramePtr frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
    cv_.notify_all();
  }
  void onDeviceLost() override {
    std::lock_guard lock(mutex_);
    ++lost_;
    cv_.notify_all();
  }

  /// Waits until at least n frames came; false after 5 seconds.
  bool waitFrames(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
  }
  bool waitLost() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return lost_ > 0; });
  }
  std::vector<Backend::DeviceFramePtr> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t frameCount() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
  }
  int lost() {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Backend::DeviceFramePtr> frames_;
  int lost_ = 0;
};

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() : system_(std::make_shared<Fake::FakeSystem>()), backend_(createBackend(system_)) {}

  std::shared_ptr<Fake::FakeCamera> plug(const std::string& node, Fake::CameraSpec spec) {
    return system_->plug(node, std::move(spec));
  }

  /// Opens the device of a node; fails the test when that does not work.
  std::unique_ptr<Backend::IDevice> open(const std::string& node) {
    for (const auto& d : backend_->enumerate()) {
      if (nodeOfKey(d.key) == node) {
        Error error;
        auto device = backend_->open(d.key, &recorder_, error);
        EXPECT_NE(device, nullptr) << error.toString();
        return device;
      }
    }
    ADD_FAILURE() << "no device on " << node;
    return nullptr;
  }

  std::shared_ptr<Fake::FakeSystem> system_;
  std::unique_ptr<Backend::IBackend> backend_;
  Recorder recorder_;
};

}  // namespace Orbelin::V4l2
