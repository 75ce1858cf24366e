/*
 * Takes images from a document, gives each a file name and passes it through a bounded queue to
 * one writer thread. Commands, the tick, new frames and frozen frames all lead to take(), which
 * checks, names and queues; writerLoop() writes and written() does the bookkeeping. mutex_ guards
 * settings and counters, queueMutex_ the queue. Each timed sequence gets its own run number, so
 * results of an older run that arrive late leave the counts of the current one alone. A series
 * must be confirmed before anything is queued.
 */
#include "server/recording/sequencer.h"

#include <algorithm>
#include <utility>

#include "server/camera/event_manager.h"

namespace zorvi::server {
namespace {

const std::wstring kSection = kLastUsedSection;

bool flagValue(const IProfileStore& profile, const wchar_t* name, int defaultValue) {
  return profile.getInt(kSection, name, defaultValue) == 1;
}

/// Whole seconds of a millisecond span, rounded up (a countdown shows 1 until it ends).
std::int64_t ceilSeconds(std::int64_t ms) {
  // Both branches round towards plus infinity: 1 ms gives 1, 1000 gives 1, 1001 gives 2, and -1500
  // gives -1.
  return ms > 0 ? (ms + 999) / 1000 : -((-ms) / 1000);
}

std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

CSequencer::CSequencer(ISequencerDocument& document, SequencerEnvironment& environment)
    : document_(document), environment_(environment) {
  writer_ = std::thread([this] { writerLoop(); });
}

// The writer leaves its loop only when the queue is empty, so destruction waits until the images
// still queued are dealt with. The environment has to outlive this call.
CSequencer::~CSequencer() {
  {
    std::lock_guard lock(queueMutex_);
    stop_ = true;
  }
  queueChanged_.notify_all();
  writer_.join();
}

// ---- Settings -----------------------------------------------------------------------------

void CSequencer::loadFromProfile(const IProfileStore& profile,
                                 const std::wstring& defaultDirectory) {
  // Values from the profile can be out of range: a quality of 250 becomes 100, an interval of -5
  // becomes 0, which means every frame. The limits for count and total time are taken as they are.
  std::lock_guard lock(mutex_);
  SequencerSettings& s = settings_;
  s.names.LoadFromProfile(profile, L"Image", defaultDirectory);
  s.fileType = profile.getInt(kSection, L"ImageSequenceFileType", 0) == 1 ? SequenceFileType::Jpeg
                                                                          : SequenceFileType::Bmp;
  s.jpegQuality = std::clamp(profile.getInt(kSection, L"JPGQuality", 100), 1, 100);
  s.hotKey = profile.getInt(kSection, L"ImageSequenceHotkey", 0) == 1 ? 1 : 0;
  s.snapFirst = flagValue(profile, L"SeqSnap", 1);
  s.intervalSeconds =
      std::clamp(profile.getInt(kSection, L"AutoSeqInterval", 20), 0, kMaxIntervalSeconds);
  s.endByTime = flagValue(profile, L"SeqAutoEndByTime", 0);
  s.endByCount = flagValue(profile, L"SeqAutoEndByFrameCount", 0);
  s.countLimit = profile.getInt(kSection, L"SeqAutoFrameCount", 10);
  s.totalSeconds = profile.getInt(kSection, L"SeqAutoTotalTime", 60);
}

void CSequencer::saveToProfile(IProfileStore& profile) const {
  const SequencerSettings s = settings();
  profile.writeInt(kSection, L"ImageSequenceFileType", static_cast<int>(s.fileType));
  profile.writeInt(kSection, L"JPGQuality", s.jpegQuality);
  profile.writeInt(kSection, L"SeqSnap", s.snapFirst ? 1 : 0);
  profile.writeInt(kSection, L"ImageSequenceHotkey", s.hotKey);
  profile.writeInt(kSection, L"AutoSeqInterval", s.intervalSeconds);
  profile.writeInt(kSection, L"SeqAutoEndByTime", s.endByTime ? 1 : 0);
  profile.writeInt(kSection, L"SeqAutoTotalTime", s.totalSeconds);
  profile.writeInt(kSection, L"SeqAutoEndByFrameCount", s.endByCount ? 1 : 0);
  profile.writeInt(kSection, L"SeqAutoFrameCount", s.countLimit);
  s.names.SaveToProfile(profile);
}

SequencerSettings CSequencer::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void CSequencer::applySettings(const SequencerSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    // Compared before settings_ is overwritten. Only a changed interval restarts the countdown;
    // applying other settings leaves the next timed image where it was.
    const bool intervalChanged = settings.intervalSeconds != settings_.intervalSeconds;
    settings_ = settings;
    settings_.names.key = L"seq";
    settings_.names.index = std::max(settings_.names.index, 0);
    settings_.jpegQuality = std::clamp(settings_.jpegQuality, 1, 100);
    settings_.intervalSeconds = std::clamp(settings_.intervalSeconds, 0, kMaxIntervalSeconds);
    if (intervalChanged) {
      lastShotMs_ = environment_.steadyMs();
    }
  }
  environment_.fireEvent(DocumentChanged);
}

void CSequencer::setSnapFirst(bool on) {
  std::lock_guard lock(mutex_);
  settings_.snapFirst = on;
  if (!on) {
    // A frozen frame still on its way is then ignored by onSnap().
    snapPending_ = false;
  }
}

void CSequencer::setDirectory(const std::wstring& directory) {
  {
    std::lock_guard lock(mutex_);
    std::wstring d = directory;
    if (!d.empty() && d.back() != L'/') {
      d += L'/';
    }
    settings_.names.directory = d;
    settings_.names.index = 1;
  }
  environment_.fireEvent(DocumentChanged);
}

void CSequencer::setInterval(int seconds) {
  {
    std::lock_guard lock(mutex_);
    settings_.intervalSeconds = std::clamp(seconds, 0, kMaxIntervalSeconds);
    lastShotMs_ = environment_.steadyMs();
  }
  environment_.fireEvent(DocumentChanged);
}

void CSequencer::setEndByTime(bool on, int minutes, int seconds) {
  std::lock_guard lock(mutex_);
  settings_.endByTime = on;
  settings_.totalSeconds = minutes * 60 + seconds;
}

void CSequencer::setEndByFrameCount(bool on, int count) {
  std::lock_guard lock(mutex_);
  settings_.endByCount = on;
  settings_.countLimit = count;
}

std::wstring CSequencer::extension() const {
  std::lock_guard lock(mutex_);
  return settings_.fileType == SequenceFileType::Jpeg ? L"jpg" : L"bmp";
}

// ---- Taking images --------------------------------------------------------------------------

bool CSequencer::confirmSeries() {
  // A Yes is remembered, and so is a folder with no matching file; after a No the next command
  // asks again.
  std::wstring directory;
  std::wstring prefix;
  std::wstring ext;
  {
    std::lock_guard lock(mutex_);
    if (overwriteConfirmed_) {
      return true;
    }
    directory = settings_.names.directory;
    prefix = settings_.names.prefix;
    ext = settings_.fileType == SequenceFileType::Jpeg ? L"jpg" : L"bmp";
  }
  const std::optional<std::wstring> first = environment_.firstSeriesFile(directory, prefix, ext);
  // Asked outside the lock: the frame thread goes on meanwhile.
  if (first && !environment_.confirmSeries(directory, *first)) {
    return false;
  }
  std::lock_guard lock(mutex_);
  overwriteConfirmed_ = true;
  return true;
}

CSequencer::TakeResult CSequencer::takeImage() {
  return take(Origin::Command, CImagePtr());
}

CSequencer::TakeResult CSequencer::hotKey(int number) {
  bool mine = false;
  bool snapFirst = false;
  {
    std::lock_guard lock(mutex_);
    mine = number == settings_.hotKey;
    snapFirst = settings_.snapFirst;
  }
  if (!mine || (snapFirst && document_.showsFrozenImage())) {
    return TakeResult::Ignored;
  }
  return takeImage();
}

CSequencer::TakeResult CSequencer::take(Origin origin, const CImagePtr& frame) {
  // 1. The series is confirmed on the user-interface thread only (a command, or the
  //    start of a timed sequence); the frame thread never asks and writes only into a
  //    confirmed series.
  const bool ofSequence = origin == Origin::Sequence;
  if (origin == Origin::Command) {
    if (!confirmSeries()) {
      return TakeResult::Declined;
    }
  } else {
    std::lock_guard lock(mutex_);
    if (!overwriteConfirmed_) {
      return TakeResult::Declined;
    }
  }
  // 2. Snap first: freeze now, save when the frozen frame arrives.
  bool startSnap = false;
  {
    std::lock_guard lock(mutex_);
    const bool continuous = running_ && settings_.intervalSeconds == 0;
    // With snap first, the command only marks the request, and onSnap() queues the image later. A
    // second command before that frame arrives does not match here: it saves the current image and
    // clears the mark. Continuous mode skips the snap.
    if (origin == Origin::Command && !snapPending_ && settings_.snapFirst && !continuous) {
      snapPending_ = true;
      startSnap = true;
    }
  }
  if (startSnap) {
    // Called with no lock held and after snapPending_ is set, because onSnap() takes mutex_ and
    // looks for that flag.
    document_.snap();
    return TakeResult::SnapStarted;
  }
  // 3. The image.
  CImagePtr image = frame ? frame : document_.currentImage();
  Job job;
  std::wstring folder;
  bool createFolder = false;
  {
    std::lock_guard lock(mutex_);
    snapPending_ = false;
    if (!image) {
      return TakeResult::NoImage;
    }
    // Queued images count as well as written ones: with a limit of 10, 7 written and 3 waiting
    // already give Finished. Without pending_, fast frames could queue more than the limit before
    // the writer catches up.
    if (ofSequence &&
        (!running_ || (settings_.endByCount && taken_ + pending_ >= settings_.countLimit))) {
      return TakeResult::Finished;
    }
    job.path = settings_.names.BuildFileName(
        0, settings_.fileType == SequenceFileType::Jpeg ? L"jpg" : L"bmp", true,
        environment_.calendarNow());
    folder = folderOf(job.path);
    createFolder = !folder.empty() && folder != lastFolder_;
  }
  // 4. The folder, once per folder (so the frame thread does not touch the disk for
  //    every frame).
  if (createFolder) {
    if (!environment_.createDirectoryTree(folder)) {
      bool report = true;
      {
        std::lock_guard lock(mutex_);
        // A timed sequence stops here and marks its run as failed, so the writer skips what is
        // still queued for it, and the user is told at most once per run. A single image reports
        // each time.
        if (ofSequence) {
          report = !failureReported_;
          failureReported_ = true;
          failedRun_ = run_;
          stopLocked();
        }
      }
      if (report) {
        environment_.reportError(SequencerError::FolderNotCreated, folder);
      }
      environment_.fireEvent(DocumentChanged);
      return TakeResult::FolderFailed;
    }
    std::lock_guard lock(mutex_);
    lastFolder_ = folder;
  }
  // 5. To the writer; the index is taken now, so that names stay in order.
  bool behind = false;
  bool reportBehind = false;
  {
    // The space check and the push share one queue lock, so two threads in take() cannot push past
    // the limit of 8. The state lock around them makes pending_ rise before written() can lower it
    // for the same image.
    std::lock_guard lock(mutex_);
    {
      std::lock_guard queueLock(queueMutex_);
      behind = queue_.size() >= kWriterQueueLimit;
      if (!behind) {
        job.image = image;
        job.type = settings_.fileType;
        job.quality = settings_.jpegQuality;
        job.run = ofSequence ? run_ : 0;
        queue_.push_back(job);
      }
    }
    if (behind) {
      // A full queue drops the image and leaves the index alone, so the next image uses the same
      // one. One message is enough until the next start resets failureReported_.
      ++dropped_;
      reportBehind = !failureReported_;
      failureReported_ = true;
    } else {
      ++settings_.names.index;
      if (job.run != 0) {
        ++pending_;
      }
    }
  }
  if (behind) {
    if (reportBehind) {
      environment_.reportError(SequencerError::WriterBehind, job.path);
    }
    return TakeResult::Busy;
  }
  queueChanged_.notify_all();
  return TakeResult::Queued;
}

void CSequencer::writerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // stopped with nothing left
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    bool skip = false;
    {
      std::lock_guard lock(mutex_);
      // A run that failed writes nothing more; one that was stopped writes what it took.
      skip = job.run != 0 && job.run == failedRun_;
    }
    std::optional<std::wstring> name;
    if (!skip) {
      name = environment_.writeImage(job.path, *job.image, job.type, job.quality);
      job.image.reset();  // the library buffer goes back before the next write
      written(job, name);
    } else {
      std::lock_guard lock(mutex_);
      // A new run has already reset pending_, so only a job of the current run may lower it.
      if (job.run == run_ && pending_ > 0) {
        --pending_;
      }
    }
    {
      std::lock_guard lock(queueMutex_);
      busy_ = false;
    }
    queueChanged_.notify_all();
  }
}

