#pragma once
// The tool bar dialog (428): a check list of the seven device tool bars that shows and
// hides them. Modeless; user-interface thread only.
#include <QDialog>

class QListWidget;
class QListWidgetItem;

namespace zorvi::server {

/// What the dialog needs of the main frame.
class IToolBarHost {
 public:
  virtual bool toolBandVisible(int id) const = 0;
  /// Whether the active camera window's device has an external transport.
  virtual bool activeDeviceHasTransport() const = 0;
  virtual void ShowToolBand(int id, bool show, bool refresh, bool byUser) = 0;

 protected:
  virtual ~IToolBarHost() = default;
};

class CToolbarDialog : public QDialog {
 public:
  static constexpr int kDialogId = 428;
  static constexpr int kListId = 1030;
  static constexpr int kCloseId = 1031;

  CToolbarDialog(IToolBarHost& host, QWidget* parent);

  /// Checks each entry whose tool bar is visible; the transport entry is enabled only
  /// while the active device has an external transport.
  void refresh();
  /// Moves the dialog a third of its size up and left of `cursor`, kept on `screen`.
  void placeAt(const QPoint& cursor, const QSize& screen);
  QListWidget* list() const { return list_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void apply();

  IToolBarHost& host_;
  QListWidget* list_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace zorvi::server
