#pragma once
// The device settings dialog: the video norm, video format, frame rate and input channel
// lists of the device tool bar, bound to the one document the dialog was opened for. The
// document opens it when live video cannot start. User-interface thread only.
#include <QDialog>

#include "server/controls/device_selectors.h"

class QPushButton;

namespace zorvi::server {

class CMarvaneDoc;

namespace device_dialog_ids {
inline constexpr int kDialog = 110;
inline constexpr int kVideoNorm = 1039;
inline constexpr int kVideoFormat = 1040;
inline constexpr int kFrameRate = 1041;
inline constexpr int kInputChannel = 1042;
}  // namespace device_dialog_ids

class CDeviceDialog : public QDialog, private IEventListener {
 public:
  /// Binds the four lists to `document` (`events` null: the program's event manager).
  /// The lists follow that document only: another window becoming active while the
  /// dialog is open does not move them. When the document's device is lost the dialog
  /// ends as cancelled (its window is about to close).
  explicit CDeviceDialog(CMarvaneDoc& document, QWidget* parent = nullptr,
                         CEventManager* events = nullptr);
  ~CDeviceDialog() override;
  CDeviceDialog(const CDeviceDialog&) = delete;
  CDeviceDialog& operator=(const CDeviceDialog&) = delete;

  CMarvaneDoc& document() const { return document_; }
  CVNormComboBox* normList() const { return norm_; }
  CVFormatComboBox* formatList() const { return format_; }
  CFrameRateCombo* frameRateList() const { return rate_; }
  CInputComboBox* inputList() const { return input_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  /// Fills the lists (event 1) when the dialog opens.
  void showEvent(QShowEvent* event) override;

 private:
  void onEvent(int id, const EventParam* param) override;

  CMarvaneDoc& document_;
  CEventManager& events_;
  CVNormComboBox* norm_ = nullptr;
  CVFormatComboBox* format_ = nullptr;
  CFrameRateCombo* rate_ = nullptr;
  CInputComboBox* input_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

/// Shows the device settings dialog modally for `document` (over its camera window);
/// true when it ended with OK.
bool runDeviceDialog(CMarvaneDoc& document);

/// Makes the documents open the device settings dialog when live video cannot start.
/// The application calls it once at start-up.
void installDeviceDialog();

}  // namespace zorvi::server
