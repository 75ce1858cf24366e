/*
 * Builds the recorder's three-tab settings sheet and a status dialog with recording buttons. Page
 * 1 changes the recorder as soon as the user picks something and keeps the earlier sink so that
 * Cancel can bring it back. Page 2 edits a copy of the name generator, and page 3 keeps its values
 * in the widgets, until apply. The sheet applies the pages in order and then saves the settings.
 * The status dialog looks up the active document's recorder on each use, and a timer keeps its
 * time and frame count current.
 */
#include "server/recording/avi_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "server/framework/language_module.h"
#include "server/framework/qt_message_box.h"
#include "server/recording/file_name_gen_panel.h"
#include "server/recording/recorder.h"
#include "server/recording/recorder_controls.h"

namespace zorvi::server {
namespace {
QString q(const std::wstring& s) {
  return QString::fromStdWString(s);
}
}  // namespace

// ---- Page 1 --------------------------------------------------------------------------------

CAviPage1::CAviPage1(CRecorder& recorder, QWidget* parent)
    : QWidget(parent),
      recorder_(recorder),
      original_(recorder.sink()),
      containers_(new QComboBox(this)),
      codecs_(new QComboBox(this)),
      settings_(new QPushButton(tr("Settings..."), this)) {
  containers_->setObjectName(QStringLiteral("containers"));
  codecs_->setObjectName(QStringLiteral("codecs"));
  auto* form = new QFormLayout(this);
  form->addRow(tr("File type:"), containers_);
  form->addRow(tr("Codec:"), codecs_);
  form->addRow(QString(), settings_);
  fill();
  // activated is sent for the user's choices only, so fill() can clear and reselect both boxes
  // from inside this handler without calling it again.
  connect(containers_, &QComboBox::activated, this, [this](int i) {
    recorder_.setContainer(containers_->itemText(i).toStdWString(), true);
    // The codec list and the enabled controls are read from the recorder anew, since both can
    // differ after a change of container.
    fill();
  });
  connect(codecs_, &QComboBox::activated, this, [this](int i) {
    recorder_.setVideoCodec(codecs_->itemText(i).toStdWString(), true, false);
    fill();
  });
  connect(settings_, &QPushButton::clicked, this, [this] { recorder_.codecDialog(); });
}

void CAviPage1::fill() {
  containers_->clear();
  const auto list = recorder_.containers();
  for (const auto& c : *list) {
    containers_->addItem(q(c->toStringW()));
  }
  // findText returns -1 for a name that is not in the list, which leaves the box with no
  // selection.
  containers_->setCurrentIndex(containers_->findText(q(recorder_.containerName())));
  codecs_->clear();
  for (const std::wstring& name : recorder_.codecList()) {
    codecs_->addItem(q(name));
  }
  codecs_->setCurrentIndex(codecs_->findText(q(recorder_.codecName())));
  codecs_->setEnabled(recorder_.containerSupportsCodecs());
  settings_->setEnabled(recorder_.containerSupportsCodecs() && recorder_.codecHasDialog());
}

void CAviPage1::apply() {
  recorder_.setVideoCodec(recorder_.codecName(), false, true);
  // From here on the applied sink is the one to return to: Cancel after Apply undoes only the
  // choices made since.
  original_ = recorder_.sink();
}

// Puts back the sink kept at the last apply, or at construction when there was none.
void CAviPage1::cancel() {
  recorder_.restoreSink(original_, true);
}

// ---- Page 2 --------------------------------------------------------------------------------

CAviPage2::CAviPage2(CRecorder& recorder, QWidget* parent)
    : QWidget(parent),
      recorder_(recorder),
      copy_(recorder.nameGenerator()),
      autoNaming_(new QCheckBox(tr("Automatic naming"), this)),
      panel_(new FileNameGenPanel(this)),
      fixed_(new QLineEdit(this)),
      choose_(new QPushButton(tr("Choose file..."), this)),
      next_(new QLabel(this)) {
  // The question sits in a replaceable callable, so chooseFixed can run with another answer than
  // the message box.
  confirmSwitchOff = [] {
    return showMessage(loadString(kMsgSwitchOffAutoNaming),
                       platform::MbYesNo | platform::MbIconQuestion) == platform::IdYes;
  };
  autoNaming_->setObjectName(QStringLiteral("autoNaming"));
  fixed_->setObjectName(QStringLiteral("fixedFile"));
  next_->setObjectName(QStringLiteral("nextName"));
  // The path can only come from the recorder's file chooser, not from typing.
  fixed_->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(autoNaming_);
  layout->addWidget(panel_);
  layout->addWidget(next_);
  auto* row = new QHBoxLayout;
  row->addWidget(fixed_);
  row->addWidget(choose_);
  layout->addLayout(row);
  autoNaming_->setChecked(recorder.autoNaming());
  panel_->setFromGenerator(copy_);
  panel_->enablePanel(recorder.autoNaming());
  fixed_->setText(q(recorder.fileName()));
  // clicked is not sent by setChecked, which is why chooseFixed has to disable the panel itself
  // after it clears the box.
  connect(autoNaming_, &QCheckBox::clicked, this, [this](bool on) {
    panel_->enablePanel(on);
    refreshNext();
  });
  connect(choose_, &QPushButton::clicked, this, &CAviPage2::chooseFixed);
  // Nothing here listens to edits inside the panel, so the timer brings them into the preview
  // within about a second.
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CAviPage2::refreshNext);
  timer_.start();
  refreshNext();
}

