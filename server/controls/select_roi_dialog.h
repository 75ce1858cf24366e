#pragma once
// The region-of-interest tool window (dialog 121): shows and edits the active camera
// view's selection in image pixels. User-interface thread only.
#include <QAbstractSpinBox>
#include <QDialog>
#include <QPointer>
#include <array>
#include <optional>

#include "orbelin/types.h"
#include "server/camera/event_manager.h"
#include "server/controls/roi_dialog_rules.h"
#include "server/document/marvane_view.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zorvi::server {

class CMarvaneDoc;

/// Control ids of dialog 121.
namespace roi_ids {
inline constexpr int kApply = 1108;
inline constexpr int kCentre = 1109;
inline constexpr int kBack = 1111;
inline constexpr int kClear = 1110;
inline constexpr int kSizeLock = 1080;
/// Edit and spin ids of the six fields, in the order left, top, right, bottom, width,
/// height.
inline constexpr std::array<int, 6> kEdits{1084, 1093, 1095, 1097, 1103, 1105};
inline constexpr std::array<int, 6> kSpins{1098, 1099, 1100, 1101, 1106, 1107};
}  // namespace roi_ids

/// One field of the dialog: an edit line with spin arrows. The arrows step within the
/// range and write the text; typed text is kept as typed (any number may be typed: the
/// dialog's rules decide what it gives), so the range never rewrites what the user typed.
class CRoiSpinField : public QAbstractSpinBox {
 public:
  explicit CRoiSpinField(QWidget* parent = nullptr);
  void setRange(long minimum, long maximum);
  long minimum() const { return minimum_; }
  long maximum() const { return maximum_; }
  /// Writes the number as the field's text.
  void setValue(long value);
  /// The text as a number; none when it is no number.
  std::optional<long> value() const;
  QLineEdit* edit() const { return lineEdit(); }

  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  long minimum_ = 0;
  long maximum_ = 0;
};

/// The dialog holds no rectangle of its own: it shows the view's selection (or the
/// rectangle being dragged) and hands every typed change to the view, 800 ms after the
/// last keystroke in a field. Each field is a CRoiSpinField (object name: the spin id)
/// whose edit line carries the edit id.
class CSelectROIDialog : public QDialog, public IEventListener {
 public:
  explicit CSelectROIDialog(QWidget* parent = nullptr, CEventManager* events = nullptr);
  ~CSelectROIDialog() override;
  CSelectROIDialog(const CSelectROIDialog&) = delete;
  CSelectROIDialog& operator=(const CSelectROIDialog&) = delete;

  void onEvent(int id, const EventParam* param) override;

  CMarvaneDoc* document() const { return document_; }
  CMarvaneView* view() const { return view_; }
  CRoiSpinField* spin(RoiField field) const { return spins_[index(field)]; }
  QLineEdit* edit(RoiField field) const { return spin(field)->edit(); }
  /// Whether the field's apply timer runs.
  bool applyPending(RoiField field) const;

  /// Milliseconds from the last keystroke in a field to its apply (800; tests set
  /// their own).
  static void setApplyDelayMs(int ms);
  static int applyDelayMs();

 protected:
  /// Escape and the close box: selection mode off, then the dialog ends.
  void reject() override;
  /// Enter does nothing (no default button).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static int index(RoiField field) { return static_cast<int>(field) - 1; }
  void followDocument(CMarvaneDoc* doc);
  /// Shows r (left < 0: no selection) and the enable state of every control.
  void updateFields(const Orbelin::RECT& r);
  void updateFromView();
  void setAllEnabled(bool on);
  void fieldEdited(RoiField field);
  void applyField(RoiField field);

  CEventManager* events_;
  CMarvaneDoc* document_ = nullptr;
  QPointer<CMarvaneView> view_;
  // False while the dialog writes its own fields: only typed changes start a timer.
  bool ready_ = false;
  QPushButton* apply_ = nullptr;
  QPushButton* centre_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* clear_ = nullptr;
  QCheckBox* sizeLock_ = nullptr;
  std::array<CRoiSpinField*, 6> spins_{};
  std::array<QTimer*, 6> timers_{};
};

}  // namespace zorvi::server
