#pragma once
// What shows the state of the active camera window's sequencer: the sequence status
// window (dialog 112) with start (1048) and stop (1049) of the timed sequence, and the
// next-file field of the image sequence tool bar (32800). Both follow the active
// document through the event bus (events 2, 1, 6 and 7). User-interface thread.
#include <QDialog>
#include <QLabel>

#include "server/camera/event_manager.h"

class QPushButton;

namespace zorvi::server {

class CSequencer;

/// The texts the status window shows for a sequencer (pure; tests read them).
struct SequenceStatusTexts {
  QString nextFile;
  QString secondsToNext;
  QString remainingTime;
  QString remainingImages;
  bool canStart = false;
  bool canStop = false;
};
SequenceStatusTexts sequenceStatusTexts(const CSequencer* sequencer);

class CSequenceTimerStatusDialog : public QDialog, public CDefaultEventListener {
 public:
  explicit CSequenceTimerStatusDialog(QWidget* parent = nullptr, CEventManager* events = nullptr);
  ~CSequenceTimerStatusDialog() override;

  void onEvent(int id, const EventParam* param) override;
  void update() override;
  void tick() override { update(); }

 private:
  CSequencer* sequencer() const;
  QLabel* nextFile_;
  QLabel* secondsToNext_;
  QLabel* remainingTime_;
  QLabel* remainingImages_;
  QPushButton* start_;
  QPushButton* stop_;
};

class CNextSeqFileStatic : public QLabel, public CDefaultEventListener {
 public:
  explicit CNextSeqFileStatic(QWidget* parent = nullptr, CEventManager* events = nullptr);
  ~CNextSeqFileStatic() override;

  void onEvent(int id, const EventParam* param) override;
  void update() override;
  void tick() override { update(); }
  /// The full text (before the path is shortened to the width).
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show(const QString& full);
  QString full_;
};

}  // namespace zorvi::server
