#pragma once
// The camera library's property user interface (Qt Widgets): controls bound to property
// elements, the update manager that keeps them in step with the camera and with each
// other, the modeless property sheet, and the device page (Grabber::showDevicePage).
//
// Threads: everything here is for the user-interface thread only (asserted in debug
// builds). Nothing here is called by a library thread: the controls read the camera on
// the update manager's poll timer, which runs on the user-interface thread.
//
// Controls read and write the camera only through the property interfaces of
// orbelin/properties.h. A control whose element reports the device gone (closed or lost)
// is disabled, drops its interfaces and never calls them again.
#include <string>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/properties.h"

class QFont;
class QRect;
class QWidget;

namespace Velpane {

// ---- Update manager ----------------------------------------------------------------------

/// Keeps every control bound through it in step with the camera: after a control writes,
/// every control of the same property item reads its element again (so that the slider of
/// a tool bar and the one of a property sheet show the same value, and a value under an
/// automatic mode is shown read-only); a poll timer reads all of them again so that values
/// the camera changes by itself (automatic modes, other programs) show up. One manager per
/// camera window. User-interface thread only.
class IVCDUpdateManager {
 public:
  virtual ~IVCDUpdateManager() = default;
  /// Reads every bound control again (after a format change, which may change ranges).
  virtual void refresh() = 0;
  /// Reads again the controls bound to elements of that property item (the program
  /// changed it other than through a control, e.g. switched automatic modes off).
  virtual void itemChanged(const Orbelin::GUID& itemId) = 0;
  /// Unbinds every control bound through this manager (they become disabled and inert
  /// until bound again). Call it before the camera window changes its device.
  virtual void reset() = 0;
  /// Interval of the poll in milliseconds (default 500); 0 stops polling.
  virtual void setPollInterval(int milliseconds) = 0;
  virtual int getPollInterval() const = 0;
};

IVCDUpdateManager* createUpdateManager();
/// Frees the manager; controls bound through it stay bound but are no longer polled.
void deleteUpdateManager(IVCDUpdateManager* manager);

// ---- Controls --------------------------------------------------------------------------------

/// One control bound to one property element. What each control shows of its element:
/// - slider: the range (or list index) value, else the absolute value, else a switch as 0/1;
/// - edit: the absolute value (in its unit), else the range value, else the list text
///   (read-only); typing a value and Return writes it, other text brings the camera's back;
/// - spin: steps the range (or list index) value by its delta, or the absolute value by
///   a hundredth of its range;
/// - switch: a check box over the switch interface (labelled with the element's name);
/// - button: pushes the button interface (labelled with the element's name);
/// - combo: picks one text of the list interface.
/// A control is enabled while its element is available and writable; an element under an
/// automatic mode is read-only, so its value controls are disabled and show the value
/// the camera reports. User-interface thread only.
class IVelpaneItem {
 public:
  virtual ~IVelpaneItem() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  /// The control's widget (a child of the parent given at creation).
  virtual QWidget* getWindow() const = 0;
  virtual void setFont(const QFont& font) = 0;
  /// Binds the control to an element (null: none, the control is disabled and inert),
  /// kept in step through the manager (null: the control reads only when bound and after
  /// its own writes). flags: reserved, pass 0. True when the control can show something of
  /// the element (it has an interface the control uses).
  virtual bool bind(Orbelin::IVCDPropertyElement* element, IVCDUpdateManager* manager,
                    int flags = 0) = 0;
  /// Bound to an element whose device is still there.
  virtual bool isBound() const = 0;
  /// The bound element (empty when none, or after the device was gone).
  virtual Orbelin::smart_com<Orbelin::IVCDPropertyElement> getElement() const = 0;
};

/// Each makes a control as a child of `parent` at `rect` (in the parent's coordinates),
/// visible and bound to nothing. Free it with deleteVelpaneItem.
IVelpaneItem* createVelpaneSlider(QWidget* parent, const QRect& rect);
IVelpaneItem* createVelpaneEdit(QWidget* parent, const QRect& rect);
IVelpaneItem* createVelpaneSpin(QWidget* parent, const QRect& rect);
IVelpaneItem* createVelpaneSwitch(QWidget* parent, const QRect& rect);
IVelpaneItem* createVelpaneButton(QWidget* parent, const QRect& rect);
IVelpaneItem* createVelpaneCombo(QWidget* parent, const QRect& rect);
/// Frees the control and its widget (null is ignored).
void deleteVelpaneItem(IVelpaneItem* item);

// ---- Callbacks the program implements ----------------------------------------------------------

/// The camera window's trigger: the property sheet shows and switches the trigger through
/// it instead of writing the trigger switch itself, so that the program can stop and start
/// live video around the change and ask about automatic modes first. Each call gets its own
/// reference to the trigger switch, released when the call returns (empty when the program
/// calls its controller itself). Called on the user-interface thread.
class ITriggerController {
 public:
  virtual ~ITriggerController() = default;
  /// The current trigger state.
  virtual bool getTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty> trigger) = 0;
  /// Switches the trigger on or off; true when it is in the requested state afterwards.
  virtual bool switchTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty> trigger, bool on) = 0;
};

