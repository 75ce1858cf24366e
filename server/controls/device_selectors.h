#pragma once
// The five lists of the device tool bar: device, video norm, video format, input channel
// and frame rate. Each follows the active document (event 2), refills itself from the
// document's caching grabber on event 1 and turns the user's choice into one call on the
// document. User-interface thread only.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

#include "server/camera/device_identity.h"
#include "server/camera/event_manager.h"
#include "server/controls/combo_boxes.h"

namespace zorvi::server {

class CMarvaneDoc;

namespace selector_ids {
inline constexpr int kDevice = 1113;
inline constexpr int kVideoNorm = 1115;
inline constexpr int kVideoFormat = 1117;
inline constexpr int kInputChannel = 1119;
inline constexpr int kFrameRate = 1121;
}  // namespace selector_ids

/// Message posted to the main window after a device switch that went live.
inline constexpr int kDeviceSwitchedLiveMessage = 1125;

/// How the lists post a message to the main window; the application sets it, e.g.
///   setMainWindowPoster([frame](int m) { platform::postMessage(frame->hwnd(), m, 0, 0); });
/// Without one nothing is posted. User-interface thread only.
void setMainWindowPoster(std::function<void(int message)> poster);

/// The enable rule of the lists: a list that offers real choices is enabled exactly while
/// the document does not record (the input list ignores the recording).
bool selectorEnabled(bool offersChoice, bool recording, bool followsRecording = true);

/// The device list (1113, 190 pixels): the window's own device first, then the free ones.
class CDevComboBox : public CBufferComboBox, public CDefaultEventListener {
 public:
  explicit CDevComboBox(QWidget* parent = nullptr, CEventManager* events = nullptr);
  void update() override;
  void showPopup() override;
  const std::vector<DeviceIdentity>& records() const { return records_; }

 private:
  void switchDevice(int index);

  std::vector<DeviceIdentity> records_;
};

/// The video norm list (1115, 40 pixels).
class CVNormComboBox : public CBufferComboBox, public CDefaultEventListener {
 public:
  explicit CVNormComboBox(QWidget* parent = nullptr, CEventManager* events = nullptr);
  void update() override;
};

/// The video format list (1117, 110 pixels); keeps its own records and refills every time.
class CVFormatComboBox : public CControlBase<QComboBox>, public CDefaultEventListener {
 public:
  explicit CVFormatComboBox(QWidget* parent = nullptr, CEventManager* events = nullptr);
  void update() override;
  /// The drop-down is 600 pixels taller than the control.
  void showPopup() override;
  const std::vector<std::wstring>& formatNames() const { return names_; }

 private:
  void choose(int index);

  std::vector<std::wstring> names_;
  int shownIndex_ = -1;
  bool filling_ = false;
};

/// The input channel list (1119, 90 pixels); not tied to the recording state.
class CInputComboBox : public CBufferComboBox, public CDefaultEventListener {
 public:
  explicit CInputComboBox(QWidget* parent = nullptr, CEventManager* events = nullptr);
  void update() override;
};

/// The frame rate list (1121, 40 pixels).
class CFrameRateCombo : public CBufferComboBox, public CDefaultEventListener {
 public:
  explicit CFrameRateCombo(QWidget* parent = nullptr, CEventManager* events = nullptr);
  void update() override;
};

}  // namespace zorvi::server
