/*
 * Shows and edits the active document's recorder through controls for container, codec, file name
 * and recorded time. Each update() looks the recorder up again and copes with null, so no control
 * holds a pointer to a document that may close. A choice in a combo box goes to the recorder with
 * notify set, and the change event that follows refreshes the controls. The time label also polls
 * while a recording runs.
 */
#include "server/recording/recorder_controls.h"

#include <QFontMetrics>

#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "server/recording/recorder.h"

namespace zorvi::server {

// Also gives null for a null document, because dynamic_cast passes null through.
CRecorder* recorderOf(CDocument* document) {
  auto* owner = dynamic_cast<IRecorderOwner*>(document);
  return owner != nullptr ? owner->recorder() : nullptr;
}

// Tenths are cut off, not rounded: 37,255,000,000 units are 3725.5 s and give 1 h, 2 min, 5 s and
// 5 tenths.
QString recordingTimeText(std::int64_t recordedTime) {
  const float seconds = static_cast<float>(recordedTime) / 1e7f;
  const int whole = static_cast<int>(seconds);
  const int tenths = static_cast<int>((seconds - static_cast<float>(whole)) * 10.0f);
  return formatString(233, {whole / 3600, whole / 60 % 60, whole % 60, tenths});
}

// ---- File type ------------------------------------------------------------------------------

CMediaFileTypeComboBox::CMediaFileTypeComboBox(QWidget* parent, CEventManager* manager)
    : QComboBox(parent), CDefaultEventListener(false, manager) {
  setObjectName(QStringLiteral("32835"));
  setEnabled(false);
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (CRecorder* r = recorderOf(activeDocument()); r != nullptr && !filling_) {
      r->setContainer(itemText(index).toStdWString(), true);
    }
  });
}

void CMediaFileTypeComboBox::update() {
  CRecorder* r = recorderOf(activeDocument());
  // Keeps the activated handler from taking the rebuilding of the list for a choice by the user.
  filling_ = true;
  clear();
  if (r != nullptr) {
    const auto containers = r->containers();
    for (const auto& c : *containers) {
      addItem(QString::fromStdWString(c->toStringW()));
    }
    // A name that is not in the list gives -1, which leaves the box without a selection.
    setCurrentIndex(findText(QString::fromStdWString(r->containerName())));
  }
  filling_ = false;
  // Locked during a recording, when setContainer() would refuse the choice anyway.
  setEnabled(r != nullptr && !r->isRecording());
}

// ---- Codec ------------------------------------------------------------------------------------

CCodecComboBox::CCodecComboBox(QWidget* parent, CEventManager* manager)
    : QComboBox(parent), CDefaultEventListener(false, manager) {
  setObjectName(QStringLiteral("32792"));
  setEnabled(false);
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (CRecorder* r = recorderOf(activeDocument()); r != nullptr && !filling_) {
      r->setVideoCodec(itemText(index).toStdWString(), true, true);
    }
  });
}

void CCodecComboBox::update() {
  CRecorder* r = recorderOf(activeDocument());
  filling_ = true;
  clear();
  bool applyFirst = false;
  if (r != nullptr) {
    for (const std::wstring& name : r->codecList()) {
      addItem(QString::fromStdWString(name));
    }
    const int current = findText(QString::fromStdWString(r->codecName()));
    setCurrentIndex(current);
    // A codec the list leaves out, such as an excluded name, gives -1. The first entry is then
    // selected, but applied only after filling_ is cleared, because the change event can run this
    // update() again.
    applyFirst = current < 0 && count() > 0 && r->containerSupportsCodecs();
    if (applyFirst) {
      setCurrentIndex(0);
    }
  }
  filling_ = false;
  setEnabled(r != nullptr && !r->isRecording() && r->containerSupportsCodecs());
  if (applyFirst) {
    // As if the user had chosen it (this fires event 1, which refreshes again).
    r->setVideoCodec(itemText(0).toStdWString(), true, true);
  }
}

// ---- File name --------------------------------------------------------------------------------

CAviFileEdit::CAviFileEdit(QWidget* parent, CEventManager* manager)
    : QLineEdit(parent), CDefaultEventListener(true, manager) {
  setObjectName(QStringLiteral("32794"));
  setReadOnly(true);
  setToolTip(loadString(63010));
}

void CAviFileEdit::update() {
  CRecorder* r = recorderOf(activeDocument());
  if (r == nullptr) {
    setText(QString());
    setToolTip(loadString(63010));
    return;
  }
  // The call with true comes first because it stores a newly generated name in the recorder; the
  // later one only supplies the text to show. The tooltip carries the full name when the field
  // shortens it.
  const QString next = QString::fromStdWString(r->nextFileName(true));
  if (next.isEmpty()) {
    return;
  }
  const QString preview = QString::fromStdWString(r->nextFileName(false));
  setText(fontMetrics().elidedText(preview, Qt::ElideMiddle, width() - 10));
  setToolTip(next);
}

// ---- Recorded time ----------------------------------------------------------------------------

CAviTimeStatic::CAviTimeStatic(QWidget* parent, CEventManager* manager)
    : QLabel(parent), CDefaultEventListener(false, manager) {
  timer_.setInterval(15);
  connect(&timer_, &QTimer::timeout, this, &CAviTimeStatic::refresh);
}

void CAviTimeStatic::refresh() {
  CRecorder* r = recorderOf(activeDocument());
  const QString t = recordingTimeText(r != nullptr ? r->recordedTime() : 0);
  // The timer fires about 66 times a second but the text changes in tenths, so most shots need no
  // repaint.
  if (t != text()) {
    setText(t);
  }
}

void CAviTimeStatic::update() {
  CRecorder* r = recorderOf(activeDocument());
  const bool recording = r != nullptr && r->isRecording();
  // An active timer is left alone, since starting it again would restart its interval. The
  // refresh() below also runs after the timer has stopped, so the final time is shown.
  if (recording && !timer_.isActive()) {
    timer_.start();
  } else if (!recording && timer_.isActive()) {
    timer_.stop();
  }
  refresh();
  setEnabled(r != nullptr);
}

}  // namespace zorvi::server
