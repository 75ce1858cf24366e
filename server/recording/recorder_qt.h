#pragma once
// The program's side of the recorder: RecorderEnvironment with message boxes and
// texts of the language module, the save dialog, files, the stop timer (1036) and the
// hand-off to the GUI thread, and the codec settings dialog.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "server/camera/gui_handoff.h"
#include "server/recording/recorder.h"

class QWidget;

namespace zorvi::server {

/// Thread rule: made and used on the GUI thread; postToGui may be called anywhere.
class QtRecorderEnvironment : public QObject, public RecorderEnvironment {
 public:
  /// `dialogParent` (may be null) owns the boxes; `onStopTimer` is run by timer 1036.
  QtRecorderEnvironment(QWidget* dialogParent, std::function<void()> onStopTimer);
  ~QtRecorderEnvironment() override;

  void showMessage(int id, const std::vector<std::wstring>& inserts) override;
  bool askYesNo(int id, const std::vector<std::wstring>& inserts) override;
  std::wstring text(int id) override;
  std::optional<std::wstring> chooseSaveFile(const std::wstring& folder,
                                             const std::wstring& extension) override;
  bool fileExists(const std::wstring& path) override;
  bool renameFile(const std::wstring& from, const std::wstring& to) override;
  bool removeFile(const std::wstring& path) override;
  void setStopTimer(std::int64_t milliseconds) override;
  void killStopTimer() override;
  void postToGui(std::function<void()> work) override;
  void beginBusy() override;
  void endBusy() override;
  void showStatusDialog() override;
  IProfileStore& profile() override;
  std::wstring videosFolder() override;

  /// What showStatusDialog runs (the main frame's recorder status dialog).
  void setStatusDialogHook(std::function<void()> hook) { statusHook_ = std::move(hook); }

 private:
  QPointer<QWidget> parent_;
  QTimer stopTimer_;
  CGuiHandOff handOff_;
  std::function<void()> statusHook_;
};

/// Installs the codec settings dialog behind Orbelin::Codec::callDialog (once).
void installCodecDialog();

}  // namespace zorvi::server
