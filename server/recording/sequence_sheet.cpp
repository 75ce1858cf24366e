/*
 * Shows the sequencer's settings on four tab pages and hands them back on Apply or OK. The
 * constructor takes one snapshot of the settings and fills the pages from it; after that the pages
 * hold the edits in their widgets and the sequencer is untouched. CSequenceSheet::apply checks the
 * interval, lets the pages overwrite their part of a fresh copy of the settings, gives that copy
 * to the sequencer and then has it saved to the profile. OK takes the same path and closes the
 * sheet only if it succeeded.
 */
#include "server/recording/sequence_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "server/framework/language_module.h"
#include "server/framework/qt_message_box.h"
#include "server/recording/sequencer_ui.h"

namespace zorvi::server {
namespace {

// The fallback stands in when the language module yields an empty text. It is read as Latin-1, so
// it must not contain UTF-8 sequences.
QString text(int id, const char* fallback) {
  const QString s = loadString(id);
  return s.isEmpty() ? QString::fromLatin1(fallback) : s;
}

// Sets the object name, by which findChild can locate the widget, and returns the same pointer
// with its own type, so a widget can be created, named and stored in one expression.
template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A spin box from 0 to max. A stored value outside that range is shown as the nearest limit, and
// the page later reads back that limit.
QSpinBox* spin(QWidget* parent, const char* name, int max, int value) {
  auto* box = named(new QSpinBox(parent), name);
  box->setRange(0, max);
  box->setValue(std::clamp(value, 0, max));
  return box;
}

}  // namespace

bool intervalAccepted(int minutes, int seconds) {
  // Widened before the multiplication, so large minute values cannot overflow an int. With the
  // limit at one hour, 60 min 0 s gives 3600 and is accepted, while 60 min 1 s gives 3601 and is
  // refused. Zero is accepted.
  const long long total = static_cast<long long>(minutes) * 60 + seconds;
  return total >= 0 && total <= CSequencer::kMaxIntervalSeconds;
}

int indexFromText(const QString& s) {
  bool ok = false;
  // Parsed wider than the result so that numbers too big for an int can be cut instead of
  // rejected: "3000000000" becomes 2147483647. "12a", "-5", an empty text and numbers beyond 64
  // bits give 0.
  const long long value = s.trimmed().toLongLong(&ok);
  if (!ok || value < 0) {
    return 0;
  }
  return static_cast<int>(std::min<long long>(value, 2147483647));
}

// ---- Sheet ----------------------------------------------------------------------------------

CSequenceSheet::CSequenceSheet(CSequencer& sequencer, IProfileStore& profile, QWidget* parent)
    : QDialog(parent), sequencer_(sequencer), profile_(profile) {
  setObjectName(QStringLiteral("CSequenceSheet"));
  setWindowTitle(QStringLiteral("Image Sequence"));
  const SequencerSettings s = sequencer.settings();
  tabs_ = new QTabWidget(this);
  // The pages are children of the tab widget and are deleted with it; the page pointers do not own
  // them.
  page1_ = new CSequencePage1(s.names, tabs_);
  page2_ = new CSequencePage2(s.fileType, s.jpegQuality, tabs_);
  page3_ = new CSequencePage3(s.snapFirst, s.hotKey, tabs_);
  page4_ = new CSequencePage4(s, tabs_);
  tabs_->addTab(page1_, QStringLiteral("File names"));
  tabs_->addTab(page2_, QStringLiteral("File type"));
  tabs_->addTab(page3_, QStringLiteral("Trigger"));
  tabs_->addTab(page4_, QStringLiteral("Timer"));
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  // accept is virtual, so OK reaches CSequenceSheet::accept, which applies the settings before it
  // closes the sheet.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Apply has no accept or reject role in the button box, so it needs its own connection. The
  // result is not needed here, as the sheet stays open either way.
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          [this] { apply(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
}

CSequenceSheet::~CSequenceSheet() = default;

bool CSequenceSheet::apply() {
  // Checked before a page is read, so a refused interval leaves both the sequencer and the profile
  // as they were.
  if (!page4_->intervalValid()) {
    // Brings the timer page to the front first, so that the fields to be corrected are visible
    // behind the message.
    tabs_->setCurrentWidget(page4_);
    showMessage(text(seqids::IDS_INTERVAL_TOO_LONG,
                     "The interval between two images cannot be longer than one hour."),
                platform::MbOk | platform::MbIconWarning);
    return false;
  }
  // Starts from the sequencer's current settings, not from the snapshot of the constructor, so a
  // field that has no control on the pages keeps its present value.
  SequencerSettings s = sequencer_.settings();
  page1_->read(s.names);
  s.fileType = page2_->fileType();
  s.jpegQuality = page2_->quality();
  s.snapFirst = page3_->snapFirst();
  s.hotKey = page3_->hotKey();
  page4_->read(s);
  // The order matters: saveToProfile is called on the sequencer and is not given s, so the
  // sequencer must have the new settings first.
  sequencer_.applySettings(s);
  sequencer_.saveToProfile(profile_);
  return true;
}

void CSequenceSheet::accept() {
  // A refused interval keeps the sheet open with the user's input intact.
  if (apply()) {
    QDialog::accept();
  }
}

// ---- Page 1: file names ---------------------------------------------------------------------

CSequencePage1::CSequencePage1(const FileNameGen& names, QWidget* parent)
    : QWidget(parent), directory_(QString::fromStdWString(names.directory)) {
  setObjectName(QStringLiteral("CSequencePage1"));
  directoryField_ = named(new QLineEdit(directory_, this), "1018");
  // The folder changes through the button alone, which keeps the shown text and directory_ the
  // same.
  directoryField_->setReadOnly(true);
  choose_ = named(new QPushButton(QStringLiteral("..."), this), "1020");
  prefix_ = named(new QLineEdit(QString::fromStdWString(names.prefix), this), "1019");
  useIndex_ = named(new QCheckBox(QStringLiteral("Index"), this), "1058");
  index_ = named(new QLineEdit(QString::number(names.index), this), "1015");
  useTimeStamp_ = named(new QCheckBox(QStringLiteral("Time stamp"), this), "1059");
  timeOnly_ = named(new QRadioButton(QStringLiteral("Time of day"), this), "1056");
  dateAndTime_ = named(new QRadioButton(QStringLiteral("Date and time"), this), "1057");

  useIndex_->setChecked(names.useIndex);
  // The index field and the two time stamp choices are enabled only while their check box is on;
  // the click handlers keep to the same rule.
  index_->setEnabled(names.useIndex);
  useTimeStamp_->setChecked(names.useTimeStamp);
  timeOnly_->setEnabled(names.useTimeStamp);
  dateAndTime_->setEnabled(names.useTimeStamp);
  // A mode other than 0 or 1 leaves both buttons unchecked, and read() then keeps the mode it was
  // given.
  timeOnly_->setChecked(names.timeStampMode == 0);
  dateAndTime_->setChecked(names.timeStampMode == 1);

  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Folder"), this), 0, 0);
  layout->addWidget(directoryField_, 0, 1);
  layout->addWidget(choose_, 0, 2);
  layout->addWidget(new QLabel(QStringLiteral("Prefix"), this), 1, 0);
  layout->addWidget(prefix_, 1, 1, 1, 2);
  layout->addWidget(useIndex_, 2, 0);
  layout->addWidget(index_, 2, 1, 1, 2);
  layout->addWidget(useTimeStamp_, 3, 0);
  layout->addWidget(timeOnly_, 3, 1);
  layout->addWidget(dateAndTime_, 4, 1);
  layout->setRowStretch(5, 1);

  // clicked comes from the user's action and not from setChecked, so a handler can switch the
  // other box on without starting the other handler.
  connect(useIndex_, &QCheckBox::clicked, this, [this] { onIndexClicked(); });
  connect(useTimeStamp_, &QCheckBox::clicked, this, [this] { onTimeStampClicked(); });
  connect(choose_, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, text(seqids::IDS_CHOOSE_FOLDER_TITLE, "Choose the sequence folder"),
        directoryField_->text());
    // A cancelled folder dialog returns an empty string, and the old folder stays.
    if (!chosen.isEmpty()) {
      // A chosen folder always ends in one slash: "/data/run" becomes "/data/run/", while the root
      // "/" stays as it is.
      directory_ = chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/');
      directoryField_->setText(directory_);
    }
  });
}

// Switching the index off switches the time stamp on, together with its two choices, so a name
// keeps at least one changing part. If the time stamp was already on, only the index field
// changes.
void CSequencePage1::onIndexClicked() {
  if (!useIndex_->isChecked()) {
    useTimeStamp_->setChecked(true);
    timeOnly_->setEnabled(true);
    dateAndTime_->setEnabled(true);
  }
  index_->setEnabled(useIndex_->isChecked());
}

// The mirror of onIndexClicked: clearing the time stamp forces the index on and opens its field. A
// new way of changing either box must keep this pair of rules.
void CSequencePage1::onTimeStampClicked() {
  if (!useTimeStamp_->isChecked()) {
    useIndex_->setChecked(true);
    index_->setEnabled(true);
  }
  timeOnly_->setEnabled(useTimeStamp_->isChecked());
  dateAndTime_->setEnabled(useTimeStamp_->isChecked());
}

// Overwrites the fields that this page edits and leaves the rest of names alone.
void CSequencePage1::read(FileNameGen& names) const {
  names.directory = directory_.toStdWString();
  names.prefix = prefix_->text().toStdWString();
  // Read even when the index is switched off, so the number is still there when it is switched on
  // again.
  names.index = indexFromText(index_->text());
  names.useIndex = useIndex_->isChecked();
  names.useTimeStamp = useTimeStamp_->isChecked();
  if (timeOnly_->isChecked()) {
    names.timeStampMode = 0;
  } else if (dateAndTime_->isChecked()) {
    names.timeStampMode = 1;
  }
}

// ---- Page 2: file type ----------------------------------------------------------------------

CSequencePage2::CSequencePage2(SequenceFileType type, int quality, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("CSequencePage2"));
  bmp_ = named(new QRadioButton(QStringLiteral("BMP"), this), "bmp");
  jpeg_ = named(new QRadioButton(QStringLiteral("JPEG"), this), "jpeg");
  quality_ = named(new QSlider(Qt::Horizontal, this), "quality");
  quality_->setRange(1, 100);
  // A stored quality outside the slider's range is pulled in: 0 becomes 1 and 150 becomes 100.
  quality_->setValue(std::clamp(quality, 1, 100));
  qualityText_ = named(new QLabel(this), "qualityText");
  (type == SequenceFileType::Jpeg ? jpeg_ : bmp_)->setChecked(true);
  auto* layout = new QGridLayout(this);
  layout->addWidget(bmp_, 0, 0);
  layout->addWidget(jpeg_, 1, 0);
  layout->addWidget(new QLabel(QStringLiteral("JPEG quality"), this), 2, 0);
  layout->addWidget(quality_, 2, 1);
  layout->addWidget(qualityText_, 2, 2);
  layout->setRowStretch(3, 1);
  // One of the two buttons is enough: they exclude each other as children of the same page, so a
  // change of type in either direction toggles bmp_.
  connect(bmp_, &QRadioButton::toggled, this, [this] { follow(); });
  connect(quality_, &QSlider::valueChanged, this, [this] { follow(); });
  // The initial values were set before the connections existed, so the label and the enabled
  // states have to be brought up to date once by hand.
  follow();
}

