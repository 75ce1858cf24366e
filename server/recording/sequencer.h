#pragma once
// The image sequencer of one camera window: single images on a command or a hot key,
// timed sequences with an interval (or every frame) and optional ends by time or by
// count, written as numbered or time-stamped BMP or JPEG files. No Qt: the document
// is reached through ISequencerDocument and everything outside the process (clock,
// folders, files, questions, messages, events) through SequencerEnvironment.
//
// Images are written by a writer thread of the sequencer's own, never on the thread
// that delivers them, and never over an existing file. Only images that were written
// count.
//
// Threads: commands, settings, onTick and the status queries on the user-interface
// thread; onFrame and onSnap on the camera library's frame thread (they never block on
// the user-interface thread or on the disk); the writer thread calls the environment's
// writeImage, reportError and fireEvent. Lock order: the sequencer's state lock, then
// the writer queue's lock; the environment is never called under the state lock,
// except for the clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/camera/image.h"
#include "server/framework/profile_store.h"
#include "server/recording/file_name_gen.h"

namespace zorvi::server {

/// What the sequencer asks of its capture document.
class ISequencerDocument {
 public:
  /// Freezes the current live image (user-interface thread); the frozen frame comes
  /// back through CSequencer::onSnap.
  virtual void snap() = 0;
  /// The document shows a frozen image (any thread).
  virtual bool showsFrozenImage() const = 0;
  /// A new reference to the current image, empty when there is none (any thread).
  virtual CImagePtr currentImage() const = 0;
  /// A video recording runs (any thread).
  virtual bool isRecording() const = 0;

 protected:
  virtual ~ISequencerDocument() = default;
};

enum class SequenceFileType : int { Bmp = 0, Jpeg = 1 };

/// Why an image was not written; each is shown to the user once.
enum class SequencerError : int {
  FolderNotCreated,  ///< message 61225
  WriteFailed,       ///< the file could not be written (disk full, no permission, ...)
  WriterBehind,      ///< frames came faster than they could be written
};

class SequencerEnvironment {
 public:
  virtual ~SequencerEnvironment() = default;
  /// Milliseconds of a monotonic 64-bit clock.
  virtual std::int64_t steadyMs() = 0;
  /// The calendar time for time stamps.
  virtual std::time_t calendarNow() = 0;
  /// The first file name (without folder) that matches prefix + "*." + extension in the
  /// folder; empty when there is none.
  virtual std::optional<std::wstring> firstSeriesFile(const std::wstring& directory,
                                                      const std::wstring& prefix,
                                                      const std::wstring& extension) = 0;
  /// Message 62002 (Yes/No) with the folder and the first file; true for Yes.
  /// User-interface thread.
  virtual bool confirmSeries(const std::wstring& directory, const std::wstring& firstFile) = 0;
  virtual bool createDirectoryTree(const std::wstring& path) = 0;
  /// Writes the image to `path` without replacing an existing file and without leaving
  /// a partial one; returns the name written (`path`, or a variant of it when `path`
  /// exists), or nothing on failure. Writer thread.
  virtual std::optional<std::wstring> writeImage(const std::wstring& path, const CImage& image,
                                                 SequenceFileType type, int jpegQuality) = 0;
  /// Tells the user (on the user-interface thread, later). Any thread.
  virtual void reportError(SequencerError error, const std::wstring& path) = 0;
  /// Fires an event of the event bus (on the user-interface thread). Any thread.
  virtual void fireEvent(int id) = 0;
};

/// The sequencer's settings as the settings sheet edits them.
struct SequencerSettings {
  FileNameGen names{L"seq"};
  SequenceFileType fileType = SequenceFileType::Bmp;
  int jpegQuality = 100;
  int hotKey = 0;
  bool snapFirst = true;
  int intervalSeconds = 20;
  bool endByTime = false;
  int totalSeconds = 60;
  bool endByCount = false;
  int countLimit = 10;
};

class CSequencer {
 public:
  /// What a take-image request did.
  enum class TakeResult {
    Queued,       ///< the image goes to the writer
    SnapStarted,  ///< snap first: the document freezes an image, saved when it arrives
    Declined,     ///< the user said No to writing into the existing series
    NoImage,
    FolderFailed,  ///< message 61225; the index is not advanced
    Busy,          ///< the writer is behind; the image is not taken
    Finished,      ///< the running sequence has all its images (pending or written)
    Ignored,       ///< a hot key that is not the chosen one, or a frozen image
  };

  static constexpr int kMaxIntervalSeconds = 3600;
  /// Images waiting for the writer at most.
  static constexpr std::size_t kWriterQueueLimit = 8;

  CSequencer(ISequencerDocument& document, SequencerEnvironment& environment);
  ~CSequencer();
  CSequencer(const CSequencer&) = delete;
  CSequencer& operator=(const CSequencer&) = delete;