void CSequencer::written(const Job& job, const std::optional<std::wstring>& name) {
  bool report = false;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    if (job.run != 0 && job.run == run_ && pending_ > 0) {
      --pending_;
    }
    if (name) {
      ++written_;
      lastWritten_ = *name;
      if (job.run != 0 && job.run == run_) {
        // taken_ rises here and not when queueing, so the last write is what ends a sequence
        // limited by count: with a limit of 10, the tenth written image makes checkEndLocked()
        // return true.
        ++taken_;
        ended = running_ && checkEndLocked(environment_.steadyMs());
      }
    } else {
      report = job.run == 0 || !failureReported_;
      // For the current run a failure stops the sequence, and failedRun_ makes writerLoop() skip
      // the jobs left, so a full disk does not give a message for each queued image.
      if (job.run != 0 && job.run == run_) {
        failureReported_ = true;
        failedRun_ = run_;
        ended = running_;
        stopLocked();
      }
    }
  }
  if (report) {
    environment_.reportError(SequencerError::WriteFailed, job.path);
  }
  if (name) {
    environment_.fireEvent(SequenceProgress);
  }
  if (ended) {
    environment_.fireEvent(DocumentChanged);
  }
}

bool CSequencer::startTimedSequence() {
  if (!confirmSeries()) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    startMs_ = environment_.steadyMs();
    // The first timed image comes one full interval after the start, not at once.
    lastShotMs_ = startMs_;
    taken_ = 0;
    pending_ = 0;
    failureReported_ = false;
    // Images of the run before that are still queued no longer count in taken_ or pending_.
    ++run_;
    running_ = true;
  }
  environment_.fireEvent(DocumentChanged);
  return true;
}

