/*
 * Joins an image sequencer to the Qt program and to the document that owns it. A
 * CDocumentSequencer loads the settings and enters its sequencer in a process-wide map, where
 * sequencerOf looks it up. The sequencer calls back in two directions: to the document through
 * optional hooks, and to the environment for questions, error messages and events. Messages and
 * events are posted to the user-interface thread, so the environment must be closed before the
 * document goes. The menu commands hold no sequencer but ask for the current one each time they
 * run or update.
 */
#include "server/recording/sequencer_ui.h"

#include <QDir>
#include <QFileDialog>
#include <map>
#include <mutex>

#include "orbelin/types.h"
#include "server/camera/event_manager.h"
#include "server/framework/cmd_target.h"
#include "server/framework/language_module.h"
#include "server/framework/qt_message_box.h"
#include "server/recording/sequence_sheet.h"

namespace zorvi::server {
namespace {

// An id without a language string yields the built-in text, which must stay within Latin-1.
QString text(int id, const char* fallback) {
  const QString s = loadString(id);
  return s.isEmpty() ? QString::fromLatin1(fallback) : s;
}

// The arguments fill the placeholders in order, so a translated string needs the same ones as its
// fallback.
QString format(int id, const char* fallback, std::initializer_list<QVariant> args) {
  return formatPrintf(text(id, fallback), args);
}

// Guards the map alone. A pointer taken from the map stays valid only as long as the
// CDocumentSequencer that registered it.
std::mutex g_registryMutex;
std::map<CDocument*, CSequencer*>& registry() {
  static std::map<CDocument*, CSequencer*> map;
  return map;
}

// Returned by reference so that setFolderChooser can replace the default dialog in place. There is
// no lock here: both users belong on the user-interface thread.
FolderChooser& folderChooser() {
  static FolderChooser chooser = [](QWidget* parent, const QString& current) {
    return QFileDialog::getExistingDirectory(
        parent, text(seqids::IDS_CHOOSE_FOLDER_TITLE, "Choose the sequence folder"), current);
  };
  return chooser;
}

}  // namespace

CQtSequencerEnvironment::CQtSequencerEnvironment(CDocument* document) : document_(document) {}

// After ~CDocumentSequencer this is the second close, so closing the hand-off twice has to remain
// possible.
CQtSequencerEnvironment::~CQtSequencerEnvironment() {
  handOff_.close();
}

bool CQtSequencerEnvironment::confirmSeries(const std::wstring& directory,
                                            const std::wstring& firstFile) {
  const QString question =
      format(seqids::IDS_SERIES_EXISTS,
             "The folder %s already holds images of this series (%s). Save new images "
             "beside them?",
             {QString::fromStdWString(directory), QString::fromStdWString(firstFile)});
  // Waits for the answer, unlike the posted messages. Any result other than Yes counts as a
  // refusal.
  return showMessage(question, platform::MbYesNo | platform::MbIconQuestion) == platform::IdYes;
}

void CQtSequencerEnvironment::reportError(SequencerError error, const std::wstring& path) {
  const QString file = QString::fromStdWString(path);
  // The lambda owns copies of both values, because the caller's path may be gone when the message
  // is finally shown.
  handOff_.post([error, file] {
    QString message;
    switch (error) {
      case SequencerError::FolderNotCreated:
        message = format(seqids::IDS_FOLDER_FAILED, "The folder %s could not be created.", {file});
        break;
      case SequencerError::WriteFailed:
        // The extension alone picks the text: "img0007.JPG" gives the JPEG message, any other
        // ending the BMP one.
        message =
            file.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)
                ? format(seqids::IDS_JPEG_FAILED, "The JPEG file %s could not be written.", {file})
                : format(seqids::IDS_BMP_FAILED, "The BMP file %s could not be written.", {file});
        break;
      case SequencerError::WriterBehind:
        message = QStringLiteral(
            "Images came faster than they could be written; some frames were not saved "
            "(the status window counts them).");
        break;
    }
    showMessage(message, platform::MbOk | platform::MbIconError);
  });
}

void CQtSequencerEnvironment::fireEvent(int id) {
  // Copied to a local so that the lambda holds the document pointer and not the environment. The
  // EventParam lives only while fire runs.
  CDocument* document = document_;
  handOff_.post([id, document] {
    EventParam param;
    param.document = document;
    CEventManager::instance().fire(id, &param);
  });
}

CDocumentSequencer::CDocumentSequencer(CDocument* document, SequencerDocumentHooks hooks,
                                       const IProfileStore& profile,
                                       const std::wstring& defaultDirectory)
    : document_(document),
      hooks_(std::move(hooks)),
      environment_(document),
      sequencer_(std::make_unique<CSequencer>(*this, environment_)) {
  // The sequencer is built last, when the hooks and the environment it refers to exist.
  // Registration follows the loading, so a lookup never finds a sequencer without its settings.
  sequencer_->loadFromProfile(profile, defaultDirectory);
  registerSequencer(document_, sequencer_.get());
}