  // ---- Settings (user-interface thread) -----------------------------------------
  /// Reads the profile ("LastUsed": "ImageSequenceFileType", "JPGQuality", "SeqSnap",
  /// "ImageSequenceHotkey", "AutoSeqInterval", "SeqAutoEndByTime", "SeqAutoTotalTime",
  /// "SeqAutoEndByFrameCount", "SeqAutoFrameCount" and the names with key "seq").
  void loadFromProfile(const IProfileStore& profile, const std::wstring& defaultDirectory);
  /// Writes all of them (the settings sheet's apply).
  void saveToProfile(IProfileStore& profile) const;
  SequencerSettings settings() const;
  /// Takes over the settings of the sheet (the index too).
  void applySettings(const SequencerSettings& settings);
  void setSnapFirst(bool on);
  /// Command 32809: the folder (a trailing '/' is added), the index back to 1, event 1.
  void setDirectory(const std::wstring& directory);
  /// Stores the interval and takes now as the last shot; event 1.
  void setInterval(int seconds);
  void setEndByTime(bool on, int minutes, int seconds);
  void setEndByFrameCount(bool on, int count);
  /// The extension of the file type: "bmp" or "jpg".
  std::wstring extension() const;

  // ---- Commands (user-interface thread) ----------------------------------------------
  TakeResult takeImage();
  /// Hot key 0 or 1 (commands 32801, 32802): takes an image when the number is the
  /// chosen hot key, unless snap first is on and the document shows a frozen image.
  TakeResult hotKey(int number);
  /// Confirms the series; false when the user declined.
  bool startTimedSequence();
  void stopTimedSequence();
  /// The document's one-second tick: takes the next timed image when it is due and
  /// applies the end conditions.
  void onTick();

  // ---- Frame thread ------------------------------------------------------------------
  /// Every new frame: in continuous mode (running, interval 0) it is written.
  void onFrame(const CImagePtr& frame);
  /// The frozen frame of a snap: written when snap first asked for it.
  void onSnap(const CImagePtr& frame);

  // ---- Status (any thread) -------------------------------------------------------------
  bool isRunning() const;
  bool isContinuous() const;
  bool snapPending() const;
  /// Seconds to the next timed image (0 unless running with an interval).
  std::int64_t secondsToNext() const;
  /// While running: the time left (may be 0 or less at the end); else the total time.
  std::int64_t remainingSeconds() const;
  /// While running: the images still to take; else the count limit.
  std::int64_t remainingImages() const;
  /// Images of the running (or last) sequence that were written.
  std::int64_t imagesTaken() const;
  /// All images written since construction, and those not taken because the writer
  /// was behind.
  std::int64_t imagesWritten() const;
  std::int64_t imagesDropped() const;
  /// The next file name; with timeOffset the time stamp is that of the next timed image.
  std::wstring nextFileName(bool timeOffset, bool realTime) const;
  /// The file last written (empty before the first).
  std::wstring lastWrittenFile() const;

  /// Waits until the writer has written (or dropped) everything queued so far. Tests
  /// and closing.
  void flush();

 private:
  /// Command: 32810 or a hot key; Snap: the frozen frame of snap first; Sequence: a
  /// timed or continuous image (counted in the run).
  enum class Origin { Command, Snap, Sequence };
  struct Job {
    CImagePtr image;
    std::wstring path;
    SequenceFileType type = SequenceFileType::Bmp;
    int quality = 100;
    std::uint64_t run = 0;  ///< the timed sequence it belongs to; 0: a single image
  };

  TakeResult take(Origin origin, const CImagePtr& frame);
  bool confirmSeries();
  void writerLoop();
  void written(const Job& job, const std::optional<std::wstring>& name);
  /// The end conditions; true when the sequence ended. State lock held.
  bool checkEndLocked(std::int64_t now);
  std::int64_t secondsToNextLocked(std::int64_t now) const;
  void stopLocked();

  ISequencerDocument& document_;
  SequencerEnvironment& environment_;

  mutable std::mutex mutex_;  // guards everything below up to the writer's part
  SequencerSettings settings_;
  bool running_ = false;
  std::uint64_t run_ = 0;
  std::uint64_t failedRun_ = 0;
  std::int64_t startMs_ = 0;
  std::int64_t lastShotMs_ = 0;
  std::int64_t taken_ = 0;    // written images of the run
  std::int64_t pending_ = 0;  // queued images of the run
  bool snapPending_ = false;
  bool overwriteConfirmed_ = false;
  bool failureReported_ = false;  // of the current run
  std::wstring lastFolder_;       // the folder created last
  std::wstring lastWritten_;
  std::int64_t written_ = 0;
  std::int64_t dropped_ = 0;

  std::mutex queueMutex_;  // guards queue_, busy_ and stop_
  std::condition_variable queueChanged_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace zorvi::server
