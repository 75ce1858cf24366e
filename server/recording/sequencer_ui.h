#pragma once
// The image sequencer's side in the program: its environment (message boxes from the
// language module, events of the event bus, both handed to the user-interface thread),
// the registry that finds a document's sequencer, and the camera window's sequence
// commands.
//
// Threads: CQtSequencerEnvironment's reportError and fireEvent on any thread (they post
// to the user-interface thread); everything else on the user-interface thread.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "server/camera/gui_handoff.h"
#include "server/recording/sequence_files.h"
#include "server/recording/sequencer.h"

class QWidget;

namespace zorvi::server {

struct CCmdUI;
class CDocument;

/// Texts of the language module used by the sequencer.
namespace seqids {
inline constexpr int IDS_NEXT_SEQUENCE_FILE = 234;  // "Save next image to: %s"
inline constexpr int IDS_CHOOSE_FOLDER_TITLE = 255;
inline constexpr int IDS_CHOOSE_FOLDER_TEXT = 256;
inline constexpr int IDS_JPEG_FAILED = 219;
inline constexpr int IDS_BMP_FAILED = 220;
inline constexpr int IDS_INTERVAL_TOO_LONG = 61224;
inline constexpr int IDS_FOLDER_FAILED = 61225;
inline constexpr int IDS_SERIES_EXISTS = 62002;
inline constexpr int IDS_NEXT_SEQUENCE_TIP = 63020;

inline constexpr int ID_SEQUENCE_SETTINGS = 32783;
inline constexpr int ID_SEQUENCE_HOTKEY_0 = 32801;
inline constexpr int ID_SEQUENCE_HOTKEY_1 = 32802;
inline constexpr int ID_SEQUENCE_SNAP = 32808;
inline constexpr int ID_SEQUENCE_FOLDER = 32809;
inline constexpr int ID_SEQUENCE_TAKE = 32810;
inline constexpr int ID_NEXT_SEQUENCE_FILE = 32800;
inline constexpr int IDD_SEQUENCE_STATUS = 112;
inline constexpr int IDC_SEQUENCE_START = 1048;
inline constexpr int IDC_SEQUENCE_STOP = 1049;
}  // namespace seqids

class CQtSequencerEnvironment : public FileSystemSequencerEnvironment {
 public:
  /// `document` is named in the events (EventParam::document).
  explicit CQtSequencerEnvironment(CDocument* document);
  ~CQtSequencerEnvironment() override;

  bool confirmSeries(const std::wstring& directory, const std::wstring& firstFile) override;
  void reportError(SequencerError error, const std::wstring& path) override;
  void fireEvent(int id) override;

  /// Drops what is still queued for the user-interface thread (before the document goes).
  void close() { handOff_.close(); }

 private:
  CDocument* document_;
  CGuiHandOff handOff_;
};

/// The sequencer of a document (the status dialog and the tool-bar field find it here).
void registerSequencer(CDocument* document, CSequencer* sequencer);
void unregisterSequencer(CDocument* document);
CSequencer* sequencerOf(CDocument* document);

/// What a capture document hands its sequencer (each on the thread the interface names).
struct SequencerDocumentHooks {
  std::function<void()> snap;               ///< freeze the live image (GUI thread)
  std::function<bool()> showsFrozenImage;   ///< any thread
  std::function<CImagePtr()> currentImage;  ///< any thread
  std::function<bool()> isRecording;        ///< any thread
};

/// A document's sequencer with everything it needs: the program's environment, the
/// settings from the profile (default folder: the user's pictures folder) and the
/// registration that the status window and the tool-bar field use. Made and destroyed
/// on the user-interface thread; destroying it writes what is still queued.
class CDocumentSequencer : public ISequencerDocument {
 public:
  CDocumentSequencer(CDocument* document, SequencerDocumentHooks hooks,
                     const IProfileStore& profile, const std::wstring& defaultDirectory);
  ~CDocumentSequencer() override;
  CSequencer& sequencer() { return *sequencer_; }

  void snap() override;
  bool showsFrozenImage() const override;
  CImagePtr currentImage() const override;
  bool isRecording() const override;

 private:
  CDocument* document_;
  SequencerDocumentHooks hooks_;
  CQtSequencerEnvironment environment_;
  std::unique_ptr<CSequencer> sequencer_;
};

/// One of the camera window's sequence commands, for the view's command map.
struct SequencerCommand {
  int id = 0;
  std::function<void()> run;
  std::function<void(CCmdUI&)> update;
};
/// Commands 32810, 32801, 32802, 32808, 32809 and 32783 on the window's sequencer.
/// `profile` receives "SeqSnap" and the sheet's values; it must outlive the commands.
std::vector<SequencerCommand> sequencerCommands(const std::function<CSequencer*()>& sequencer,
                                                QWidget* parent, IProfileStore& profile);

/// The folder chooser of command 32809 (strings 255, 256), starting at `current`; empty
/// when cancelled. Tests replace it.
using FolderChooser = std::function<QString(QWidget* parent, const QString& current)>;
void setFolderChooser(FolderChooser chooser);

}  // namespace zorvi::server