void CSequencer::stopTimedSequence() {
  {
    std::lock_guard lock(mutex_);
    stopLocked();
  }
  environment_.fireEvent(DocumentChanged);
}

void CSequencer::stopLocked() {
  running_ = false;
}

bool CSequencer::checkEndLocked(std::int64_t now) {
  if (!running_) {
    return false;
  }
  const bool byCount = settings_.endByCount && settings_.countLimit - taken_ <= 0;
  const bool byTime =
      settings_.endByTime && startMs_ + std::int64_t{settings_.totalSeconds} * 1000 - now <= 0;
  if (byCount || byTime) {
    stopLocked();
    return true;
  }
  return false;
}

void CSequencer::onTick() {
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    // A frozen image or a recording holds back both the timed image and the end check of this
    // tick, while the clock runs on. An image that falls due meanwhile is taken once on the first
    // free tick, however many intervals went by.
    if (!running_ || settings_.intervalSeconds == 0 || document_.showsFrozenImage() ||
        document_.isRecording()) {
      return;
    }
    const std::int64_t now = environment_.steadyMs();
    due = now >= lastShotMs_ + std::int64_t{settings_.intervalSeconds} * 1000;
    if (due) {
      // Counts from this tick, not from the due time: with an interval of 20 s and a tick at 20.4
      // s, the next image is due at 40.4 s.
      lastShotMs_ = now;
    }
  }
  if (due) {
    // A timed image is saved as it is: no snap first, no question (asked at the start).
    take(Origin::Sequence, CImagePtr());
    environment_.fireEvent(SequenceProgress);
  }
  bool ended = false;
  {
    // Checked after the take, so an image due at the very end is still taken: with interval 20 and
    // total time 60, a tick at 60 s queues the image and then ends the sequence.
    std::lock_guard lock(mutex_);
    // By count only once the images are written; by time at once.
    ended = checkEndLocked(environment_.steadyMs());
  }
  if (ended) {
    environment_.fireEvent(DocumentChanged);
  }
}

