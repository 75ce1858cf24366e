/*
 * Answers the recorder's requests with Qt widgets, a timer, file calls and the application
 * profile. Messages and questions share one path: a text is loaded by number, its inserts are
 * filled in, and the framework's message box shows it. Two members reach beyond a single call: the
 * stop timer, which runs the callback given at construction, and the hand-off, which carries work
 * to the GUI thread until the destructor closes it. Constructing an environment also installs the
 * codec settings dialog, which edits the options of a codec handed to it.
 */
#include "server/recording/recorder_qt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QSpinBox>
#include <QVariant>
#include <mutex>

#include "platform/message_box.h"
#include "server/framework/language_module.h"
#include "server/framework/profile_store_qt.h"
#include "server/framework/qt_message_box.h"
#include "server/recording/default_folders.h"

namespace zorvi::server {
namespace {

QString q(const std::wstring& s) {
  return QString::fromStdWString(s);
}

// Loads the text and fills its placeholders from the inserts in the order given, so the order in
// the vector must match that of the placeholders in the language text.
QString formatted(int id, const std::vector<std::wstring>& inserts) {
  std::vector<QVariant> args;
  args.reserve(inserts.size());
  for (const auto& s : inserts) {
    args.emplace_back(q(s));
  }
  return formatPrintf(loadString(id), args);
}

}  // namespace

QtRecorderEnvironment::QtRecorderEnvironment(QWidget* dialogParent,
                                             std::function<void()> onStopTimer)
    : parent_(dialogParent) {
  // Single shot: one setStopTimer call leads to at most one run of the callback. Without this the
  // timer would fire again after each interval until it is killed.
  stopTimer_.setSingleShot(true);
  // The environment is the connection's context object, so the connection ends with it. An empty
  // callback is accepted and the timeout then does nothing.
  QObject::connect(&stopTimer_, &QTimer::timeout, this, [fn = std::move(onStopTimer)] {
    if (fn) {
      fn();
    }
  });
  installCodecDialog();
}

QtRecorderEnvironment::~QtRecorderEnvironment() {
  // Closed in the destructor body, while the timer, the parent pointer and the status hook still
  // exist, so queued work cannot meet a half-destroyed environment.
  handOff_.close();
}

void QtRecorderEnvironment::showMessage(int id, const std::vector<std::wstring>& inserts) {
  zorvi::server::showMessage(formatted(id, inserts), platform::MbOk | platform::MbIconWarning);
}

// True for the Yes button alone; whatever else the box returns counts as no.
bool QtRecorderEnvironment::askYesNo(int id, const std::vector<std::wstring>& inserts) {
  return zorvi::server::showMessage(formatted(id, inserts),
                                    platform::MbYesNo | platform::MbIconQuestion) ==
         platform::IdYes;
}

std::wstring QtRecorderEnvironment::text(int id) {
  return loadString(id).toStdWString();
}

// Runs a modal save dialog that starts in the given folder. The extension comes without its dot:
// "avi" gives the filter pattern "*.avi" and is added to a typed name that has no suffix.
// Cancelling gives nullopt, which the caller must tell apart from a path.
std::optional<std::wstring> QtRecorderEnvironment::chooseSaveFile(const std::wstring& folder,
                                                                  const std::wstring& extension) {
  const QString ext = q(extension);
  const QString filter = loadString(kTextVideoFiles) + " (*." + ext + ")";
  QFileDialog dialog(parent_, loadString(kTextSaveVideoTitle), q(folder), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(ext);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog.selectedFiles().first().toStdWString();
}

// A directory of that name counts as existing too.
bool QtRecorderEnvironment::fileExists(const std::wstring& path) {
  return QFileInfo::exists(q(path));
}

// Both paths must be on one file system, because rename moves the name and does not copy the
// contents; a move across file systems returns false.
bool QtRecorderEnvironment::renameFile(const std::wstring& from, const std::wstring& to) {
  // rename(2) replaces the old file in one step.
  return std::rename(QFile::encodeName(q(from)).constData(),
                     QFile::encodeName(q(to)).constData()) == 0;
}

bool QtRecorderEnvironment::removeFile(const std::wstring& path) {
  return QFile::remove(q(path));
}

void QtRecorderEnvironment::setStopTimer(std::int64_t milliseconds) {
  // QTimer is started with an int, so a longer delay is cut to 2147483647 ms, about 24.8 days,
  // instead of wrapping to a wrong value. Calling this while the timer runs restarts it with the
  // new delay.
  stopTimer_.start(static_cast<int>(std::min<std::int64_t>(milliseconds, 0x7FFFFFFF)));
}

void QtRecorderEnvironment::killStopTimer() {
  stopTimer_.stop();
}

void QtRecorderEnvironment::postToGui(std::function<void()> work) {
  // Work still queued when the environment goes is dropped (CGuiHandOff::close).
  handOff_.post(std::move(work));
}

void QtRecorderEnvironment::beginBusy() {
  // Qt keeps override cursors on a stack, so each call needs its own endBusy; a missing one leaves
  // the wait cursor on for the whole application.
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtRecorderEnvironment::endBusy() {
  QApplication::restoreOverrideCursor();
}

void QtRecorderEnvironment::showStatusDialog() {
  // Until a hook has been set, the request is ignored.
  if (statusHook_) {
    statusHook_();
  }
}

IProfileStore& QtRecorderEnvironment::profile() {
  return applicationProfile();
}

std::wstring QtRecorderEnvironment::videosFolder() {
  return defaultFolder(DefaultFolder::Videos);
}

// ---- Codec settings dialog --------------------------------------------------------------

namespace {
// Builds one editor row for each option, runs the dialog, and writes the values back on OK. Cancel
// returns false before setOption is reached, so the codec keeps its options. The parent arrives as
// void* and must have been a QWidget* (or null) when it was converted, since the cast back is
// unchecked.
bool runCodecSettings(Orbelin::Codec& codec, void* parent) {
  QDialog dialog(static_cast<QWidget*>(parent));
  dialog.setWindowTitle(q(codec.toStringW()));
  auto* form = new QFormLayout(&dialog);
  std::vector<std::pair<const Orbelin::CodecOption*, QWidget*>> editors;
  for (const Orbelin::CodecOption& o : codec.getOptions()) {
    const QString value = QString::fromStdString(codec.getOption(o.name));
    if (o.kind == Orbelin::CodecOption::eINTEGER) {
      auto* spin = new QSpinBox(&dialog);
      // The range goes in before the value: a new spin box allows 0 to 99, so a value of 500 set
      // first would be cut to 99.
      spin->setRange(o.minimum, o.maximum);
      spin->setValue(value.toInt());
      form->addRow(q(o.label), spin);
      editors.emplace_back(&o, spin);
    } else {
      auto* combo = new QComboBox(&dialog);
      for (const std::string& c : o.choices) {
        combo->addItem(QString::fromStdString(c));
      }
      // Needs the choices to be in the list already. A value that matches none of them leaves the
      // first choice selected.
      combo->setCurrentText(value);
      form->addRow(q(o.label), combo);
      editors.emplace_back(&o, combo);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  // The option kind decides the cast, so this test must stay the same as the one that created the
  // editors. The widgets belong to the dialog, which is still alive here.
  for (const auto& [option, editor] : editors) {
    const QString value = option->kind == Orbelin::CodecOption::eINTEGER
                              ? QString::number(static_cast<QSpinBox*>(editor)->value())
                              : static_cast<QComboBox*>(editor)->currentText();
    codec.setOption(option->name, value.toStdString());
  }
  return true;
}
}  // namespace

void installCodecDialog() {
  // Runs for each environment constructed; the flag makes the first call register the function and
  // the later ones do nothing.
  static std::once_flag once;
  std::call_once(once, [] { Orbelin::Codec::setDialogFunction(runCodecSettings); });
}

}  // namespace zorvi::server
