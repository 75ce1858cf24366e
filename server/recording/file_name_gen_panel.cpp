/*
 * Shows a FileNameGen in controls and writes the edited values back. setFromGenerator fills the
 * panel, the click handlers keep the controls consistent and emit modified, and writeToGenerator
 * copies the result out, so nothing reaches a generator until that call. The folder is held in
 * directory_, with the read-only field as its display, and enabled_ remembers the last state asked
 * for so that the handlers can work out again which controls are usable.
 */
#include "server/recording/file_name_gen_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "server/framework/language_module.h"

namespace zorvi::server {
namespace {
// Returns its argument so that a control can be created and named within the initializer list.
template <class W>
W* named(W* widget, const char* id) {
  widget->setObjectName(QString::fromLatin1(id));
  return widget;
}
}  // namespace

FileNameGenPanel::FileNameGenPanel(QWidget* page)
    : QWidget(page),
      folder_(named(new QLineEdit(this), "1018")),
      choose_(named(new QPushButton(QStringLiteral("..."), this), "1020")),
      prefix_(named(new QLineEdit(this), "1019")),
      useIndex_(named(new QCheckBox(tr("Index"), this), "1058")),
      index_(named(new QLineEdit(this), "1015")),
      useTimeStamp_(named(new QCheckBox(tr("Time stamp"), this), "1059")),
      timeOnly_(named(new QRadioButton(tr("Time"), this), "1056")),
      dateAndTime_(named(new QRadioButton(tr("Date and time"), this), "1057")) {
  // The folder changes only through the chooser, which keeps directory_ and the shown text in
  // step.
  folder_->setReadOnly(true);
  auto* group = new QButtonGroup(this);
  group->addButton(timeOnly_);
  group->addButton(dateAndTime_);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(tr("Folder:"), this), 0, 0);
  grid->addWidget(folder_, 0, 1, 1, 2);
  grid->addWidget(choose_, 0, 3);
  grid->addWidget(new QLabel(tr("Prefix:"), this), 1, 0);
  grid->addWidget(prefix_, 1, 1, 1, 3);
  grid->addWidget(useIndex_, 2, 0);
  grid->addWidget(index_, 2, 1);
  grid->addWidget(useTimeStamp_, 3, 0);
  grid->addWidget(timeOnly_, 3, 1);
  grid->addWidget(dateAndTime_, 3, 2);

  // The connections use clicked and textEdited, which Qt emits for user actions but not for
  // setChecked or setText, so filling the panel does not report a modification.
  connect(choose_, &QPushButton::clicked, this, &FileNameGenPanel::chooseFolder);
  connect(useIndex_, &QCheckBox::clicked, this, &FileNameGenPanel::indexClicked);
  connect(useTimeStamp_, &QCheckBox::clicked, this, &FileNameGenPanel::timeStampClicked);
  connect(prefix_, &QLineEdit::textEdited, this, &FileNameGenPanel::modified);
  connect(index_, &QLineEdit::textEdited, this, &FileNameGenPanel::modified);
  connect(timeOnly_, &QRadioButton::clicked, this, &FileNameGenPanel::modified);
  connect(dateAndTime_, &QRadioButton::clicked, this, &FileNameGenPanel::modified);
  // The default chooser; Cancel and an empty selection both come back as nullopt, which
  // chooseFolder treats as no change.
  chooser_ = [this](const QString& start) -> std::optional<QString> {
    QFileDialog dialog(this, loadString(255), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, loadString(256));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return dialog.selectedFiles().first();
  };
}

void FileNameGenPanel::setFromGenerator(const FileNameGen& gen) {
  useIndex_->setChecked(gen.useIndex);
  useTimeStamp_->setChecked(gen.useTimeStamp);
  timeOnly_->setAutoExclusive(false);
  dateAndTime_->setAutoExclusive(false);
  timeOnly_->setChecked(gen.timeStampMode == 0);
  dateAndTime_->setChecked(gen.timeStampMode == 1);
  timeOnly_->setAutoExclusive(true);
  dateAndTime_->setAutoExclusive(true);
  directory_ = gen.directory;
  folder_->setText(QString::fromStdWString(directory_));
  prefix_->setText(QString::fromStdWString(gen.prefix));
  index_->setText(QString::number(gen.index));
  // Comes after the check boxes are set, because the index field and the mode buttons take their
  // enabled state from them.
  enablePanel(enabled_);
}

void FileNameGenPanel::writeToGenerator(FileNameGen& gen) const {
  gen.directory = directory_;
  std::wstring prefix = prefix_->text().toStdWString();
  // Changes only the value written out; the edit field still shows what was typed.
  std::replace(prefix.begin(), prefix.end(), L'/', L'_');
  gen.prefix = prefix;
  bool ok = false;
  const int index = index_->text().trimmed().toInt(&ok);
  // " 12 " gives 12, while "-3", "abc" and an empty field give 0.
  gen.index = ok ? std::max(index, 0) : 0;
  gen.useIndex = useIndex_->isChecked();
  gen.useTimeStamp = useTimeStamp_->isChecked();
  // With neither button checked the generator keeps its mode, so a value other than 0 and 1 is not
  // overwritten.
  if (timeOnly_->isChecked()) {
    gen.timeStampMode = 0;
  } else if (dateAndTime_->isChecked()) {
    gen.timeStampMode = 1;
  }
}

void FileNameGenPanel::enablePanel(bool on) {
  enabled_ = on;
  for (QWidget* w : {static_cast<QWidget*>(choose_), static_cast<QWidget*>(folder_),
                     static_cast<QWidget*>(prefix_), static_cast<QWidget*>(useIndex_),
                     static_cast<QWidget*>(useTimeStamp_)}) {
    w->setEnabled(on);
  }
  // Needs both the panel and its own check box on, so switching the panel back on does not enable
  // the field of an unused part.
  index_->setEnabled(on && useIndex_->isChecked());
  timeOnly_->setEnabled(on && useTimeStamp_->isChecked());
  dateAndTime_->setEnabled(on && useTimeStamp_->isChecked());
}

void FileNameGenPanel::indexClicked() {
  if (!useIndex_->isChecked()) {
    // setChecked does not emit clicked, so timeStampClicked is not entered and modified is emitted
    // once.
    useTimeStamp_->setChecked(true);  // one of the two stays on
  }
  enablePanel(enabled_);
  emit modified();
}

void FileNameGenPanel::timeStampClicked() {
  if (!useTimeStamp_->isChecked()) {
    // The counterpart of the rule in indexClicked: with both off, every name would be just the
    // prefix and extension.
    useIndex_->setChecked(true);
  }
  enablePanel(enabled_);
  emit modified();
}

void FileNameGenPanel::chooseFolder() {
  const std::optional<QString> chosen = chooser_(folder_->text() + QLatin1Char('/'));
  if (!chosen || chosen->isEmpty()) {
    return;
  }
  QString folder = *chosen;
  // BuildFileName joins folder and prefix directly, so "/v" and "cam" would give "/vcam" without
  // the separator.
  if (!folder.endsWith(QLatin1Char('/'))) {
    folder += QLatin1Char('/');
  }
  directory_ = folder.toStdWString();
  folder_->setText(folder);
  emit modified();
}

}  // namespace zorvi::server
