#pragma once
// The image sequence settings sheet (command 32783): file names, file type, snap first
// and hot key, and the timed sequence. It edits a copy of the sequencer's settings and
// gives it back, with the profile values, when it is applied. User-interface thread.
#include <QDialog>

#include "server/framework/profile_store.h"
#include "server/recording/sequencer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace zorvi::server {

/// Whether an interval of minutes and seconds is taken (one hour at most).
bool intervalAccepted(int minutes, int seconds);
/// The index typed into the names page: a decimal number, 0 when it is none, never
/// below 0.
int indexFromText(const QString& s);

class CSequencePage1;
class CSequencePage2;
class CSequencePage3;
class CSequencePage4;

class CSequenceSheet : public QDialog {
 public:
  CSequenceSheet(CSequencer& sequencer, IProfileStore& profile, QWidget* parent = nullptr);
  ~CSequenceSheet() override;

  /// Reads the pages; an interval above one hour shows message 61224 and nothing is
  /// applied. Returns whether the settings were applied.
  bool apply();

  CSequencePage1* page1() const { return page1_; }
  CSequencePage2* page2() const { return page2_; }
  CSequencePage3* page3() const { return page3_; }
  CSequencePage4* page4() const { return page4_; }

 protected:
  void accept() override;

 private:
  CSequencer& sequencer_;
  IProfileStore& profile_;
  QTabWidget* tabs_ = nullptr;
  CSequencePage1* page1_ = nullptr;
  CSequencePage2* page2_ = nullptr;
  CSequencePage3* page3_ = nullptr;
  CSequencePage4* page4_ = nullptr;
};

/// The file names: folder (1018, 1020), prefix (1019), index (1058, 1015), time stamp
/// (1059, 1056, 1057). Index and time stamp are never both off.
class CSequencePage1 : public QWidget {
 public:
  explicit CSequencePage1(const FileNameGen& names, QWidget* parent = nullptr);
  void read(FileNameGen& names) const;
  void onIndexClicked();
  void onTimeStampClicked();

 private:
  QString directory_;
  QLineEdit* directoryField_;
  QPushButton* choose_;
  QLineEdit* prefix_;
  QCheckBox* useIndex_;
  QLineEdit* index_;
  QCheckBox* useTimeStamp_;
  QRadioButton* timeOnly_;
  QRadioButton* dateAndTime_;
};

/// BMP or JPEG, and the JPEG quality (1 to 100, only for JPEG).
class CSequencePage2 : public QWidget {
 public:
  CSequencePage2(SequenceFileType type, int quality, QWidget* parent = nullptr);
  SequenceFileType fileType() const;
  int quality() const;

 private:
  void follow();
  QRadioButton* bmp_;
  QRadioButton* jpeg_;
  QSlider* quality_;
  QLabel* qualityText_;
};

/// Snap first and the hot key.
class CSequencePage3 : public QWidget {
 public:
  CSequencePage3(bool snapFirst, int hotKey, QWidget* parent = nullptr);
  bool snapFirst() const;
  int hotKey() const;

 private:
  QCheckBox* snapFirst_;
  QRadioButton* hotKey0_;
  QRadioButton* hotKey1_;
};

/// The interval, the end by time and the end by count.
class CSequencePage4 : public QWidget {
 public:
  explicit CSequencePage4(const SequencerSettings& settings, QWidget* parent = nullptr);
  bool intervalValid() const;
  void read(SequencerSettings& settings) const;
  QSpinBox* intervalMinutes() const { return intervalMinutes_; }
  QSpinBox* intervalSeconds() const { return intervalSeconds_; }

 private:
  QSpinBox* intervalMinutes_;
  QSpinBox* intervalSeconds_;
  QCheckBox* endByTime_;
  QSpinBox* totalMinutes_;
  QSpinBox* totalSeconds_;
  QCheckBox* endByCount_;
  QSpinBox* count_;
};

}  // namespace zorvi::server