void CSequencer::onFrame(const CImagePtr& frame) {
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || settings_.intervalSeconds != 0) {
      return;
    }
    ended = checkEndLocked(environment_.steadyMs());
  }
  if (!ended) {
    take(Origin::Sequence, frame);
    return;
  }
  environment_.fireEvent(DocumentChanged);
}

void CSequencer::onSnap(const CImagePtr& frame) {
  {
    std::lock_guard lock(mutex_);
    if (!snapPending_ || (running_ && settings_.intervalSeconds == 0)) {
      return;
    }
  }
  take(Origin::Snap, frame);
}

// ---- Status ---------------------------------------------------------------------------------

bool CSequencer::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool CSequencer::isContinuous() const {
  std::lock_guard lock(mutex_);
  return running_ && settings_.intervalSeconds == 0;
}

bool CSequencer::snapPending() const {
  std::lock_guard lock(mutex_);
  return snapPending_;
}

std::int64_t CSequencer::secondsToNextLocked(std::int64_t now) const {
  if (!running_ || settings_.intervalSeconds <= 0) {
    return 0;
  }
  // Held at 0 because the due time can pass before the tick comes or while a frozen image holds it
  // back.
  return std::max<std::int64_t>(
      0, ceilSeconds(lastShotMs_ + std::int64_t{settings_.intervalSeconds} * 1000 - now));
}

