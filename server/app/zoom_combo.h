#pragma once
// The zoom box of the main tool bar (32885): the zoom levels of the active camera
// window and "fit to window"; a typed zoom from 10 to 1600 percent is taken, anything
// else puts the window's zoom back. User-interface thread only.
#include "server/camera/event_manager.h"
#include "server/controls/combo_boxes.h"

namespace zorvi::server {

class CMarvaneDoc;

class CZoomCombo : public CBufferComboBox, public CDefaultEventListener {
 public:
  explicit CZoomCombo(QWidget* parent = nullptr, CEventManager* events = nullptr);
  ~CZoomCombo() override;
  CZoomCombo(const CZoomCombo&) = delete;
  CZoomCombo& operator=(const CZoomCombo&) = delete;

  /// Event 4 refreshes like every other event heard.
  void onEvent(int id, const EventParam* param) override;
  void update() override;

  /// The index of the "fit to window" item (after the 22 levels).
  static constexpr int kFitIndex = 22;
  /// Applies the item at `index` to the active window's view.
  void choose(int index);
  /// Applies a typed text: a valid zoom sets it, anything else restores the box.
  /// Returns whether the text was taken.
  bool applyTypedText(const QString& text);

 private:
  CMarvaneDoc* document() const;
  bool applying_ = false;
};

}  // namespace zorvi::server
