#pragma once
// What the sequencer's tests share: a document that speaks ISequencerDocument (the
// capture document is not needed to drive the sequencer), an environment with the real
// files and folders but a clock the test sets and recorded answers, messages and events,
// and library buffers with pictures of the simulated cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "orbelin/membuffer.h"
#include "server/camera/event_manager.h"
#include "server/recording/sequence_files.h"
#include "server/recording/sequencer.h"

namespace zorvi::server::testing {

namespace fs = std::filesystem;

class TestDocument : public ISequencerDocument {
 public:
  void snap() override { ++snaps; }
  bool showsFrozenImage() const override { return frozen.load(); }
  CImagePtr currentImage() const override {
    std::lock_guard lock(mutex);
    return image;
  }
  bool isRecording() const override { return recording.load(); }
  void setImage(CImagePtr next) {
    std::lock_guard lock(mutex);
    image = std::move(next);
  }

  std::atomic<int> snaps{0};
  std::atomic<bool> frozen{false};
  std::atomic<bool> recording{false};
  mutable std::mutex mutex;
  CImagePtr image;
};

class TestEnvironment : public FileSystemSequencerEnvironment {
 public:
  std::int64_t steadyMs() override { return clockMs.load(); }
  std::time_t calendarNow() override { return 1700000000; }
  bool confirmSeries(const std::wstring&, const std::wstring& first) override {
    asked.push_back(first);
    return answerYes;
  }
  void reportError(SequencerError error, const std::wstring&) override {
    std::lock_guard lock(mutex);
    errors.push_back(error);
    changed.notify_all();
  }
  void fireEvent(int id) override {
    std::lock_guard lock(mutex);
    events.push_back(id);
    changed.notify_all();
  }
  int eventCount(int id) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), id));
  }
  std::vector<SequencerError> errorList() {
    std::lock_guard lock(mutex);
    return errors;
  }

  std::atomic<std::int64_t> clockMs{1000000};
  bool answerYes = true;
  std::vector<std::wstring> asked;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SequencerError> errors;
  std::vector<int> events;
};

/// A library buffer of the colour format with every byte `value`.
inline CImagePtr plainImage(Orbelin::tColorformatEnum colour, long width, long height,
                            std::uint8_t value) {
  Orbelin::smart_ptr<Orbelin::MemBuffer> buffer(
      new Orbelin::MemBuffer(Orbelin::FrameTypeInfo::make(colour, width, height), 0));
  std::memset(buffer->getPtr(), value, buffer->getBufferSize());
  return makeBufferImage(buffer);
}

/// A fresh folder below the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "zorvi-seq-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  /// The folder as the name generator keeps it (with its trailing '/').
  std::wstring directory() const { return path_.wstring() + L"/"; }
  /// The file names in the folder (sorted), hidden ones included.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

}  // namespace zorvi::server::testing