CDocumentSequencer::~CDocumentSequencer() {
  // The order matters: first nobody can find the sequencer any more, then the timer stops adding
  // images, then the queue is written. Closing the environment afterwards drops messages still
  // waiting, including errors posted during the flush. The sequencer goes while its hooks and
  // environment are still alive.
  unregisterSequencer(document_);
  sequencer_->stopTimedSequence();
  sequencer_->flush();
  environment_.close();
  sequencer_.reset();
}

void CDocumentSequencer::snap() {
  // Hooks may be left empty: snapping then does nothing, the two queries answer false and the
  // image is null.
  if (hooks_.snap) {
    hooks_.snap();
  }
}

bool CDocumentSequencer::showsFrozenImage() const {
  return hooks_.showsFrozenImage && hooks_.showsFrozenImage();
}

CImagePtr CDocumentSequencer::currentImage() const {
  return hooks_.currentImage ? hooks_.currentImage() : CImagePtr();
}

bool CDocumentSequencer::isRecording() const {
  return hooks_.isRecording && hooks_.isRecording();
}

void registerSequencer(CDocument* document, CSequencer* sequencer) {
  std::lock_guard lock(g_registryMutex);
  // A second registration for the same document replaces the first.
  registry()[document] = sequencer;
}

void unregisterSequencer(CDocument* document) {
  std::lock_guard lock(g_registryMutex);
  registry().erase(document);
}

CSequencer* sequencerOf(CDocument* document) {
  std::lock_guard lock(g_registryMutex);
  const auto it = registry().find(document);
  return it == registry().end() ? nullptr : it->second;
}

// Needs a callable target, as the folder command calls the chooser without testing it.
void setFolderChooser(FolderChooser chooser) {
  folderChooser() = std::move(chooser);
}

std::vector<SequencerCommand> sequencerCommands(const std::function<CSequencer*()>& sequencer,
                                                QWidget* parent, IProfileStore& profile) {
  // The lambdas outlive this call, so they capture the profile's address and a copy of the
  // `sequencer` function.
  IProfileStore* store = &profile;
  auto available = [sequencer](CCmdUI& ui) { ui.Enable(sequencer() != nullptr); };
  std::vector<SequencerCommand> commands;
  commands.push_back({seqids::ID_SEQUENCE_TAKE,
                      [sequencer] {
                        if (CSequencer* s = sequencer()) {
                          s->takeImage();
                        }
                      },
                      available});
  for (int key : {0, 1}) {
    // Relies on consecutive ids: 32801 + 0 is the first hot key, 32801 + 1 = 32802 the second.
    commands.push_back({seqids::ID_SEQUENCE_HOTKEY_0 + key,
                        [sequencer, key] {
                          if (CSequencer* s = sequencer()) {
                            s->hotKey(key);
                          }
                        },
                        available});
  }
  commands.push_back({seqids::ID_SEQUENCE_SNAP,
                      [sequencer, store] {
                        if (CSequencer* s = sequencer()) {
                          // Toggles the setting and stores it at once as 1 or 0, without waiting
                          // for the settings sheet.
                          const bool on = !s->settings().snapFirst;
                          s->setSnapFirst(on);
                          store->writeInt(kLastUsedSection, L"SeqSnap", on ? 1 : 0);
                        }
                      },
                      [sequencer](CCmdUI& ui) {
                        CSequencer* s = sequencer();
                        ui.Enable(s != nullptr);
                        ui.SetCheck(s != nullptr && s->settings().snapFirst);
                      }});
  commands.push_back({seqids::ID_SEQUENCE_FOLDER,
                      [sequencer, parent] {
                        CSequencer* s = sequencer();
                        if (s == nullptr) {
                          return;
                        }
                        const QString chosen = folderChooser()(
                            parent, QString::fromStdWString(s->settings().names.directory));
                        // An empty result means cancelled and keeps the present folder.
                        if (!chosen.isEmpty()) {
                          s->setDirectory(chosen.toStdWString());
                        }
                      },
                      available});
  commands.push_back({seqids::ID_SEQUENCE_SETTINGS,
                      [sequencer, parent, store] {
                        if (CSequencer* s = sequencer()) {
                          CSequenceSheet sheet(*s, *store, parent);
                          sheet.exec();
                        }
                      },
                      [sequencer](CCmdUI& ui) {
                        CSequencer* s = sequencer();
                        // Greyed out while a sequence runs, whereas the other commands need only a
                        // sequencer.
                        ui.Enable(s != nullptr && !s->isRunning());
                      }});
  return commands;
}

}  // namespace zorvi::server