void CAviPage2::refreshNext() {
  if (!autoNaming_->isChecked()) {
    next_->clear();
    return;
  }
  // The preview is built on a throwaway copy: copy_ takes the panel's values only in apply.
  FileNameGen preview = copy_;
  panel_->writeToGenerator(preview);
  next_->setText(q(preview.BuildFileName(0, recorder_.preferredExtension(), false)));
}

void CAviPage2::chooseFixed() {
  if (autoNaming_->isChecked()) {
    if (!confirmSwitchOff()) {
      return;
    }
    autoNaming_->setChecked(false);
    panel_->enablePanel(false);
  }
  // The recorder's own setting is switched off right away, without waiting for apply. When
  // chooseFile returns false, the recorder gets its previous value back.
  const bool wasAuto = recorder_.autoNaming();
  recorder_.setAutoNaming(false);
  if (recorder_.chooseFile()) {
    fixed_->setText(q(recorder_.fileName()));
  } else {
    recorder_.setAutoNaming(wasAuto);
  }
  refreshNext();
}

void CAviPage2::apply() {
  panel_->writeToGenerator(copy_);
  // Replaces the recorder's generator itself, as nameGenerator() gives access to the stored
  // object.
  recorder_.nameGenerator() = copy_;
  recorder_.setAutoNaming(autoNaming_->isChecked());
  // With automatic naming on, or with no file chosen, the recorder's fixed file name is left as it
  // is.
  if (!autoNaming_->isChecked() && !fixed_->text().isEmpty()) {
    recorder_.setFileName(fixed_->text().toStdWString());
  }
}

// ---- Page 3 --------------------------------------------------------------------------------

CAviPage3::CAviPage3(CRecorder& recorder, QWidget* parent)
    : QWidget(parent),
      recorder_(recorder),
      byFrames_(new QCheckBox(tr("Stop after frames:"), this)),
      frames_(new QSpinBox(this)),
      byTime_(new QCheckBox(tr("Stop after time:"), this)),
      time_(new QTimeEdit(this)),
      thinning_(new QCheckBox(tr("Keep every n-th frame:"), this)),
      divisor_(new QSpinBox(this)) {
  byFrames_->setObjectName(QStringLiteral("stopByFrames"));
  frames_->setObjectName(QStringLiteral("stopFrame"));
  byTime_->setObjectName(QStringLiteral("stopByTime"));
  time_->setObjectName(QStringLiteral("stopTime"));
  thinning_->setObjectName(QStringLiteral("thinning"));
  divisor_->setObjectName(QStringLiteral("frameFilter"));
  // The ranges must be set before the values: a spin box starts with a maximum of 99 and would cut
  // a stopFrame of 500 down to that.
  frames_->setRange(1, 2147483647);
  divisor_->setRange(1, 1000000);
  time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(byFrames_, 0, 0);
  grid->addWidget(frames_, 0, 1);
  grid->addWidget(byTime_, 1, 0);
  grid->addWidget(time_, 1, 1);
  grid->addWidget(thinning_, 2, 0);
  grid->addWidget(divisor_, 2, 1);
  const CRecorder::StopRules& r = recorder.stopRules();
  byFrames_->setChecked(r.stopByFrames);
  frames_->setValue(r.stopFrame);
  byTime_->setChecked(r.stopByTime);
  // The time field covers a single day, so the seconds are limited to 0 to 86399, which is
  // 23:59:59.
  const int s = std::clamp(r.stopSecond, 0, 23 * 3600 + 59 * 60 + 59);
  // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: 01:02:05.
  time_->setTime(QTime(s / 3600, s / 60 % 60, s % 60));
  thinning_->setChecked(r.thinning);
  divisor_->setValue(r.frameFilter);
}

