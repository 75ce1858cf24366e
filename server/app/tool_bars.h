#pragma once
// The main frame's tool bars with their embedded controls: the zoom box, the device
// lists, the recorder's controls, the sequence switch and file name, and the camera
// property groups. Built once with the frame; the controls live as long as it.
// User-interface thread only.
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "server/app/zorvi_tool_bar.h"

class QAction;
class QCheckBox;
class QMainWindow;
class QMenu;
class QToolButton;

namespace zorvi::server {

class CAviTimeStatic;
class CEventManager;
class CLanguageModule;
class CVCDControlGroup;
class CZoomCombo;
struct PropertyGroupEntry;

/// One embedded control as the table of a tool bar names it.
struct EmbeddedControl {
  int toolBar;
  int id;         ///< control id (the placeholder button's command)
  int width;      ///< pixels; 0 for a label sized to its text
  int toolTipId;  ///< string id of the tool tip; 0 for none
};

class CToolBars {
 public:
  struct Hooks {
    /// A tool bar button for a command (the frame routes and updates it).
    std::function<QAction*(int command, QObject* parent)> makeAction;
    /// The drop-down menu of a menu resource (its first submenu).
    std::function<QMenu*(int menuId, QWidget* parent)> makeMenu;
    /// Called before a drop-down menu opens (the external devices are filled in).
    std::function<void(int button, QMenu* menu)> aboutToShowMenu;
  };

  CToolBars(QMainWindow& frame, const CLanguageModule& language, CAdvancedToolTipCtrl& toolTips,
            Hooks hooks, CEventManager* events = nullptr);

  /// Builds every tool bar in the order 212, 206, 215, 205, 203, 209, 208, 210, 211, 213;
  /// all but the main tool bar start hidden.
  void build();

  CZorviToolBar* bar(int id) const;
  const std::vector<CZorviToolBar*>& bars() const { return order_; }
  CZoomCombo* zoomCombo() const { return zoom_; }
  QCheckBox* sequenceSnap() const { return snap_; }
  /// The control embedded under `id` (nullptr when none).
  QWidget* control(int id) const;
  /// The drop-down menu of a button (nullptr when none).
  QMenu* dropDownMenu(int button) const;

  /// Binds group A to contrast and group B to gain, or the other way round.
  void bindGainContrast(bool swapped);
  CVCDControlGroup* group(int controlId) const;

  /// The table of embedded controls (for the frame and its tests).
  static const std::vector<EmbeddedControl>& embeddedControls();

 private:
  CZorviToolBar* makeBar(int id);
  void fillButtons(CZorviToolBar& bar);
  void addDropDown(CZorviToolBar& bar, int button, int menuId);
  QWidget* embed(CZorviToolBar& bar, int id, QWidget* control);
  QWidget* addLabel(CZorviToolBar& bar, int beforeId, int labelId);
  QWidget* addIcon(CZorviToolBar& bar, int beforeId, int iconStatic, int iconResource);
  void buildMain(CZorviToolBar& bar);
  void buildDevice(CZorviToolBar& bar);
  void buildCapture(CZorviToolBar& bar);
  void buildSequence(CZorviToolBar& bar);
  void buildGroups(CZorviToolBar& bar);
  void registerToolTip(QWidget* control, int toolTipId);

  QMainWindow& frame_;
  const CLanguageModule& language_;
  CAdvancedToolTipCtrl& toolTips_;
  Hooks hooks_;
  CEventManager* events_;
  std::map<int, CZorviToolBar*> bars_;
  std::vector<CZorviToolBar*> order_;
  std::map<int, QWidget*> controls_;
  std::map<int, QMenu*> menus_;
  std::map<int, CVCDControlGroup*> groups_;
  CZoomCombo* zoom_ = nullptr;
  QCheckBox* snap_ = nullptr;
};

}  // namespace zorvi::server
