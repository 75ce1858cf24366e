#pragma once
// The recorder's settings sheet (container and codec, file name, stop rules) and its
// status dialog (117).
// Thread rule: GUI thread only.
#include <QDialog>
#include <QTimer>
#include <functional>

#include "orbelin/media/media.h"
#include "server/camera/event_manager.h"
#include "server/recording/file_name_gen.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

namespace zorvi::server {

class CRecorder;
class FileNameGenPanel;

/// Page 1: file type and codec; a choice applies at once, Cancel puts the old sink back.
class CAviPage1 : public QWidget {
 public:
  CAviPage1(CRecorder& recorder, QWidget* parent);
  void apply();
  void cancel();

 private:
  void fill();
  CRecorder& recorder_;
  Orbelin::tMediaStreamSinkPtr original_;
  QComboBox* containers_;
  QComboBox* codecs_;
  QPushButton* settings_;
};

/// Page 2: automatic naming with a copy of the name generator, or a fixed file.
class CAviPage2 : public QWidget {
 public:
  CAviPage2(CRecorder& recorder, QWidget* parent);
  void apply();
  /// The Yes/No question 62004 (tests replace it).
  std::function<bool()> confirmSwitchOff;

 private:
  void chooseFixed();
  void refreshNext();
  CRecorder& recorder_;
  FileNameGen copy_;
  QCheckBox* autoNaming_;
  FileNameGenPanel* panel_;
  QLineEdit* fixed_;
  QPushButton* choose_;
  QLabel* next_;
  QTimer timer_;  // 1147: the next name every second
};

/// Page 3: stop by frames, stop by time (HH:mm:ss), thinning.
class CAviPage3 : public QWidget {
 public:
  CAviPage3(CRecorder& recorder, QWidget* parent);
  /// False (nothing stored) for a time limit of 00:00:00.
  bool apply();

 private:
  CRecorder& recorder_;
  QCheckBox* byFrames_;
  QSpinBox* frames_;
  QCheckBox* byTime_;
  QTimeEdit* time_;
  QCheckBox* thinning_;
  QSpinBox* divisor_;
};

class CAviSheet : public QDialog {
 public:
  CAviSheet(CRecorder& recorder, QWidget* parent = nullptr);
  /// Apply on every page; false when a page refused its values.
  bool apply();
  CAviPage1* page1() const { return page1_; }
  CAviPage2* page2() const { return page2_; }
  CAviPage3* page3() const { return page3_; }

  void accept() override;
  void reject() override;

 private:
  CRecorder* recorder_ = nullptr;
  QTabWidget* tabs_;
  CAviPage1* page1_;
  CAviPage2* page2_;
  CAviPage3* page3_;
};

/// Dialog 117: the active document's recording, with record, pause, stop and settings.
class CAviStatusDialog : public QDialog, public CDefaultEventListener {
 public:
  explicit CAviStatusDialog(QWidget* parent = nullptr, CEventManager* manager = nullptr);
  void update() override;
  void tick() override;

 private:
  void refreshTime();
  QLabel* container_;
  QLabel* codec_;
  QLabel* file_;
  QLabel* time_;
  QLabel* frames_;
  QPushButton* record_;
  QPushButton* pause_;
  QPushButton* stop_;
  QPushButton* settings_;
  QTimer timer_;  // 12345: the recorded time every 15 ms
};

}  // namespace zorvi::server