bool CAviPage3::apply() {
  // Starts from the rules in use, so a number whose box is not checked keeps its stored value
  // instead of taking what its field shows.
  CRecorder::StopRules rules = recorder_.stopRules();
  rules.stopByFrames = byFrames_->isChecked();
  if (rules.stopByFrames) {
    rules.stopFrame = frames_->value();
  }
  rules.stopByTime = byTime_->isChecked();
  if (rules.stopByTime) {
    const QTime t = time_->time();
    // The reverse of the split in the constructor: 01:02:05 gives (60 + 2) * 60 + 5 = 3725.
    rules.stopSecond = (t.hour() * 60 + t.minute()) * 60 + t.second();
  }
  rules.thinning = thinning_->isChecked();
  if (rules.thinning) {
    rules.frameFilter = divisor_->value();
  }
  // Met when the time box is checked and the field shows 00:00:00.
  if (rules.stopByTime && rules.stopSecond <= 0) {
    // saveSettings tells the user; the rules in use stay as they were.
    CRecorder::StopRules old = recorder_.stopRules();
    // saveSettings takes no rules as an argument, so the refused ones are put into the recorder
    // just for that call.
    recorder_.setStopRules(rules);
    recorder_.saveSettings();
    recorder_.setStopRules(old);
    return false;
  }
  recorder_.setStopRules(rules);
  return true;
}

// ---- Sheet ---------------------------------------------------------------------------------

CAviSheet::CAviSheet(CRecorder& recorder, QWidget* parent)
    : QDialog(parent),
      tabs_(new QTabWidget(this)),
      page1_(new CAviPage1(recorder, tabs_)),
      page2_(new CAviPage2(recorder, tabs_)),
      page3_(new CAviPage3(recorder, tabs_)) {
  tabs_->addTab(page1_, tr("Format"));
  tabs_->addTab(page2_, tr("File"));
  tabs_->addTab(page3_, tr("Stop"));
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAviSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAviSheet::reject);
  // Unlike OK, this leaves the sheet open whatever apply returns.
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          [this] { apply(); });
  recorder_ = &recorder;
}

// Stops at the first refusal. Pages 1 and 2 have then already changed the recorder; the false
// result keeps accept from closing the sheet, and the tab switch shows the page that needs
// attention.
bool CAviSheet::apply() {
  page1_->apply();
  page2_->apply();
  if (!page3_->apply()) {
    tabs_->setCurrentWidget(page3_);
    return false;
  }
  return recorder_->saveSettings();
}

void CAviSheet::accept() {
  if (apply()) {
    QDialog::accept();
  }
}

// Escape and the window's close button end up here too. Only page 1 has a state to bring back;
// what an earlier Apply set stays in force.
void CAviSheet::reject() {
  page1_->cancel();
  QDialog::reject();
}

// ---- Status dialog ---------------------------------------------------------------------------

