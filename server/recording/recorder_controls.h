#pragma once
// The recorder's controls on the capture tool bar: file type list (32835), codec list
// (32792), the next file's name (32794) and the recorded time. Each follows the active
// document through the event bus and refreshes from that document's recorder.
// Thread rule: GUI thread only.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdint>

#include "server/camera/event_manager.h"

namespace zorvi::server {

class CRecorder;

/// A document that owns a recorder (the capture document implements it).
class IRecorderOwner {
 public:
  virtual CRecorder* recorder() = 0;

 protected:
  virtual ~IRecorderOwner() = default;
};

/// The recorder of a document; null for none.
CRecorder* recorderOf(CDocument* document);

/// String 233 formatted with hours, minutes, seconds and tenths of a recorded time
/// (100-ns units).
QString recordingTimeText(std::int64_t recordedTime);

class CMediaFileTypeComboBox : public QComboBox, public CDefaultEventListener {
 public:
  explicit CMediaFileTypeComboBox(QWidget* parent = nullptr, CEventManager* manager = nullptr);
  void update() override;

 private:
  bool filling_ = false;
};

class CCodecComboBox : public QComboBox, public CDefaultEventListener {
 public:
  explicit CCodecComboBox(QWidget* parent = nullptr, CEventManager* manager = nullptr);
  void update() override;

 private:
  bool filling_ = false;
};

class CAviFileEdit : public QLineEdit, public CDefaultEventListener {
 public:
  explicit CAviFileEdit(QWidget* parent = nullptr, CEventManager* manager = nullptr);
  void update() override;
  void tick() override { update(); }
};

class CAviTimeStatic : public QLabel, public CDefaultEventListener {
 public:
  explicit CAviTimeStatic(QWidget* parent = nullptr, CEventManager* manager = nullptr);
  void update() override;
  bool isTiming() const { return timer_.isActive(); }

 private:
  void refresh();
  QTimer timer_;  // 15 ms while recording
};

}  // namespace zorvi::server
