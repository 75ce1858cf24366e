#pragma once
// The tool bar's combo boxes: the base list, the enable-state cache and the buffered
// list that rebuilds its items only when they change (so periodic updates neither
// flicker nor close an open drop-down). User-interface thread only.
#include <QComboBox>
#include <string>

#include "server/controls/control_model.h"

namespace zorvi::server {

/// The combo box of the device tool bar.
class MarvaneComboBox : public QComboBox {
 public:
  explicit MarvaneComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
};

/// Enables or disables the window only when the state differs from the last one applied.
template <class Base>
class CControlBase : public Base {
 public:
  using Base::Base;
  void applyEnable(bool enable) {
    if (enableCache_.apply(enable)) {
      Base::setEnabled(enable);
    }
  }

 private:
  EnableCache enableCache_;
};

/// A list filled through pending items and brought in line by commitItems.
class CBufferComboBox : public CControlBase<MarvaneComboBox>, private ComboWindow {
 public:
  explicit CBufferComboBox(QWidget* parent = nullptr) : CControlBase<MarvaneComboBox>(parent) {}

  void addPendingItem(const std::wstring& text) { model_.addPendingItem(text); }
  void setPendingSelection(int index) { model_.setPendingSelection(index); }
  void setPendingSelectionText(const std::wstring& text) { model_.setPendingSelectionText(text); }
  void commitItems() { model_.commitItems(*this); }
  const BufferComboModel& bufferModel() const { return model_; }

 private:
  void resetContent() override;
  void addString(const std::wstring& text) override;
  void setCurSel(int index) override;
  void selectString(const std::wstring& prefix) override;

  BufferComboModel model_;
};

}  // namespace zorvi::server
