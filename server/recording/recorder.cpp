/*
 * Drives one document's recording from the choice of a sink to the finished file. start() points
 * the sink at a temporary file, attaches the gate filter and goes live with the sink paused;
 * setPaused() then switches the sink between pause and run while onPause() and onResume() book the
 * recorded time. Stops requested on library threads are posted to the GUI thread and end in
 * stop(), which halts the grabber before finishFile() moves the temporary file onto the chosen
 * name. While recording_ is set, the sink cannot be exchanged.
 */
#include "server/recording/recorder.h"

#include <algorithm>
#include <atomic>

namespace zorvi::server {
namespace {

constexpr const wchar_t* kSection = kLastUsedSection;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // 100-ns units
constexpr std::int64_t kUnitsPerMillisecond = 10'000;

// One start at a time in the whole process. A start that finds another one running
// (a second document, or a start re-entered from a dialog of the first) is refused
// instead of waiting: the GUI thread must never block on itself.
std::atomic<bool> g_starting{false};

// Claims g_starting for one start(). exchange(true) returns the old value, so the guard that
// turned false into true owns the flag. A nested guard sees true, reports owned() as false and
// leaves the flag alone when destroyed, so the outer start keeps its claim.
class StartGuard {
 public:
  StartGuard() : owned_(!g_starting.exchange(true)) {}
  ~StartGuard() {
    if (owned_) {
      g_starting.store(false);
    }
  }
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  bool owned() const { return owned_; }

