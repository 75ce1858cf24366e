#pragma once
// The video recorder of one capture document: container and codec choice, file names
// (fixed or automatic through FileNameGen), start, pause and resume with the recorded
// time, and the automatic stops by frame count (CAviGateFilter) and by recorded time.
// Qt-free: the document is reached through IRecorderDocument, everything outside the
// process (messages, file dialog, files, timer, busy cursor, the hand-off to the GUI
// thread) through RecorderEnvironment.
// Thread rule: every operation runs on the GUI thread; only the gate filter and the
// sink's error report run on library threads, and they reach the recorder through
// RecorderEnvironment::postToGui.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/media/media.h"
#include "server/framework/profile_store.h"
#include "server/recording/avi_gate_filter.h"
#include "server/recording/file_name_gen.h"

namespace zorvi::server {

/// What the recorder needs of its capture document.
class IRecorderDocument {
 public:
  virtual ~IRecorderDocument() = default;
  /// The library grabber of the document's camera (sink, live, reference time).
  virtual Orbelin::Grabber& recorderGrabber() = 0;
  /// A device is open and valid, so live video can start.
  virtual bool isDeviceReady() const = 0;
  /// Remembers whether live video runs and stops it.
  virtual void pushLiveState() = 0;
  /// Restarts live video when it ran at the matching pushLiveState.
  virtual void popLiveState() = 0;
  /// Installs the document's ordinary frame sink again.
  virtual void restoreSink() = 0;
  /// Attaches the document's device frame filters again (after the sink changed).
  virtual void attachFrameFilters() = 0;
  /// Starts live video with display; false when it does not start.
  virtual bool startLiveVideo() = 0;
  /// The document's frame-time correction setting for recordings.
  virtual bool frameTimeCorrection() const = 0;
  /// The document's last recorded file (for checking it).
  virtual void setLastVideoFile(const std::wstring& path) = 0;
  /// Event 1 (DocumentChanged) of the event manager.
  virtual void documentChanged() = 0;
};

/// Effects of the recorder outside the process.
class RecorderEnvironment {
 public:
  virtual ~RecorderEnvironment() = default;
  /// A message box with string `id` formatted with the inserts.
  virtual void showMessage(int id, const std::vector<std::wstring>& inserts = {}) = 0;
  /// A Yes/No box; true for Yes.
  virtual bool askYesNo(int id, const std::vector<std::wstring>& inserts = {}) = 0;
  /// The text of string `id`.
  virtual std::wstring text(int id) = 0;
  /// The save dialog for a video file: opens in `folder`, offers `extension`; empty
  /// when cancelled. It asks before an existing file is replaced.
  virtual std::optional<std::wstring> chooseSaveFile(const std::wstring& folder,
                                                     const std::wstring& extension) = 0;
  virtual bool fileExists(const std::wstring& path) = 0;
  /// Replaces `to` by `from` (same folder).
  virtual bool renameFile(const std::wstring& from, const std::wstring& to) = 0;
  virtual bool removeFile(const std::wstring& path) = 0;
  /// Timer 1036 (one shot; a new call replaces the old), and killing it.
  virtual void setStopTimer(std::int64_t milliseconds) = 0;
  virtual void killStopTimer() = 0;
  /// Runs `work` on the GUI thread later; callable from any thread, never waits.
  virtual void postToGui(std::function<void()> work) = 0;
  virtual void beginBusy() {}
  virtual void endBusy() {}
  /// The recorder's status dialog (commands 32791 and 32784 show it when hidden).
  virtual void showStatusDialog() {}
  /// The codec's settings dialog (Codec::callDialog); true when accepted.
  virtual bool runCodecDialog(Orbelin::Codec& codec) { return codec.callDialog(nullptr); }
  virtual IProfileStore& profile() = 0;
  /// The user's videos folder with a trailing '/'.
  virtual std::wstring videosFolder() = 0;
};

/// String ids of the recorder's messages and texts.
enum RecorderText : int {
  kTextUnknownFormat = 202,
  kTextSaveVideoTitle = 223,
  kTextVideoFiles = 224,
  kTextRecordingTime = 233,
  kMsgDeviceNotReady = 61231,
  kMsgLiveNotStarted = 61233,
  kMsgWriteFailed = 61241,
  kMsgTimeLimitZero = 61242,
  kMsgReplaceFile = 62000,
  kMsgSwitchOffAutoNaming = 62004,
};

/// Commands of the recorder.
enum RecorderCommand : int {
  kCmdRecord = 32791,
  kCmdPrepare = 32784,
  kCmdStop = 32788,
  kCmdCodecSettings = 32793,
  kCmdRecorderSettings = 32795,
};

/// The names of video compressors the codec list never offers (kept as data).
const std::vector<std::wstring>& excludedCodecNames();

class CRecorder {
 public:
  CRecorder(IRecorderDocument& document, RecorderEnvironment& environment);
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  // ---- Recording ---------------------------------------------------------------------
  /// Starts a recording with the sink paused; true when it runs.
  bool start();
  void stop();
  bool isRecording() const { return recording_; }
  /// Recording and the sink paused.
  bool isPaused() const;
  /// Sets the sink's mode and keeps the time (the document's pause toggle while
  /// recording calls this).
  void setPaused(bool paused);
  /// The time hooks alone (for a caller that sets the sink's mode itself).
  void onPause();
  void onResume();
  /// Command 32791: resume, or show the status dialog, start and resume.
  void commandRecord();
  /// Command 32784: toggle the pause, or start (paused) and show the status dialog.
  void commandPrepare();
  /// Command 32788 (also from the gate filter and the stop timer).
  void commandStop() { stop(); }
  /// Timer 1036: stops once the recorded time reached the limit.
  void onStopTimer();
  /// Recorded time in 100-ns units (including the running stretch).
  std::int64_t recordedTime() const;
  int framesPassed() const;
  /// Frames the sink dropped because the encoder fell behind (this recording).
  std::uint64_t framesDropped() const;