// Brings the slider and its label in line with the chosen type. The doubled percent sign prints as
// one, so a quality of 85 shows "85 %". For BMP the slider is disabled but keeps its position.
void CSequencePage2::follow() {
  quality_->setEnabled(jpeg_->isChecked());
  qualityText_->setEnabled(jpeg_->isChecked());
  qualityText_->setText(formatPrintf(QStringLiteral("%d %%"), {quality_->value()}));
}

SequenceFileType CSequencePage2::fileType() const {
  return jpeg_->isChecked() ? SequenceFileType::Jpeg : SequenceFileType::Bmp;
}

// Returned for BMP as well, so the JPEG quality is not lost while BMP is selected.
int CSequencePage2::quality() const {
  return quality_->value();
}

// ---- Page 3: trigger ------------------------------------------------------------------------

CSequencePage3::CSequencePage3(bool snapFirst, int hotKey, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CSequencePage3"));
  snapFirst_ = named(new QCheckBox(QStringLiteral("Snap first: the first trigger freezes the "
                                                  "image, the next one saves it"),
                                   this),
                     "snapFirst");
  hotKey0_ = named(new QRadioButton(QStringLiteral("Hot key 1"), this), "hotKey0");
  hotKey1_ = named(new QRadioButton(QStringLiteral("Hot key 2"), this), "hotKey1");
  snapFirst_->setChecked(snapFirst);
  (hotKey == 1 ? hotKey1_ : hotKey0_)->setChecked(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(snapFirst_);
  layout->addWidget(hotKey0_);
  layout->addWidget(hotKey1_);
  layout->addStretch(1);
}

bool CSequencePage3::snapFirst() const {
  return snapFirst_->isChecked();
}

int CSequencePage3::hotKey() const {
  // Gives 0 or 1. The constructor selects the first button for a value other than 1, so a stored 2
  // comes back as 0 when the sheet is applied.
  return hotKey1_->isChecked() ? 1 : 0;
}

// ---- Page 4: timer --------------------------------------------------------------------------

CSequencePage4::CSequencePage4(const SequencerSettings& s, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CSequencePage4"));
  // The total is split into two fields: 150 s shows as 2 min 30 s, and read() joins them again as
  // 2 * 60 + 30. The minutes go up to 999, beyond the permitted hour, so a too long entry is
  // refused with a message by the sheet and not silently cut by the field.
  intervalMinutes_ = spin(this, "intervalMinutes", 999, s.intervalSeconds / 60);
  intervalSeconds_ = spin(this, "intervalSeconds", 59, s.intervalSeconds % 60);
  endByTime_ = named(new QCheckBox(QStringLiteral("End after"), this), "endByTime");
  endByTime_->setChecked(s.endByTime);
  // The largest total, 99999 min 59 s, is 5999999 s and fits an int when read() multiplies it out.
  totalMinutes_ = spin(this, "totalMinutes", 99999, s.totalSeconds / 60);
  totalSeconds_ = spin(this, "totalSeconds", 59, s.totalSeconds % 60);
  endByCount_ = named(new QCheckBox(QStringLiteral("End after images"), this), "endByCount");
  endByCount_->setChecked(s.endByCount);
  count_ = spin(this, "count", 1000000, s.countLimit);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Interval (0: every frame)"), this), 0, 0);
  layout->addWidget(intervalMinutes_, 0, 1);
  layout->addWidget(new QLabel(QStringLiteral("min"), this), 0, 2);
  layout->addWidget(intervalSeconds_, 0, 3);
  layout->addWidget(new QLabel(QStringLiteral("s"), this), 0, 4);
  layout->addWidget(endByTime_, 1, 0);
  layout->addWidget(totalMinutes_, 1, 1);
  layout->addWidget(new QLabel(QStringLiteral("min"), this), 1, 2);
  layout->addWidget(totalSeconds_, 1, 3);
  layout->addWidget(new QLabel(QStringLiteral("s"), this), 1, 4);
  layout->addWidget(endByCount_, 2, 0);
  layout->addWidget(count_, 2, 1);
  layout->setRowStretch(3, 1);
}

bool CSequencePage4::intervalValid() const {
  // The sheet asks this before it calls read(), which itself stores the interval without a check.
  return intervalAccepted(intervalMinutes_->value(), intervalSeconds_->value());
}

void CSequencePage4::read(SequencerSettings& s) const {
  s.intervalSeconds = intervalMinutes_->value() * 60 + intervalSeconds_->value();
  s.endByTime = endByTime_->isChecked();
  // The total time and the image count are stored even when their check boxes are off, so the
  // limits reappear the next time the sheet is opened.
  s.totalSeconds = totalMinutes_->value() * 60 + totalSeconds_->value();
  s.endByCount = endByCount_->isChecked();
  s.countLimit = count_->value();
}

}  // namespace zorvi::server