/// Help for the property sheet: called when the user presses its Help button or F1.
/// `topic` is the name of the page shown ("Image", "Exposure", ...). Called on the
/// user-interface thread.
class IHelpProvider {
 public:
  virtual ~IHelpProvider() = default;
  virtual void showHelp(const std::wstring& topic) = 0;
};

// ---- Modeless property sheet ---------------------------------------------------------------

/// A modeless window with one page per property group of a grabber's device ("Image",
/// "Exposure", "Lens", "Trigger", "Partial Scan", "Other"); each property shows its value
/// controls, its automatic-mode switch and its one-push button. Opaque handle.
class ModelessVCDPropertySheet;

/// Makes the sheet for the grabber's current device (the grabber must outlive the sheet).
/// The sheet is a tool window owned by `parent`; its controls are kept in step through
/// `manager` (may be null). `font` (may be null) is given to the controls. With
/// `startHidden` the sheet is made hidden (the caller shows it with
/// getModelessVCDPropertySheetHWND(sheet)->show()), else it is shown at once. The trigger
/// goes through `trigger` when given; `help` (may be null) is asked for help.
ModelessVCDPropertySheet* createModelessVCDPropertySheet(Orbelin::Grabber& grabber, QWidget* parent,
                                                         IVCDUpdateManager* manager,
                                                         const QFont* font, bool startHidden,
                                                         ITriggerController* trigger,
                                                         IHelpProvider* help);
/// Builds the pages again for the grabber's current device (after a device switch); the
/// sheet keeps its window and position, and is shown when `show` is set. Returns the
/// sheet (the same handle; null when sheet is null).
ModelessVCDPropertySheet* rebuildModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet,
                                                          bool show);
/// The sheet's window (null when sheet is null).
QWidget* getModelessVCDPropertySheetHWND(ModelessVCDPropertySheet* sheet);
/// Moves to the next (direction > 0) or previous (direction < 0) page, wrapping around.
/// False when the sheet has fewer than two pages.
bool tabModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet, int direction);
/// Frees the sheet, its window and its controls (null is ignored).
void deleteModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet);

// ---- Device page --------------------------------------------------------------------------------

/// The device page that Grabber::showDevicePage runs: device, video format, frame rate,
/// video norm and input channel in one modal dialog. Each choice is applied to the grabber
/// at once (so the lists below it follow the chosen device and format); OK keeps them,
/// Cancel restores the device and settings the grabber had. Devices whose unique names are
/// in `excludedUniqueNames` are not offered, except the grabber's own device. Live video
/// should be stopped by the caller.
bool showDevicePage(Orbelin::Grabber& grabber, QWidget* parent,
                    const std::vector<std::wstring>& excludedUniqueNames = {});
/// Installs showDevicePage as the grabber's device page (Grabber::setDevicePage). The
/// update manager and the property sheet install it as well when they are made.
void installDevicePage();

}  // namespace Velpane

// The sheet functions are also reached through the library's namespace.
namespace Orbelin {
using Velpane::createModelessVCDPropertySheet;
using Velpane::deleteModelessVCDPropertySheet;
using Velpane::getModelessVCDPropertySheetHWND;
using Velpane::rebuildModelessVCDPropertySheet;
using Velpane::tabModelessVCDPropertySheet;
}  // namespace Orbelin