CAviStatusDialog::CAviStatusDialog(QWidget* parent, CEventManager* manager)
    : QDialog(parent),
      CDefaultEventListener(true, manager),
      container_(new QLabel(this)),
      codec_(new QLabel(this)),
      file_(new QLabel(this)),
      time_(new QLabel(this)),
      frames_(new QLabel(this)),
      record_(new QPushButton(tr("Record"), this)),
      pause_(new QPushButton(tr("Pause"), this)),
      stop_(new QPushButton(tr("Stop"), this)),
      settings_(new QPushButton(tr("Settings..."), this)) {
  setObjectName(QStringLiteral("117"));
  record_->setObjectName(QStringLiteral("1060"));
  pause_->setObjectName(QStringLiteral("1061"));
  stop_->setObjectName(QStringLiteral("1062"));
  settings_->setObjectName(QStringLiteral("1050"));
  container_->setObjectName(QStringLiteral("container"));
  codec_->setObjectName(QStringLiteral("codec"));
  file_->setObjectName(QStringLiteral("file"));
  time_->setObjectName(QStringLiteral("time"));
  frames_->setObjectName(QStringLiteral("frames"));
  auto* form = new QFormLayout;
  form->addRow(tr("File type:"), container_);
  form->addRow(tr("Codec:"), codec_);
  form->addRow(tr("File:"), file_);
  form->addRow(tr("Time:"), time_);
  form->addRow(tr("Frames:"), frames_);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {record_, pause_, stop_, settings_}) {
    buttons->addWidget(b);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(record_, &QPushButton::clicked, this, [this] {
    if (CRecorder* r = recorderOf(activeDocument())) {
      // Start is tried only when nothing is being recorded, so this button also resumes a paused
      // recording. A failed start leaves the pause state untouched.
      if (!r->isRecording() && !r->start()) {
        return;
      }
      r->setPaused(false);
    }
  });
  connect(pause_, &QPushButton::clicked, this, [this] {
    if (CRecorder* r = recorderOf(activeDocument())) {
      // When idle, this button starts a recording; during one, it switches between paused and
      // running.
      if (!r->isRecording()) {
        r->start();
      } else {
        r->setPaused(!r->isPaused());
      }
    }
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (CRecorder* r = recorderOf(activeDocument())) {
      r->stop();
    }
  });
  connect(settings_, &QPushButton::clicked, this, [this] {
    // The state is tested again on the click, because a recording may have begun since update()
    // last set the button.
    if (CRecorder* r = recorderOf(activeDocument()); r != nullptr && !r->isRecording()) {
      CAviSheet sheet(*r, this);
      sheet.exec();
      // The sheet may have changed the container, codec or file name, so the labels are read
      // again.
      update();
    }
  });
  // The timer is only set up here; update() starts it once there is a recorder to show.
  timer_.setInterval(15);
  connect(&timer_, &QTimer::timeout, this, &CAviStatusDialog::refreshTime);
  update();
}

void CAviStatusDialog::refreshTime() {
  CRecorder* r = recorderOf(activeDocument());
  if (r == nullptr) {
    return;
  }
  const QString t = recordingTimeText(r->recordedTime());
  // This runs about every 15 ms, so the label is rewritten only when its text differs.
  if (time_->text() != t) {
    time_->setText(t);
  }
  frames_->setText(QString::number(r->framesPassed()));
}

// Brings all labels, buttons and the timer in line with the active document's recorder. The name
// hides QWidget::update(), so a plain update() call in this class refreshes the contents instead
// of just asking for a repaint.
void CAviStatusDialog::update() {
  CRecorder* r = recorderOf(activeDocument());
  if (r == nullptr) {
    const QString none = QStringLiteral("<Select Device>");
    for (QLabel* l : {container_, codec_, file_, time_, frames_}) {
      l->setText(none);
    }
    for (QPushButton* b : {record_, pause_, stop_, settings_}) {
      b->setEnabled(false);
    }
    // Without a recorder there is nothing to poll. tick() does not start the timer again; the next
    // update() that finds a recorder does.
    timer_.stop();
    return;
  }
  container_->setText(q(r->containerName()));
  codec_->setText(q(r->codecName()));
  const std::wstring name = r->nextFileName(false);
  file_->setText(name.empty() ? QStringLiteral("<Select Filename>") : q(name));
  record_->setEnabled(true);
  pause_->setEnabled(true);
  // Stop and Settings are enabled in opposite states, so the settings cannot be opened from here
  // during a recording.
  stop_->setEnabled(r->isRecording());
  settings_->setEnabled(!r->isRecording());
  // Starting a QTimer that already runs just begins its interval again, so update() may be called
  // repeatedly.
  timer_.start();
  refreshTime();
}

// Refreshes the file name alone, which can change without an update(). With no recorder, the label
// keeps the text that update() gave it.
void CAviStatusDialog::tick() {
  CRecorder* r = recorderOf(activeDocument());
  if (r != nullptr) {
    const std::wstring name = r->nextFileName(false);
    file_->setText(name.empty() ? QStringLiteral("<Select Filename>") : q(name));
  }
}

}  // namespace zorvi::server
