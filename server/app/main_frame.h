#pragma once
// The image server's multi-document main window: the MDI area with the camera
// windows, the menu bar and tool bars from the language module, the status bar,
// the tray icon, the frame's timers, and the window (a platform window handle)
// through which the data source's messages arrive.
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QPixmap>
#include <string>

#include "platform/window.h"
#include "server/app/configuration.h"
#include "server/app/toolbar_dialog.h"
#include "server/app/zorvi_tool_bar.h"
#include "server/camera/event_manager.h"
#include "server/framework/cmd_target.h"
#include "server/framework/timer_host.h"

class QAction;
class QDialog;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QKeyEvent;
class QMenu;
class QSystemTrayIcon;
class QToolBar;

namespace zorvi::server {

class CMarvaneApp;
class CMarvaneDoc;
class CMarvaneView;
class CChildFrame;
class CHistogramDlg;
class CToolBars;
class CToolDialogs;
struct MenuItem;

/// User-interface thread only; other threads reach it by posting to its window.
class CMainFrame : public QMainWindow,
                   public CCmdTarget,
                   public CTimerHost,
                   public IToolBarHost,
                   private IEventListener {
 public:
  explicit CMainFrame(CMarvaneApp& app);
  ~CMainFrame() override;

  /// Window creation: platform window, status bar, tool bars, menu, timer 1005.
  bool Create();

  platform::Hwnd hwnd() const { return window_.handle(); }
  QMdiArea* mdiArea() const { return mdi_; }

  /// Title and product name of a host mode (1 Tarvel, 2 TWAIN, other).
  void SetHostMode(std::uint32_t mode);
  static QString frameTitleForHostMode(std::uint32_t mode);
  static QString appNameForHostMode(std::uint32_t mode);
  const QString& frameTitle() const { return frameTitle_; }
  /// Where the window configuration lives (created with the window).
  const QString& configurationFolder() const { return configurationFolder_; }

  /// The window procedure of the platform window (messages of the data source,
  /// of the program itself, and commands sent from outside).
  std::intptr_t WindowProc(const platform::Message& message);
  /// Messages accepted only from this process (start-up steps, start handshake).
  static bool IsInternalMessage(std::uint32_t message);

  /// Routes the command: active child frame (view, document), frame, application.
  bool OnCmdMsg(int id, CCmdUI* ui) override;
  /// Executes a command when its update handler leaves it enabled.
  bool OnCommand(int id);
  /// A WM_COMMAND from outside: IDOK / IDCANCEL answer the modal dialog in front,
  /// anything else is OnCommand.
  bool OnCommandMessage(int id);
  /// Refreshes the enabled and checked state of every command item (at idle).
  void UpdateCmdUI();
  void UpdateFrameTitle();

  CChildFrame* activeChildFrame() const;
  CMarvaneDoc* activeDocument() const;
  CMarvaneView* activeView() const;
  /// Every camera child frame, top of the window order first.
  std::vector<CChildFrame*> childFrames() const;

  void OnTimer(std::uint32_t id) override;

  // ---- Tray and menu bar, for the server object ---------------------------
  void addTrayIcon();
  void removeTrayIcon();
  bool trayIconPresent() const { return trayPresent_; }
  /// Moves "Acquire!" and "Cancel!" to the front of the menu bar ("Acquire!" first).
  void moveAcquireCancelToFront();
  /// The command identifiers of the menu bar's top-level items, in order (0 for
  /// a submenu).
  std::vector<int> menuBarCommandOrder() const;
  void showTrayMenu();
  QMenu* trayMenu() const { return trayMenu_; }

  /// Minimises, closes every document without asking, and closes the frame (the
  /// program ends).
  void CloseApplication();

  /// Restores a configuration file: the main window and tool bars as saved, every
  /// camera window closed, then one per saved device in file order with its
  /// placement. Silent: no progress dialog (a wrong root or version is reported all
  /// the same). False when the file was not read (nothing changed then).
  bool LoadConfiguration(const QString& path, bool silent);
  /// Writes the main window, the tool bars and the camera windows (bottom to top)
  /// into a configuration file, replacing the old one only when the write succeeded.
  bool SaveConfiguration(const QString& path);
  /// The configuration file of the last session ("default.iscf").
  QString defaultConfigurationPath() const;
  /// The configuration file dialogs' filter (string 252 with the product name).
  static QString configurationFilter();

  /// The tool bar of an identifier (nullptr when none).
  QToolBar* toolBar(int id) const;
  CToolBars& toolBars() const { return *toolBars_; }
  CAdvancedToolTipCtrl& toolTips() { return toolTips_; }
  /// Shows or hides a tool bar. `refresh` lets an open tool bar dialog follow; `byUser`
  /// marks the user's own choice (hiding the focus tool bar then ends its hint).
  void ShowToolBand(int id, bool show, bool refresh = false, bool byUser = false) override;
  bool toolBandVisible(int id) const override;
  bool activeDeviceHasTransport() const override;
  /// Command 32901: the device tool bars that the active camera's properties call for.
  void ApplyDeviceToolBars();
  /// Shows or hides the device tool bars (206 only with an external transport).
  void ShowDeviceToolBars(bool show);
  /// Message 1125: tool bar 206 is shown exactly while the active device has an
  /// external transport.
  void UpdateTransportToolBar();
  /// The profile value "toolbars": read (missing values hidden) and written.
  void LoadToolBarState();
  void SaveToolBarState() const;
  /// Shows the focus tool bar for a device with focus, unless the user hid it once.
  void ApplyFocusBarHint();

  /// "SwapGainContrast": on, gain sits in tool bar 209 and contrast in 208.
  bool swapGainContrast() const { return swapGainContrast_; }
  void setSwapGainContrast(bool on);

  /// The tool bar dialog: opened at the cursor when closed, closed when open.
  void ToggleToolbarDialog();
  CToolbarDialog* toolbarDialog() const { return toolbarDialog_; }

  /// The histogram window: created and shown when absent (and fed the active view's
  /// image), destroyed when present.
  void ToggleHistogram();
  CHistogramDlg& histogram() const { return *histogram_; }
  /// The show operation of a tool dialog (112 sequence status, 117 recorder status,
  /// 121 region of interest): shown 10 pixels inside the MDI area, the other two hidden
  /// first; a visible one is hidden instead. Returns whether it is visible now.
  bool ShowToolDialog(int dialogId);
  bool ShowSequenceStatus() { return ShowToolDialog(112); }
  CToolDialogs& toolDialogs() const { return *toolDialogs_; }

  /// The names of the devices other programs offer (none unless a module adds some).
  void setExternalDevices(std::vector<std::wstring> names);
  /// Fills the external-device menu (the one holding item 32925) from the list; with no
  /// external devices it keeps its own items.
  void fillExternalDeviceMenu(QMenu* menu) const;
  /// The tool bar context menu (the first submenu of menu 204).
  QMenu* createPopupMenu() override;
  /// The MDI area's background picture (null without one).
  const QPixmap& background() const { return background_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildMenuBar(int menuId);
  void fillMenu(QMenu* menu, const std::vector<MenuItem>& items);
  QAction* makeAction(int id, const QString& text, QObject* parent);
  void buildToolBars();
  QMenu* makeMenu(int menuId, QWidget* parent);
  void popupDropDown(int barId, int button);
  void onEvent(int id, const EventParam* param) override;
  /// The first camera window after none (the camera windows tell): the stored tool
  /// bars and the focus bar hint, once the window has its device.
  void onFirstDeviceWindow();
  void applyFirstDeviceWindow();
  /// The last camera window went away: the tool bar state is kept, the device tool
  /// bars and tool dialogs are hidden.
  void onLastDeviceWindowGone();
  /// Ctrl+Tab and Ctrl+Shift+Tab page through the camera's property sheet while it has
  /// the focus.
  bool routeSheetTab(QKeyEvent& key);
  void setBackground(const QPixmap& picture);
  void onSubWindowActivated(QMdiSubWindow* window);
  void onStartupDone();
  void onStartHandshake();
  /// Message 1076: the active capture view's current image to the histogram.
  void onHistogramFeed();

  CMarvaneApp& app_;
  platform::Window window_;
  QMdiArea* mdi_ = nullptr;
  QLabel* statusPane_ = nullptr;
  CAdvancedToolTipCtrl toolTips_;
  std::unique_ptr<CToolBars> toolBars_;
  std::unique_ptr<CToolDialogs> toolDialogs_;
  QPointer<CToolbarDialog> toolbarDialog_;
  bool swapGainContrast_ = true;
  bool firstWindowPending_ = false;
  std::vector<std::wstring> externalDeviceNames_;
  QPixmap background_;
  std::multimap<int, QPointer<QAction>> actions_;
  int currentMenu_ = 0;
  QString frameTitle_;
  QString configurationFolder_;
  QSystemTrayIcon* tray_ = nullptr;
  bool trayPresent_ = false;
  QMenu* trayMenu_ = nullptr;
  bool closingApplication_ = false;
  QPointer<QMdiSubWindow> lastActive_;
  std::unique_ptr<CHistogramDlg> histogram_;

  // Configuration files (main_frame_config.cpp): the external device elements of the
  // last file loaded. No external device plug-in exists on this platform, so their
  // elements are kept as read and written again on save.
  std::vector<config::ExternalDeviceEntry> externalDevices_;
};

}  // namespace zorvi::server