std::int64_t CSequencer::secondsToNext() const {
  std::lock_guard lock(mutex_);
  return secondsToNextLocked(environment_.steadyMs());
}

std::int64_t CSequencer::remainingSeconds() const {
  std::lock_guard lock(mutex_);
  if (!running_) {
    return settings_.totalSeconds;
  }
  // Not held at 0, unlike the countdown to the next image: 1.5 s past the end gives -1.
  return ceilSeconds(startMs_ + std::int64_t{settings_.totalSeconds} * 1000 -
                     environment_.steadyMs());
}

std::int64_t CSequencer::remainingImages() const {
  std::lock_guard lock(mutex_);
  // Counts down as images are written, not as they are queued. It does so without an end by count
  // too, and can then go below 0.
  return running_ ? settings_.countLimit - taken_ : settings_.countLimit;
}

std::int64_t CSequencer::imagesTaken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::int64_t CSequencer::imagesWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::int64_t CSequencer::imagesDropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::wstring CSequencer::nextFileName(bool timeOffset, bool realTime) const {
  std::lock_guard lock(mutex_);
  // With 7 s left the name gets a time offset of 7 s; when stopped or in continuous mode the
  // offset is 0.
  const int offset =
      timeOffset ? static_cast<int>(secondsToNextLocked(environment_.steadyMs())) : 0;
  return settings_.names.BuildFileName(
      offset, settings_.fileType == SequenceFileType::Jpeg ? L"jpg" : L"bmp", realTime,
      environment_.calendarNow());
}

std::wstring CSequencer::lastWrittenFile() const {
  std::lock_guard lock(mutex_);
  return lastWritten_;
}

void CSequencer::flush() {
  std::unique_lock lock(queueMutex_);
  // Both tests are needed, since the last image leaves the queue before it is written. Images
  // queued during the wait prolong it, and a call from the writer thread would wait for itself.
  queueChanged_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

}  // namespace zorvi::server
