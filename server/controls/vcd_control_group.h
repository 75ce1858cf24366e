#pragma once
// One camera property on a tool bar: a caption (text or icon) and the property
// controls of the camera library (slider, edit field, spin, automatic-mode switch,
// one-push button, combo box), bound to one property of the active camera window's
// device and bound again whenever that window or its device changes.
// User-interface thread only.
#include <QIcon>
#include <QWidget>
#include <string>

#include "orbelin/properties.h"
#include "server/camera/event_manager.h"
#include "server/controls/control_model.h"

class QLabel;

namespace Velpane {
class IVelpaneItem;
class IVCDUpdateManager;
}  // namespace Velpane

namespace zorvi::server {

class CVCDControlGroup : public QWidget, public IEventListener {
 public:
  /// Lays out the controls in `rect` (in the tool bar's coordinates); binds nothing.
  /// Listens to event 2 from now on (`manager` null: the program's event manager).
  CVCDControlGroup(const std::wstring& caption, const Orbelin::GUID& item, const QRect& rect,
                   QWidget* parent, int flags, int editWidth, int captionWidth = 55,
                   CEventManager* manager = nullptr);
  ~CVCDControlGroup() override;
  CVCDControlGroup(const CVCDControlGroup&) = delete;
  CVCDControlGroup& operator=(const CVCDControlGroup&) = delete;

  /// With a normal icon the caption shows the icon, else the text.
  void setIcons(const QIcon& normal, const QIcon& disabled);
  void setCaption(const std::wstring& text);
  void setItem(const Orbelin::GUID& item);
  void setElements(const Orbelin::GUID& value, const Orbelin::GUID& autoMode,
                   const Orbelin::GUID& onePush);
  /// Binds again to the active document's device (to nothing without one).
  void rebind();
  /// Binds to these property items (null: nothing) through `updates` (may be null).
  void bindTo(Orbelin::IVCDPropertyItems* items, Velpane::IVCDUpdateManager* updates);

  void onEvent(int id, const EventParam* param) override;

  // For the tool bar and for tests.
  bool isUsable() const { return usable_; }
  bool isListMode() const { return listMode_; }
  const std::wstring& caption() const { return caption_; }
  QLabel* captionText() const { return captionText_; }
  QLabel* captionIcon() const { return captionIcon_; }
  Velpane::IVelpaneItem* slider() const { return slider_; }
  Velpane::IVelpaneItem* edit() const { return edit_; }
  Velpane::IVelpaneItem* spin() const { return spin_; }
  Velpane::IVelpaneItem* autoSwitch() const { return autoSwitch_; }
  Velpane::IVelpaneItem* onePushButton() const { return onePush_; }
  Velpane::IVelpaneItem* combo() const { return combo_; }

 private:
  void updateToolTips();
  void showCaption();

  CEventManager& events_;
  Orbelin::GUID item_;
  Orbelin::GUID valueElement_;
  Orbelin::GUID autoElement_;
  Orbelin::GUID onePushElement_;
  int flags_;
  QIcon normalIcon_;
  QIcon disabledIcon_;
  std::wstring caption_;
  QLabel* captionText_ = nullptr;
  QLabel* captionIcon_ = nullptr;
  Velpane::IVelpaneItem* slider_ = nullptr;
  Velpane::IVelpaneItem* edit_ = nullptr;
  Velpane::IVelpaneItem* spin_ = nullptr;
  Velpane::IVelpaneItem* autoSwitch_ = nullptr;
  Velpane::IVelpaneItem* onePush_ = nullptr;
  Velpane::IVelpaneItem* combo_ = nullptr;
  CDocument* activeDocument_ = nullptr;
  bool usable_ = false;
  bool listMode_ = false;
};

}  // namespace zorvi::server
