#pragma once
// The device selection dialog: the connected cameras that no window has open;
// OK only with a device; the chosen identity, or an empty one on cancel.
#include <QDialog>
#include <vector>

#include "server/camera/device_manager.h"

class QListWidget;
class QPushButton;

namespace zorvi::server {

class CSelectDeviceDialog : public QDialog {
 public:
  explicit CSelectDeviceDialog(QWidget* parent = nullptr);

  /// Shows the dialog modally; the chosen device, or three empty names.
  DeviceIdentity run();
  const DeviceIdentity& chosen() const { return chosen_; }
  /// Fills the list afresh from the connected free devices.
  void refresh();
  /// Presses OK when it is enabled (as a click or a double click does).
  bool pressOk();

  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return ok_; }
  const std::vector<DeviceIdentity>& records() const { return records_; }

 private:
  void onOk();

  QListWidget* list_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* help_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<DeviceIdentity> records_;
  DeviceIdentity chosen_;
};

}  // namespace zorvi::server