  // ---- Container, codec, file --------------------------------------------------------
  Orbelin::tMediaStreamContainerListPtr containers() const { return containers_; }
  bool setContainer(const std::wstring& name, bool notify);
  /// A codec or uncompressed format by name.
  bool setVideoCodec(const std::wstring& name, bool notify, bool remember);
  std::wstring containerName() const;
  /// The codec's or uncompressed format's name; string 202 for an unknown subtype.
  std::wstring codecName() const;
  bool containerSupportsCodecs() const;
  bool codecHasDialog() const { return codecHasDialog_; }
  std::wstring preferredExtension() const;
  /// The grabber's compressors without the excluded names, the four uncompressed
  /// formats, then string 202.
  std::vector<std::wstring> codecList() const;
  /// Command 32793.
  void codecDialog();

  void setFileName(const std::wstring& name);
  const std::wstring& fileName() const { return fileName_; }
  bool chooseFile();
  std::wstring nextFileName(bool realTime);

  // ---- Settings (the settings sheet edits these and stores them) -------------------------
  FileNameGen& nameGenerator() { return nameGen_; }
  bool autoNaming() const { return autoNaming_; }
  void setAutoNaming(bool on) { autoNaming_ = on; }
  struct StopRules {
    bool stopByFrames = false;
    int stopFrame = 100;
    bool stopByTime = false;
    int stopSecond = 60;
    bool thinning = false;
    int frameFilter = 5;
  };
  const StopRules& stopRules() const { return rules_; }
  void setStopRules(const StopRules& rules) { rules_ = rules; }
  /// Writes the stop rules (each number only while its switch is on), automatic
  /// naming and the name generator to the profile. False for a time limit of 0.
  bool saveSettings();
  /// The current sink (for the settings page's cancel, which puts the old one back).
  Orbelin::tMediaStreamSinkPtr sink() const { return sink_; }
  void restoreSink(const Orbelin::tMediaStreamSinkPtr& sink, bool notify);

 private:
  Orbelin::tMediaStreamContainerPtr findContainer(const std::wstring& name) const;
  Orbelin::tMediaStreamSinkPtr sinkFor(const Orbelin::tMediaStreamContainerPtr& container,
                                       const std::wstring& codecOrFormat);
  void loadCodecSettings(Orbelin::Codec& codec);
  void armStopTimer();
  void finishFile(bool& renamed);
  std::wstring temporaryName(const std::wstring& path) const;

  IRecorderDocument& document_;
  RecorderEnvironment& env_;
  Orbelin::tMediaStreamContainerListPtr containers_;
  bool recording_ = false;
  std::wstring fileName_;
  bool codecHasDialog_ = false;
  bool overwriteConfirmed_ = false;
  FileNameGen nameGen_{L"vid"};
  bool autoNaming_ = false;
  std::int64_t recordedTime_ = 0;
  std::int64_t referenceTime_ = 0;
  bool paused_ = false;
  Orbelin::smart_com<CAviGateFilter> gate_;
  Orbelin::tMediaStreamSinkPtr sink_;
  StopRules rules_;
  std::wstring writingName_;  // the temporary file of the running recording
  bool errorShown_ = false;
  // Cleared when the recorder goes; work posted from library threads checks it.
  std::shared_ptr<CRecorder*> alive_;
};

}  // namespace zorvi::server