 private:
  bool owned_;
};

// Pairs beginBusy() with endBusy() on every way out, early returns included. The pairs can nest,
// because documentChanged() is called while a guard is alive and a listener may call
// setVideoCodec() from there.
class BusyCursor {
 public:
  explicit BusyCursor(RecorderEnvironment& env) : env_(env) { env_.beginBusy(); }
  ~BusyCursor() { env_.endBusy(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  RecorderEnvironment& env_;
};

std::wstring folderOf(const std::wstring& path) {
  const std::size_t cut = path.rfind(L'/');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// The path without its extension (a dot in a folder name is not one).
std::wstring withoutExtension(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  const std::size_t dot = path.rfind(L'.');
  // "/rec.d/clip" has its last dot at 4 and its last slash at 6, so it is returned unchanged;
  // "/rec.d/clip.avi" becomes "/rec.d/clip".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
    return path;
  }
  return path.substr(0, dot);
}

}  // namespace

// codecList() compares these as whole strings, case included. They only shorten that list:
// setVideoCodec() and the constructor still accept such a name.
const std::vector<std::wstring>& excludedCodecNames() {
  static const std::vector<std::wstring> names = {
      L"WMVideo Encoder DMO",          L"MSScreen encoder DMO",
      L"WMVideo9 Encoder DMO",         L"MSScreen 9 encoder DMO",
      L"WMVideo8 Encoder DMO",         L"Intel 4:2:0 Video V2.50",
      L"Sony YUV Decompressor",        L"Microsoft H.261 Video Codec",
      L"Microsoft H.263 Video Codec",  L"Procomp YUV 400 Decompressor",
      L"Procomp YUV 411 Decompressor", L"Procomp YUV 444 Decompressor",
  };
  return names;
}

// The order of the steps matters: automatic naming and the name generator are loaded, and the sink
// is settled, before the file name is built, because preferredExtension() takes the extension from
// the sink's container and answers "avi" without one.
CRecorder::CRecorder(IRecorderDocument& document, RecorderEnvironment& environment)
    : document_(document),
      env_(environment),
      containers_(Orbelin::MediaStreamContainer::getAvailableMediaStreamContainers()),
      alive_(std::make_shared<CRecorder*>(this)) {
  IProfileStore& p = env_.profile();
  const std::wstring videos = env_.videosFolder();
  autoNaming_ = p.getInt(kSection, L"AviAutoNaming", 0) == 1;
  rules_.stopByTime = p.getInt(kSection, L"StopByTime", 0) != 0;
  rules_.stopSecond = p.getInt(kSection, L"StopSecond", 60);
  rules_.stopByFrames = p.getInt(kSection, L"StopByFrame", 0) != 0;
  rules_.stopFrame = p.getInt(kSection, L"StopFrame", 100);
  rules_.thinning = p.getInt(kSection, L"FrameFilterEnabled", 0) != 0;
  rules_.frameFilter = p.getInt(kSection, L"FrameFilter", 5);
  nameGen_.LoadFromProfile(p, L"video", videos);

  // The default sink: the remembered container (else AVI) with the remembered codec
  // or uncompressed format, else the one named "@DEFAULT_VIDEO_CODEC@", else RGB24.
  Orbelin::tMediaStreamContainerPtr container =
      findContainer(p.getString(kSection, L"MediaStreamContainer", L""));
  if (container && !container->isCustomCodecSupported()) {
    sink_ = Orbelin::MediaStreamSink::create(container);
  } else if (container) {
    const std::wstring remembered = p.getString(kSection, L"VideoCodec", L"");
    Orbelin::GUID subtype;
    // These lookups only ask whether the name is known. What they find is dropped, and sinkFor()
    // resolves the name again, this time applying the codec's stored settings.
    if (Orbelin::Codec::create(remembered) ||
        Orbelin::findUncompressedFormat(remembered, subtype)) {
      sink_ = sinkFor(container, remembered);
    } else if (Orbelin::Codec::create(L"@DEFAULT_VIDEO_CODEC@") ||
               Orbelin::findUncompressedFormat(L"@DEFAULT_VIDEO_CODEC@", subtype)) {
      sink_ = sinkFor(container, L"@DEFAULT_VIDEO_CODEC@");
    } else {
      sink_ = sinkFor(container, L"RGB24");
    }
  }
  codecHasDialog_ = sink_ && sink_->getCodec() && sink_->getCodec()->hasDialog();
  if (!autoNaming_) {
    fileName_ = p.getString(kSection, L"AviFile", videos + L"video." + preferredExtension());
  } else {
    fileName_ = nameGen_.BuildFileName(0, preferredExtension(), true);
  }
}

// The pointer is cleared before stopping, so a stop still waiting in the GUI queue finds null and
// does nothing. stop() calls the document and the environment, so both must outlive the recorder.
CRecorder::~CRecorder() {
  *alive_ = nullptr;
  if (recording_) {
    stop();
  }
}

// ---- Container and codec ---------------------------------------------------------------

Orbelin::tMediaStreamContainerPtr CRecorder::findContainer(const std::wstring& name) const {
  for (const auto& c : *containers_) {
    if (c->toStringW() == name) {
      return c;
    }
  }
  // A name outside the list falls back to AVI, so setContainer() given an unknown name tries AVI
  // instead of refusing.
  return Orbelin::MediaStreamContainer::create(Orbelin::MSC_AviContainer);
}

// Settings are kept per encoder, under the key that codecDialog() writes. With nothing stored, the
// codec keeps the state it was created with.
void CRecorder::loadCodecSettings(Orbelin::Codec& codec) {
  const std::wstring data =
      env_.profile().getString(kSection, L"vid_codec_" + Orbelin::toWide(codec.encoderName()), L"");
  if (!data.empty()) {
    codec.setCodecData(Orbelin::toUtf8(data));
  }
}

// Tries the string as a codec name first, then as an uncompressed format. Stored settings go into
// the codec before the sink is built around it. Because of the fallback at the end, the sink may
// carry something other than what was asked for; codecName() tells what it really holds.
Orbelin::tMediaStreamSinkPtr CRecorder::sinkFor(const Orbelin::tMediaStreamContainerPtr& container,
                                                const std::wstring& codecOrFormat) {
  if (!container) {
    return {};
  }
  if (!container->isCustomCodecSupported()) {
    return Orbelin::MediaStreamSink::create(container);
  }
  Orbelin::tMediaStreamSinkPtr sink;
  if (Orbelin::tCodecPtr codec = Orbelin::Codec::create(codecOrFormat)) {
    loadCodecSettings(*codec);
    sink = Orbelin::MediaStreamSink::create(container, codec);
  } else {
    Orbelin::GUID subtype;
    if (Orbelin::findUncompressedFormat(codecOrFormat, subtype)) {
      sink = Orbelin::MediaStreamSink::create(container, subtype);
    }
  }
  // A container that cannot carry this codec or format gets its own.
  return sink ? sink : Orbelin::MediaStreamSink::create(container);
}

// The result tells whether a new sink was installed. With remember set, the name is stored even
// when the sink stays, for example during a recording; setContainer() falls back on that stored
// name when the old container offered no codec choice.
bool CRecorder::setVideoCodec(const std::wstring& name, bool notify, bool remember) {
  BusyCursor busy(env_);
  Orbelin::tCodecPtr codec = Orbelin::Codec::create(name);
  codecHasDialog_ = codec && codec->hasDialog();
  bool changed = false;
  if (sink_ && sink_->getContainer()->isCustomCodecSupported() && !recording_) {
    Orbelin::tMediaStreamSinkPtr next = sinkFor(sink_->getContainer(), name);
    if (next) {
      sink_ = next;
      changed = true;
    }
  }
  // Read from the sink now in use, because sinkFor() may have fallen back to something else or the
  // exchange may not have taken place.
  codecHasDialog_ = sink_ && sink_->getCodec() && sink_->getCodec()->hasDialog();
  if (notify) {
    document_.documentChanged();
  }
  if (remember) {
    env_.profile().writeString(kSection, L"VideoCodec", name);
  }
  return changed;
}

bool CRecorder::setContainer(const std::wstring& name, bool notify) {
  if (recording_) {
    return false;
  }
  BusyCursor busy(env_);
  Orbelin::tMediaStreamContainerPtr container = findContainer(name);
  if (!container) {
    return false;
  }
  // The old sink decides what carries over: its codec, else its uncompressed format, else the
  // codec name kept in the profile. Going by name makes sinkFor() create the codec again with its
  // stored settings.
  const bool oldSupported = sink_ && sink_->getContainer()->isCustomCodecSupported();
  Orbelin::tMediaStreamSinkPtr next;
  if (!container->isCustomCodecSupported()) {
    next = Orbelin::MediaStreamSink::create(container);
  } else if (oldSupported && sink_->getCodec()) {
    next = sinkFor(container, sink_->getCodec()->toStringW());
  } else if (oldSupported && !(sink_->getSubtype() == Orbelin::GUID{})) {
    next = sinkFor(container, codecName());
  } else {
    next = sinkFor(container, env_.profile().getString(kSection, L"VideoCodec", L""));
  }
  // Up to here nothing has been changed, so a failure leaves the old sink, the file name and the
  // profile as they were.
  if (!next) {
    return false;
  }
  sink_ = next;
  codecHasDialog_ = sink_->getCodec() && sink_->getCodec()->hasDialog();
  if (!autoNaming_) {
    // A fixed name keeps its folder and stem: with a container that prefers "mkv", "/v/clip.avi"
    // becomes "/v/clip.mkv".
    fileName_ = withoutExtension(fileName_) + L"." + preferredExtension();
  } else {
    fileName_ = nameGen_.BuildFileName(0, preferredExtension(), true);
  }
  if (notify) {
    document_.documentChanged();
  }
  env_.profile().writeString(kSection, L"MediaStreamContainer", container->toStringW());
  return true;
}

void CRecorder::restoreSink(const Orbelin::tMediaStreamSinkPtr& sink, bool notify) {
  // During a recording stop() and finishFile() ask sink_ for its frames and errors, so it must
  // remain the sink that the grabber is feeding.
  if (!sink || recording_) {
    return;
  }
  sink_ = sink;
  codecHasDialog_ = sink_->getCodec() && sink_->getCodec()->hasDialog();
  if (notify) {
    document_.documentChanged();
  }
}

std::wstring CRecorder::containerName() const {
  return sink_ ? sink_->getContainer()->toStringW() : std::wstring();
}

std::wstring CRecorder::codecName() const {
  if (!sink_) {
    return {};
  }
  if (sink_->getCodec()) {
    return sink_->getCodec()->toStringW();
  }
  for (const auto& f : Orbelin::getUncompressedFormats()) {
    if (f.subtype == sink_->getSubtype()) {
      return f.name;
    }
  }
  return env_.text(kTextUnknownFormat);
}

bool CRecorder::containerSupportsCodecs() const {
  return sink_ && sink_->getContainer()->isCustomCodecSupported();
}

std::wstring CRecorder::preferredExtension() const {
  return sink_ ? sink_->getContainer()->getPreferredFileExtensionW() : std::wstring(L"avi");
}

std::vector<std::wstring> CRecorder::codecList() const {
  std::vector<std::wstring> names;
  const auto& excluded = excludedCodecNames();
  const Orbelin::tFilterInfoListPtr compressors =
      document_.recorderGrabber().getAvailableVideoCompressors();
  for (const auto& item : *compressors) {
    const std::wstring name = item.toStringW();
    if (std::find(excluded.begin(), excluded.end(), name) == excluded.end()) {
      names.push_back(name);
    }
  }
  for (const auto& f : Orbelin::getUncompressedFormats()) {
    names.emplace_back(f.name);
  }
  // codecName() returns this text for a subtype it cannot match, so the codec box still finds an
  // entry for such a sink.
  names.push_back(env_.text(kTextUnknownFormat));
  return names;
}

void CRecorder::codecDialog() {
  if (!containerSupportsCodecs() || !codecHasDialog_ || !sink_->getCodec()) {
    return;
  }
  // The dialog works on the codec object held by the current sink. Accepted data is stored under
  // the encoder's name, where loadCodecSettings() finds it for the next sink; a cancelled dialog
  // writes nothing.
  Orbelin::Codec& codec = *sink_->getCodec();
  if (env_.runCodecDialog(codec)) {
    env_.profile().writeString(kSection, L"vid_codec_" + Orbelin::toWide(codec.encoderName()),
                               Orbelin::toWide(codec.getCodecData()));
  }
}

// ---- File names --------------------------------------------------------------------------

void CRecorder::setFileName(const std::wstring& name) {
  fileName_ = name;
  // The last video file and the recorded time belong to the previous name, so both are reset.
  document_.setLastVideoFile(L"");
  recordedTime_ = 0;
  document_.documentChanged();
}

bool CRecorder::chooseFile() {
  IProfileStore& p = env_.profile();
  const std::wstring folder = p.getString(kSection, L"AviDir", env_.videosFolder());
  const std::optional<std::wstring> chosen = env_.chooseSaveFile(folder, preferredExtension());
  if (!chosen || chosen->empty()) {
    return false;
  }
  p.writeString(kSection, L"AviDir", folderOf(*chosen));
  setFileName(*chosen);
  p.writeString(kSection, L"AviFile", *chosen);
  // The save dialog has already asked about replacing the file, so start() must not ask again.
  // stop() clears the flag, so the answer does not carry over to a later recording.
  overwriteConfirmed_ = true;
  return true;
}

// With realTime the built name is also stored in fileName_; otherwise it is only returned. During
// a recording both forms return the current name: start() has already advanced the generator, and
// a display refresh that stored the next name would make stop() rename the file to it.
std::wstring CRecorder::nextFileName(bool realTime) {
  if (autoNaming_ && !recording_) {
    if (realTime) {
      fileName_ = nameGen_.BuildFileName(0, preferredExtension(), true);
      return fileName_;
    }
    return nameGen_.BuildFileName(0, preferredExtension(), false);
  }
  return fileName_;
}

// "/v/clip.avi" becomes "/v/.clip.avi.recording". It stays in the target's folder because
// renameFile() works within one folder.
std::wstring CRecorder::temporaryName(const std::wstring& path) const {
  const std::size_t cut = path.rfind(L'/');
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  return folder + L"." + name + L".recording";
}

// ---- Start, stop, pause ---------------------------------------------------------------------

bool CRecorder::start() {
  // All questions come before pushLiveState(), so a refusal or a cancelled dialog leaves live
  // video and the files untouched.
  StartGuard guard;
  if (!guard.owned() || recording_ || !sink_) {
    return false;
  }
  if (!document_.isDeviceReady()) {
    env_.showMessage(kMsgDeviceNotReady);
    return false;
  }
  // setAutoNaming() only flips the switch, so the name is built here to match the present
  // generator and container.
  if (autoNaming_) {
    fileName_ = nameGen_.BuildFileName(0, preferredExtension(), true);
  }
  if (fileName_.empty() && !chooseFile()) {
    return false;
  }
  if (env_.fileExists(fileName_) && !overwriteConfirmed_) {
    if (!env_.askYesNo(kMsgReplaceFile, {fileName_})) {
      // Otherwise the next nextFileName(true) would overwrite the name the user is about to pick
      // with a generated one.
      autoNaming_ = false;
      if (!chooseFile()) {
        return false;
      }
    }
  }
  BusyCursor busy(env_);
  Orbelin::Grabber& grabber = document_.recorderGrabber();
  // The old file stays until the new recording has frames to replace it with.
  writingName_ = temporaryName(fileName_);
  // Removing a leftover of the same name first means that fileExists() in finishFile() speaks of
  // this recording's file.
  env_.removeFile(writingName_);
  // Live video has to be down before the sink is exchanged. The matching popLiveState() is in the
  // failure branch below or in stop().
  document_.pushLiveState();
  sink_->setFilename(writingName_);

  // The callback runs on library threads, so it carries no plain pointer to the recorder. The
  // posted work checks alive_ on the GUI thread, where the destructor runs too, so the recorder
  // cannot go between the check and the call.
  std::weak_ptr<CRecorder*> weak = alive_;
  RecorderEnvironment& env = env_;
  auto postStop = [weak, &env] {
    env.postToGui([weak] {
      if (auto self = weak.lock(); self && *self != nullptr) {
        (*self)->commandStop();
      }
    });
  };
  // The gate gets its numbers once, here: changing the frame rules during a recording has no
  // effect on it, whereas the time limit is read from rules_ each time the timer is armed or
  // fires.
  gate_ = Orbelin::smart_com<CAviGateFilter>::attach(
      new CAviGateFilter(rules_.stopByFrames ? rules_.stopFrame : -1,
                         rules_.thinning ? rules_.frameFilter : 1, postStop));
  sink_->setFrameFilter(gate_.get());
  // Paused before the grabber receives the sink, so that going live writes no frames until
  // setPaused(false).
  sink_->setSinkMode(Orbelin::ePAUSE);
  sink_->setFrameTimeCorrection(document_.frameTimeCorrection());
  const double fps = grabber.getFPS();
  // A rate of zero or less is replaced by 30, so the sink gets a positive frame rate.
  sink_->setFrameRate(fps > 0 ? fps : 30.0);
  // A write error stops the recording on the GUI thread; stop() tells the user.
  sink_->setErrorCallback([postStop](const Orbelin::Error&) { postStop(); });
  grabber.setSinkType(sink_);
  document_.attachFrameFilters();
  grabber.setOverlayBitmapPathPosition(0);
  if (!document_.startLiveVideo()) {
    env_.showMessage(kMsgLiveNotStarted);
    // recording_ is still false, so stop() would not clean up. As there, live video ends first and
    // the document's sink is back before popLiveState(), which may restart live video with it.
    grabber.stopLive();
    document_.restoreSink();
    document_.popLiveState();
    env_.removeFile(writingName_);
    writingName_.clear();
    gate_ = {};
    return false;
  }
  // The clock starts at rest, in step with the paused sink. recordedTime() ignores referenceTime_
  // while paused_ is set, and onResume() takes a fresh one.
  recordedTime_ = 0;
  referenceTime_ = grabber.getCurReferenceTime();
  paused_ = true;
  errorShown_ = false;
  recording_ = true;
  if (autoNaming_) {
    // Advanced only once live video runs, so a failed start does not use up a number. fileName_
    // already holds the name for this recording.
    nameGen_.index++;
  }
  document_.documentChanged();
  // A listener of documentChanged() may have stopped the recording already, so the flag is read
  // again.
  return recording_;
}

// Must run after stopLive(), because the sink completes the file there. writingName_ is cleared at
// the end, and an empty name makes a repeated call do nothing.
void CRecorder::finishFile(bool& renamed) {
  renamed = false;
  if (writingName_.empty()) {
    return;
  }
  const bool written = sink_->getFramesWritten() > 0 || sink_->hasError();
  if (written && env_.fileExists(writingName_)) {
    renamed = env_.renameFile(writingName_, fileName_);
    // After a failed rename the data stays under the temporary name, which the message shows.
    // errorShown_ keeps stop() from adding a second message.
    if (!renamed && !errorShown_) {
      errorShown_ = true;
      env_.showMessage(kMsgWriteFailed, {writingName_, L"the file could not be renamed"});
    }
  } else {
    // Nothing was recorded: the old file of that name is left as it was.
    env_.removeFile(writingName_);
  }
  writingName_.clear();
}

void CRecorder::stop() {
  if (!recording_) {
    return;
  }
  BusyCursor busy(env_);
  env_.killStopTimer();
  Orbelin::Grabber& grabber = document_.recorderGrabber();
  // The running stretch is closed first, so the time spent shutting down does not count as
  // recorded.
  if (!paused_) {
    recordedTime_ += grabber.getCurReferenceTime() - referenceTime_;
    paused_ = true;
  }
  sink_->setSinkMode(Orbelin::ePAUSE);
  grabber.stopLive();  // the sink writes what is queued and finishes the file
  // The callback stays until the final writes are done; an error from them is still picked up by
  // hasError() below.
  sink_->setErrorCallback(nullptr);
  document_.restoreSink();
  document_.popLiveState();
  // Cleared before finishFile() can show a message, so a stop requested while that box is open
  // returns at once.
  recording_ = false;
  overwriteConfirmed_ = false;
  bool renamed = false;
  finishFile(renamed);
  if (sink_->hasError() && !errorShown_) {
    errorShown_ = true;
    env_.showMessage(kMsgWriteFailed, {fileName_, Orbelin::toWide(sink_->getError().toString())});
  }
  if (recordedTime_ > 0 && renamed) {
    document_.setLastVideoFile(fileName_);
  }
  document_.documentChanged();
}

bool CRecorder::isPaused() const {
  // Asks the sink and not paused_, because a caller may set the sink's mode itself; paused_ only
  // tells whether the clock is at rest.
  return recording_ && sink_->getSinkMode() == Orbelin::ePAUSE;
}

void CRecorder::setPaused(bool paused) {
  if (!recording_ || paused == isPaused()) {
    return;
  }
  if (paused) {
    sink_->setSinkMode(Orbelin::ePAUSE);
    onPause();
  } else {
    sink_->setSinkMode(Orbelin::eRUN);
    onResume();
  }
  document_.documentChanged();
}

void CRecorder::onPause() {
  // The check of paused_ keeps a repeated call from adding the same stretch twice.
  if (!recording_ || paused_) {
    return;
  }
  recordedTime_ += document_.recorderGrabber().getCurReferenceTime() - referenceTime_;
  paused_ = true;
  env_.killStopTimer();
}

void CRecorder::onResume() {
  if (!recording_ || !paused_) {
    return;
  }
  // A new reference leaves the pause out of the recorded time. It and paused_ must be set before
  // armStopTimer(), which works from recordedTime().
  referenceTime_ = document_.recorderGrabber().getCurReferenceTime();
  paused_ = false;
  armStopTimer();
}

void CRecorder::armStopTimer() {
  if (!rules_.stopByTime || rules_.stopSecond <= 0) {
    return;
  }
  // With a limit of 60 s and 123,456,789 units recorded, 476,543,211 remain, which rounds up to
  // 47,655 ms. Rounding up avoids firing just short of the limit, and a limit already passed gives
  // 1 ms.
  const std::int64_t remaining =
      static_cast<std::int64_t>(rules_.stopSecond) * kUnitsPerSecond - recordedTime();
  env_.setStopTimer(
      std::max<std::int64_t>(1, (remaining + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond));
}

// The timer need not keep pace with the grabber's clock, so the recorded time decides, and an
// early shot arms the timer for the rest. A shot that arrives during a pause is ignored, since
// onResume() arms a new one.
void CRecorder::onStopTimer() {
  if (!recording_ || paused_ || !rules_.stopByTime || rules_.stopSecond <= 0) {
    return;
  }
  if (recordedTime() >= static_cast<std::int64_t>(rules_.stopSecond) * kUnitsPerSecond) {
    stop();
  } else {
    armStopTimer();
  }
}

std::int64_t CRecorder::recordedTime() const {
  if (recording_ && !paused_) {
    // With 30,000,000 units booked, a resume at 90,000,000 and the clock at 110,000,000, the
    // result is 50,000,000, or 5 s.
    return recordedTime_ + document_.recorderGrabber().getCurReferenceTime() - referenceTime_;
  }
  return recordedTime_;
}

int CRecorder::framesPassed() const {
  // The gate is kept after stop(), so the count of the last recording stays readable until the
  // next start.
  return gate_ ? gate_->framesPassed() : 0;
}

std::uint64_t CRecorder::framesDropped() const {
  return sink_ ? sink_->getFramesDropped() : 0;
}

void CRecorder::commandRecord() {
  if (recording_) {
    if (isPaused()) {
      setPaused(false);
    }
    return;
  }
  env_.showStatusDialog();
  // start() leaves the sink paused, so frames are written only after this resume.
  if (start() && isPaused()) {
    setPaused(false);
  }
}

void CRecorder::commandPrepare() {
  if (recording_) {
    setPaused(!isPaused());
    return;
  }
  // Left paused: a second use of the command lets the recording run.
  start();
  env_.showStatusDialog();
}

bool CRecorder::saveSettings() {
  // Checked before the first write, so a refusal leaves the profile unchanged. A zero limit passes
  // while its switch is off.
  if (rules_.stopByTime && rules_.stopSecond <= 0) {
    env_.showMessage(kMsgTimeLimitZero);
    return false;
  }
  IProfileStore& p = env_.profile();
  p.writeInt(kSection, L"StopByFrame", rules_.stopByFrames ? 1 : 0);
  if (rules_.stopByFrames) {
    p.writeInt(kSection, L"StopFrame", rules_.stopFrame);
  }
  p.writeInt(kSection, L"StopByTime", rules_.stopByTime ? 1 : 0);
  if (rules_.stopByTime) {
    p.writeInt(kSection, L"StopSecond", rules_.stopSecond);
  }
  p.writeInt(kSection, L"FrameFilterEnabled", rules_.thinning ? 1 : 0);
  if (rules_.thinning) {
    p.writeInt(kSection, L"FrameFilter", rules_.frameFilter);
  }
  p.writeInt(kSection, L"AviAutoNaming", autoNaming_ ? 1 : 0);
  return nameGen_.SaveToProfile(p);
}

}  // namespace zorvi::server
