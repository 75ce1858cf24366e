/*
 * Turns the state of the active document's sequencer into text for two widgets, a status window
 * and a one-line label. Both register for SequenceProgress on construction, unregister in the
 * destructor and leave other events to CDefaultEventListener. A refresh goes through update(),
 * which looks the sequencer up again, so neither widget keeps a pointer to one between events. The
 * status getters lock one by one, so the values of one refresh can be moments apart.
 */
#include "server/recording/sequence_status.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QResizeEvent>

#include "server/framework/language_module.h"
#include "server/recording/sequencer.h"
#include "server/recording/sequencer_ui.h"

namespace zorvi::server {
namespace {

QString resourceText(int id, const char* fallback) {
  const QString s = loadString(id);
  return s.isEmpty() ? QString::fromLatin1(fallback) : s;
}

// The sign is taken off first, because / and % on a negative value could put a minus into several
// parts. 3725 gives 1:02:05 and -5 gives -0:00:05; hours are not padded and can grow past 24.
QString clockText(std::int64_t seconds) {
  const bool negative = seconds < 0;
  const std::int64_t s = negative ? -seconds : seconds;
  return QStringLiteral("%1%2:%3:%4")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(s / 3600)
      .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// With no sequencer both flags keep their false default, so the window disables Start and Stop
// together; otherwise exactly one of them is on.
SequenceStatusTexts sequenceStatusTexts(const CSequencer* sequencer) {
  SequenceStatusTexts t;
  if (sequencer == nullptr) {
    t.nextFile = QStringLiteral("< no document >");
    return t;
  }
  const bool running = sequencer->isRunning();
  t.nextFile = QString::fromStdWString(sequencer->nextFileName(true, true));
  t.secondsToNext = QString::number(sequencer->secondsToNext());
  t.remainingTime = clockText(sequencer->remainingSeconds());
  t.remainingImages = QString::number(sequencer->remainingImages());
  // Dropped images are counted since the sequencer was built, not per run, so the note stays once
  // it has appeared: 7 left with 3 dropped reads "7 (3 frames not saved)".
  if (const std::int64_t dropped = sequencer->imagesDropped(); dropped > 0) {
    t.remainingImages += QStringLiteral(" (%1 frames not saved)").arg(dropped);
  }
  t.canStart = !running;
  t.canStop = running;
  return t;
}

// ---- Status window ----------------------------------------------------------------------------

CSequenceTimerStatusDialog::CSequenceTimerStatusDialog(QWidget* parent, CEventManager* events)
    : QDialog(parent, Qt::Tool), CDefaultEventListener(true, events) {
  setObjectName(QStringLiteral("CSequenceTimerStatusDialog"));
  setWindowTitle(QStringLiteral("Image Sequence"));
  nextFile_ = new QLabel(this);
  nextFile_->setObjectName(QStringLiteral("nextFile"));
  secondsToNext_ = new QLabel(this);
  secondsToNext_->setObjectName(QStringLiteral("secondsToNext"));
  remainingTime_ = new QLabel(this);
  remainingTime_->setObjectName(QStringLiteral("remainingTime"));
  remainingImages_ = new QLabel(this);
  remainingImages_->setObjectName(QStringLiteral("remainingImages"));
  start_ = new QPushButton(QStringLiteral("Start"), this);
  start_->setObjectName(QString::number(seqids::IDC_SEQUENCE_START));
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QString::number(seqids::IDC_SEQUENCE_STOP));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Next file:"), this), 0, 0);
  layout->addWidget(nextFile_, 0, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Next image in (s):"), this), 1, 0);
  layout->addWidget(secondsToNext_, 1, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Remaining time:"), this), 2, 0);
  layout->addWidget(remainingTime_, 2, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Remaining images:"), this), 3, 0);
  layout->addWidget(remainingImages_, 3, 1, 1, 2);
  layout->addWidget(start_, 4, 1);
  layout->addWidget(stop_, 4, 2);
  // The lambda asks for the sequencer on each click, so the button acts on the document active at
  // that moment and does nothing without one.
  connect(start_, &QPushButton::clicked, this, [this] {
    if (CSequencer* s = sequencer()) {
      s->startTimedSequence();
    }
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (CSequencer* s = sequencer()) {
      s->stopTimedSequence();
    }
  });
  eventManager().addListener(SequenceProgress, this);
  update();
}

CSequenceTimerStatusDialog::~CSequenceTimerStatusDialog() {
  eventManager().removeListener(SequenceProgress, this);
}

CSequencer* CSequenceTimerStatusDialog::sequencer() const {
  return activeDocument() != nullptr ? sequencerOf(activeDocument()) : nullptr;
}

void CSequenceTimerStatusDialog::onEvent(int id, const EventParam* param) {
  if (id == SequenceProgress) {
    update();
    return;
  }
  CDefaultEventListener::onEvent(id, param);
}

// Hides QWidget::update() in this class: a plain update() refills the labels and sets the buttons,
// it does not just schedule a paint.
void CSequenceTimerStatusDialog::update() {
  const SequenceStatusTexts t = sequenceStatusTexts(sequencer());
  nextFile_->setText(t.nextFile);
  secondsToNext_->setText(t.secondsToNext);
  remainingTime_->setText(t.remainingTime);
  remainingImages_->setText(t.remainingImages);
  start_->setEnabled(t.canStart);
  stop_->setEnabled(t.canStop);
}

// ---- Next sequence file -----------------------------------------------------------------------

CNextSeqFileStatic::CNextSeqFileStatic(QWidget* parent, CEventManager* events)
    : QLabel(parent), CDefaultEventListener(true, events) {
  setObjectName(QString::number(seqids::ID_NEXT_SEQUENCE_FILE));
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumWidth(80);
  eventManager().addListener(SequenceProgress, this);
  update();
}

CNextSeqFileStatic::~CNextSeqFileStatic() {
  eventManager().removeListener(SequenceProgress, this);
}

void CNextSeqFileStatic::onEvent(int id, const EventParam* param) {
  if (id == SequenceProgress) {
    update();
    return;
  }
  CDefaultEventListener::onEvent(id, param);
}

void CNextSeqFileStatic::update() {
  CSequencer* s = activeDocument() != nullptr ? sequencerOf(activeDocument()) : nullptr;
  if (s == nullptr) {
    show(QStringLiteral("  Save next image to: < no document >"));
    setToolTip(resourceText(seqids::IDS_NEXT_SEQUENCE_TIP, "Next sequence file"));
  } else {
    // The label asks for the name with realTime false and the tool tip below with true, so the two
    // can differ.
    const QString name = QString::fromStdWString(s->nextFileName(true, false));
    show(QStringLiteral("  ") +
         formatPrintf(resourceText(seqids::IDS_NEXT_SEQUENCE_FILE, "Save next image to: %s"),
                      {name}));
    setToolTip(QString::fromStdWString(s->nextFileName(true, true)));
  }
  repaint();
}

// Keeps the unshortened text in full_ and returns early when it is unchanged, so repeated ticks do
// not measure and set the same text again. The name hides QWidget::show().
void CNextSeqFileStatic::show(const QString& full) {
  if (full == full_ && !text().isEmpty()) {
    return;
  }
  full_ = full;
  // A label 200 pixels wide gives the text 190 pixels; below a width of 50 the floor of 40
  // applies.
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width() - 10, 40)));
}

void CNextSeqFileStatic::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Shortens full_ again rather than the text on display, which may already have lost its middle
  // and could not grow back.
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width() - 10, 40)));
}

}  // namespace zorvi::server
