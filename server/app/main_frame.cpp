/*
 * Runs the server's main window: it builds menus, tool bars, the MDI area and the tray icon, and
 * passes commands, timers and messages on to the camera windows, the application and the grab
 * server. A command number goes through OnCommand and OnCmdMsg to the active camera window first,
 * then to the handlers registered in the constructor, then to the application; UpdateCmdUI sends
 * the same numbers as questions to refresh the enabled and checked states. Create must follow the
 * constructor, because the message window, the MDI area and the bars are made there. Camera
 * windows reach the frame through hooks and events, and the frame takes both back before it dies.
 * The last activated child and the flag for a first window without a device decide which document
 * the bars follow.
 */
#include "server/app/main_frame.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

#include "server/app/configuration.h"
#include "server/app/frame_rules.h"
#include "server/app/marvane_app.h"
#include "server/app/tool_bars.h"
#include "server/app/tool_dialogs.h"
#include "server/camera/event_manager.h"
#include "server/controls/property_groups.h"
#include "server/controls/select_device_dialog.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"
#include "server/framework/server_message_box.h"
#include "server/histogram/histogram_dlg.h"
#include "server/histogram/histogram_feed.h"
#include "server/recording/sequence_status.h"
#include "server_link/protocol.h"
#include "tinyxml2.h"

namespace zorvi::server {

namespace {

constexpr int kSwapGainContrast = 32836;
constexpr int kApplyDeviceToolBars = 32901;
constexpr int kExternalDevices = 32929;
// Placeholder item that marks the menu into which the external device names go; findMenuHolding
// searches for it.
constexpr int kExternalDeviceMarker = 32925;
constexpr int kRecorderStatus = 32785;
constexpr int kToolbarDialogCommand = 32787;
constexpr int kBackgroundBitmap = 452;
// The background picture is drawn at this size in the middle of the MDI area.
constexpr QSize kBackgroundSize(652, 404);

constexpr const char* kTrayTip = "Zorvi Image Server";
// Largest value of a 32-bit signed int. The start counter stops here, because one more step would
// overflow.
constexpr int kCounterMax = 2147483647;

}  // namespace

// The handlers capture this object and look up its parts when they run. Cascade, tile and their
// update handlers use mdi_ without a null test, so no command may be routed here before Create has
// made the MDI area.
CMainFrame::CMainFrame(CMarvaneApp& app)
    : CTimerHost(this), app_(app), histogram_(std::make_unique<CHistogramDlg>()) {
  setObjectName(QStringLiteral("CMainFrame"));
  // The active camera window's frames reach the histogram while its window is open.
  CMarvaneDoc::setHistogramFeed([](const CImagePtr& image) { offerHistogramImage(image); });
  onCommand(ids::ID_CANCEL, [this] { app_.server().Cancel(); });
  // "Cancel!" is offered while a client waits for the user's decision.
  onUpdate(ids::ID_CANCEL, [this](CCmdUI& ui) {
    // StateIdle and StateSettingsStart leave the item disabled, and OnCommand then refuses the
    // command as well, so Cancel is not reached from the menu in those two states.
    const int state = app_.server().state();
    ui.Enable(state == CGrabServer::StateGrabWaiting ||
              state == CGrabServer::StateSettingsWaiting ||
              state == CGrabServer::StateSettingsLive);
  });
  onCommand(ids::ID_QUIT_SERVER, [this] { app_.server().Quit(); });
  onCommand(ids::ID_VIEW_STATUS_BAR,
            [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
  onUpdate(ids::ID_VIEW_STATUS_BAR, [this](CCmdUI& ui) { ui.SetCheck(statusBar()->isVisible()); });
  onCommand(ids::ID_WINDOW_CASCADE, [this] { mdi_->cascadeSubWindows(); });
  onUpdate(ids::ID_WINDOW_CASCADE,
           [this](CCmdUI& ui) { ui.Enable(!mdi_->subWindowList().empty()); });
  onCommand(ids::ID_WINDOW_TILE, [this] { mdi_->tileSubWindows(); });
  onUpdate(ids::ID_WINDOW_TILE, [this](CCmdUI& ui) { ui.Enable(!mdi_->subWindowList().empty()); });
  // The camera window's histogram command, when its view leaves it to the frame.
  onCommand(ids::ID_HISTOGRAM, [this] { ToggleHistogram(); });
  onUpdate(ids::ID_HISTOGRAM, [this](CCmdUI& ui) { ui.SetCheck(histogram_->exists()); });
  onCommand(ids::ID_FILE_OPEN, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), configurationFolder_, configurationFilter());
    if (!path.isEmpty()) {
      LoadConfiguration(path, /*silent=*/false);
    }
  });
  onCommand(ids::ID_FILE_SAVE, [this] {
    QFileDialog dialog(this, QString(), configurationFolder_, configurationFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog adds this suffix when the typed name has none: "cam" is saved as "cam.marvanef".
    dialog.setDefaultSuffix(QStringLiteral("marvanef"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      SaveConfiguration(dialog.selectedFiles().constFirst());
    }
  });
  onCommand(ids::ID_SEQUENCE_STATUS,
            [this] { ShowToolDialog(frame_rules::kSequenceStatusDialog); });
  onUpdate(ids::ID_SEQUENCE_STATUS, [this](CCmdUI& ui) {
    // The null test is needed during start-up: Create calls buildMenuBar, which ends in
    // UpdateCmdUI and so runs this handler, before it makes toolDialogs_.
    ui.SetCheck(toolDialogs_ != nullptr &&
                toolDialogs_->visible(frame_rules::kSequenceStatusDialog));
  });
  onCommand(kRecorderStatus, [this] { ShowToolDialog(frame_rules::kRecorderStatusDialog); });
  onUpdate(kRecorderStatus, [this](CCmdUI& ui) {
    ui.SetCheck(toolDialogs_ != nullptr &&
                toolDialogs_->visible(frame_rules::kRecorderStatusDialog));
  });
  onCommand(kToolbarDialogCommand, [this] { ToggleToolbarDialog(); });
  onUpdate(kToolbarDialogCommand, [this](CCmdUI& ui) { ui.SetCheck(toolbarDialog_ != nullptr); });
  // The tool bars as commands: the check mark shows the bar, a click is the user's.
  for (int id : frame_rules::kProfileToolBars) {
    onCommand(id, [this, id] { ShowToolBand(id, !toolBandVisible(id), true, true); });
    onUpdate(id, [this, id](CCmdUI& ui) {
      ui.SetCheck(toolBandVisible(id));
      // Disabling the item also blocks the command itself, since OnCommand asks this handler
      // before it executes, so the bar cannot be switched on for a device without an external
      // transport.
      if (id == frame_rules::kTransportToolBar) {
        ui.Enable(activeDeviceHasTransport());
      }
    });
  }
  onCommand(kSwapGainContrast, [this] { setSwapGainContrast(!swapGainContrast_); });
  onUpdate(kSwapGainContrast, [this](CCmdUI& ui) { ui.SetCheck(swapGainContrast_); });
  onCommand(kApplyDeviceToolBars, [this] { ApplyDeviceToolBars(); });
  onUpdate(kApplyDeviceToolBars, [this](CCmdUI& ui) { ui.Enable(activeDocument() != nullptr); });
  // A drop-down button's own command opens its menu too (the camera window may
  // handle it first).
  for (const auto& [barId, button] :
       {std::pair{ids::IDR_TB_MAIN, 32875}, std::pair{ids::IDR_TB_MAIN, 32903},
        std::pair{ids::IDR_TB_MAIN, kExternalDevices}, std::pair{ids::IDR_TB_DEVICE, 32933},
        std::pair{ids::IDR_TB_DEVICE, 32837}}) {
    // The bindings are copied into named captures, because a lambda cannot capture structured
    // bindings directly before C++20.
    onCommand(button, [this, bar = barId, id = button] { popupDropDown(bar, id); });
  }
  // Enabled even without external devices; fillExternalDeviceMenu then leaves the menu as it
  // stands.
  onUpdate(kExternalDevices, [](CCmdUI& ui) { ui.Enable(true); });
  // Read here because buildToolBars hands the value to bindGainContrast. Without a stored entry
  // the default 1 applies, so the swap is on until the user turns it off.
  swapGainContrast_ =
      getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SwapGainContrast"), 1) != 0;
  // Events may arrive from here on, even before Create. onEvent copes with that: activeDocument
  // and toolBar answer null while the MDI area and the tool bars do not exist.
  CEventManager::instance().addListener(ActiveDocumentChanged, this);
  CEventManager::instance().addListener(DocumentChanged, this);
}

// First cuts the ways by which others can call into this object, then takes down its parts. The Qt
// children still left are deleted later by the base class, when the members of this class are
// already gone, so whatever uses those members has to go here.
CMainFrame::~CMainFrame() {
  CEventManager::instance().removeListener(AllEvents, this);
  // The hooks capture this frame. Camera windows destroyed together with the MDI area could
  // otherwise call into members that no longer exist.
  CMarvaneView::setFrameHooks({});
  qApp->removeEventFilter(this);
  // The dialog holds a reference to the frame, so it is deleted while the frame is still whole.
  // Deleting null does nothing, so a dialog that was never opened needs no test.
  delete toolbarDialog_.data();
  toolDialogs_.reset();
  CMarvaneDoc::setHistogramFeed({});
  histogram_->DestroyWindow();
  KillTimer(ids::TIMER_TICK);
  removeTrayIcon();
  window_.destroy();
}

// Makes the parts in the order in which they need each other. It fails only when the message
// window cannot be created; a missing configuration folder is reported and leaves
// configurationFolder_ empty, which makes the automatic loading and saving of the session skip
// their work.
bool CMainFrame::Create() {
  window_ = platform::Window::create(
      [this](const platform::Message& message) { return WindowProc(message); });
  if (!window_.valid()) {
    return false;
  }
  // No maximise box on the main window.
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("MDIClient"));
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  connect(mdi_, &QMdiArea::subWindowActivated, this,
          [this](QMdiSubWindow* window) { onSubWindowActivated(window); });

  statusPane_ = new QLabel(loadString(ids::IDS_IDLE_MESSAGE), this);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->addWidget(statusPane_, 1);

  // Built before the menu bar: buildMenuBar ends in UpdateCmdUI, which then gives the tool bar
  // buttons their first enabled and checked states too.
  buildToolBars();
  buildMenuBar(ids::IDR_MAINFRAME);
  // The callback looks up the active document anew at each call, so the dialogs need not store a
  // document that may be closed meanwhile.
  toolDialogs_ = std::make_unique<CToolDialogs>(this, mdi_, [this] { return activeDocument(); });
  // The camera windows show and hide the tool dialogs and the device tool bars.
  ViewFrameHooks hooks;
  hooks.showToolDialog = [this](int dialogId, bool show) {
    if (toolDialogs_ != nullptr) {
      toolDialogs_->setVisible(dialogId, show);
    }
  };
  hooks.toolDialogVisible = [this](int dialogId) {
    return toolDialogs_ != nullptr && toolDialogs_->visible(dialogId);
  };
  // The first camera window after none brings the user's tool bars back; when the
  // last one has gone their state is kept and the device tool bars go.
  hooks.showDeviceToolBars = [this](bool show) {
    if (show) {
      onFirstDeviceWindow();
    } else {
      onLastDeviceWindowGone();
    }
  };
  CMarvaneView::setFrameHooks(std::move(hooks));
  mdi_->viewport()->installEventFilter(this);
  // Needed for Ctrl+Tab, whose key event goes to whichever widget has the focus. An application
  // filter sees the events of the whole user interface, so eventFilter tests the event type before
  // doing anything else.
  qApp->installEventFilter(this);

  const QIcon icon = app_.language().icon(ids::IDI_TRAY);
  if (!icon.isNull()) {
    setWindowIcon(icon);
  }
  resize(1024, 720);
  // The configuration folder: "Zorvi Image Server" in the user's configuration
  // folder, created when missing; one message when that fails.
  const config::FolderResult folder = config::ensureConfigurationFolder();
  if (folder.path.empty()) {
    showMessageBox(folder.error, frameTitle_.toStdString(), platform::MbOk);
  } else {
    // Stored with a closing slash. An empty string keeps the meaning "no folder", which
    // onStartupDone and CloseApplication test.
    configurationFolder_ = QString::fromStdString(folder.path.string()) + QLatin1Char('/');
  }
  // One tick a second; OnTimer hands it to the open documents and then fires StatusTick. The timer
  // runs until the destructor kills it.
  SetTimer(ids::TIMER_TICK, 1000);
  return true;
}

// Modes other than the two named get the plain title. appNameForHostMode makes the same
// distinction, so a new mode needs a case in both.
QString CMainFrame::frameTitleForHostMode(std::uint32_t mode) {
  switch (mode) {
    case link::HostTarvel:
      return QStringLiteral("Zorvi Tarvel - Image Server");
    case link::HostTwain:
      return QStringLiteral("Zorvi TWAIN 2.2") + QStringLiteral(" - Image Server");
    default:
      return QStringLiteral("Image Server");
  }
}

QString CMainFrame::appNameForHostMode(std::uint32_t mode) {
  switch (mode) {
    case link::HostTarvel:
      return QStringLiteral("Zorvi Tarvel");
    case link::HostTwain:
      return QStringLiteral("Zorvi TWAIN 2.2");
    default:
      return QStringLiteral("Image Server");
  }
}

// Works before Create too, because setBackground and activeChildFrame test for a missing MDI area.
// Called that early, it also gives the folder message in Create its caption, which is taken from
// frameTitle_.
void CMainFrame::SetHostMode(std::uint32_t mode) {
  app_.setHostMode(mode);
  app_.setAppName(appNameForHostMode(mode));
  frameTitle_ = frameTitleForHostMode(mode);
  // Only the Tarvel host shows its picture behind the camera windows.
  QPixmap picture;
  // For other modes the picture stays null, and eventFilter then leaves the painting of the
  // workspace to Qt.
  if (mode == link::HostTarvel) {
    const QIcon icon = app_.language().icon(kBackgroundBitmap);
    const QList<QSize> sizes = icon.availableSizes();
    if (!sizes.isEmpty()) {
      // Scaled to exactly kBackgroundSize, even at the cost of the aspect ratio, because
      // eventFilter centres a rectangle of that fixed size and does not ask the picture for its
      // own.
      picture = icon.pixmap(sizes.first())
                    .scaled(kBackgroundSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  setBackground(picture);
  UpdateFrameTitle();
}

void CMainFrame::setBackground(const QPixmap& picture) {
  background_ = picture;
  if (mdi_ != nullptr) {
    mdi_->viewport()->update();
  }
}

void CMainFrame::UpdateFrameTitle() {
  QString title = frameTitle_;
  // A maximised camera window adds its own title to the caption (" - [title]"),
  // so the frame names the document only for a camera window in its normal size.
  CChildFrame* child = activeChildFrame();
  const bool maximised = child != nullptr && child->isMaximized();
  if (CMarvaneDoc* doc = activeDocument();
      !maximised && doc != nullptr && !doc->GetTitle().isEmpty()) {
    title += QStringLiteral(" - ") + doc->GetTitle();
  }
  const QString shown = windowTitle();
  // Keeps the part that a maximised child added. With the title "Image Server" and the caption
  // "Image Server - [Cam 1]" the caption starts with "Image Server - [", so it is left alone;
  // setting the title again would drop the camera's name until the child adds it once more.
  if (shown != title && !(maximised && shown.startsWith(title + QStringLiteral(" - [")))) {
    setWindowTitle(title);
  }
}

// ---- Menus, tool bars and commands -------------------------------------------

QAction* CMainFrame::makeAction(int id, const QString& text, QObject* parent) {
  auto* action = new QAction(text, parent);
  // The number is read back from the action by findMenuHolding, menuBarCommandOrder and
  // moveAcquireCancelToFront, so an action without it is not found by them.
  action->setData(id);
  const QString prompt = app_.language().commandPrompt(id);
  if (!prompt.isEmpty()) {
    action->setStatusTip(prompt);
  }
  // Menu texts carry the shortcut after a tab. "Open\tCtrl+O" has its tab at 4, so the text
  // becomes "Open" and the shortcut "Ctrl+O"; a text without a tab stays as it is.
  const qsizetype tab = text.indexOf('\t');
  if (tab >= 0) {
    action->setText(text.left(tab));
    action->setShortcut(QKeySequence(text.mid(tab + 1)));
  }
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  // One command can have several actions, for example a menu item and a button, so entries are
  // added and not replaced. The guarded pointer turns null when a menu is deleted with its
  // actions, and UpdateCmdUI drops such entries.
  actions_.emplace(id, QPointer<QAction>(action));
  return action;
}

// Builds nested menus by calling itself for items that have items of their own. The actions belong
// to the menu that shows them and are deleted with it.
void CMainFrame::fillMenu(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
    } else if (!item.items.empty()) {
      QMenu* sub = menu->addMenu(item.text);
      fillMenu(sub, item.items);
    } else {
      menu->addAction(makeAction(item.id, item.text, menu));
    }
  }
  // Submenus are connected as well, through the recursion, so the states are refreshed right
  // before each level opens and need not be kept current in between.
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCmdUI(); });
}

// Returns at once when this menu is already shown, so onSubWindowActivated can call it on each
// activation. When the resource does not exist the present bar stays untouched, since the test
// comes before anything is cleared.
void CMainFrame::buildMenuBar(int menuId) {
  if (currentMenu_ == menuId) {
    return;
  }
  const std::vector<MenuItem>* items = app_.language().menu(menuId);
  if (items == nullptr) {
    return;
  }
  currentMenu_ = menuId;
  QMenuBar* bar = menuBar();
  // Listed before clear(), which takes the actions off the bar without deleting them; afterwards
  // there would be no way to find them.
  const QList<QAction*> old = bar->actions();
  bar->clear();
  for (QAction* action : old) {
    if (QMenu* menu = action->menu()) {
      // Deleted later and not at once, because a command chosen from this very menu can change the
      // active window and lead here while the menu is still at work. Until then its actions remain
      // in actions_ and are simply updated once more.
      menu->deleteLater();
    } else if (action->parent() == bar) {
      action->deleteLater();
    }
  }
  for (const MenuItem& item : *items) {
    if (item.separator) {
      bar->addSeparator();
    } else if (!item.items.empty()) {
      QMenu* menu = bar->addMenu(item.text);
      fillMenu(menu, item.items);
    } else {
      bar->addAction(makeAction(item.id, item.text, bar));
    }
  }
  UpdateCmdUI();
}

// Returns null when the resource is missing or holds no submenu, so callers must test the result.
// The menu belongs to the parent; each call builds a new one.
QMenu* CMainFrame::makeMenu(int menuId, QWidget* parent) {
  const std::vector<MenuItem>* items = app_.language().menu(menuId);
  if (items == nullptr) {
    return nullptr;
  }
  // A drop-down or context menu is the first submenu of its resource.
  for (const MenuItem& item : *items) {
    if (!item.items.empty()) {
      auto* menu = new QMenu(item.text, parent);
      menu->setObjectName(QStringLiteral("Menu%1").arg(menuId));
      fillMenu(menu, item.items);
      return menu;
    }
  }
  return nullptr;
}

void CMainFrame::buildToolBars() {
  CToolBars::Hooks hooks;
  hooks.makeAction = [this](int command, QObject* parent) {
    QAction* action = makeAction(command, app_.language().commandName(command), parent);
    action->setToolTip(app_.language().commandName(command));
    return action;
  };
  hooks.makeMenu = [this](int menuId, QWidget* parent) { return makeMenu(menuId, parent); };
  hooks.aboutToShowMenu = [this](int button, QMenu* menu) {
    // Filled at each opening, so names set by setExternalDevices since the last time show up
    // without a rebuild of the tool bar.
    if (button == kExternalDevices) {
      fillExternalDeviceMenu(menu);
    }
    UpdateCmdUI();
  };
  toolBars_ = std::make_unique<CToolBars>(*this, app_.language(), toolTips_, std::move(hooks));
  toolBars_->build();
  toolBars_->bindGainContrast(swapGainContrast_);
}

QToolBar* CMainFrame::toolBar(int id) const {
  return toolBars_ != nullptr ? toolBars_->bar(id) : nullptr;
}

bool CMainFrame::toolBandVisible(int id) const {
  const QToolBar* bar = toolBar(id);
  // isHidden asks for the bar's own setting. isVisible would also be false while the main window
  // itself is hidden, and SaveToolBarState would then store shown bars as off.
  return bar != nullptr && !bar->isHidden();
}

// Common path for showing and hiding a bar, whether started by the user, a stored state or the
// device. An unknown number, or a call before the tool bars exist, does nothing.
void CMainFrame::ShowToolBand(int id, bool show, bool refresh, bool byUser) {
  QToolBar* bar = toolBar(id);
  if (bar == nullptr) {
    return;
  }
  bar->setVisible(show);
  // frame_rules decides from the bar, the direction and whether the user did it. The stored 1 is
  // read back by ApplyFocusBarHint, so changes made by the program must pass byUser as false or
  // they would count as the user's choice.
  if (frame_rules::storesFocusHintSuppression(id, show, byUser)) {
    writeProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SuppressFocusBarHint"), 1);
  }
  if (refresh && toolbarDialog_ != nullptr) {
    toolbarDialog_->refresh();
  }
  if (mdi_ != nullptr) {
    // The picture is centred in the viewport, whose size changes with the bars, so the whole area
    // is painted again.
    mdi_->viewport()->update();
  }
}

bool CMainFrame::activeDeviceHasTransport() const {
  const CMarvaneDoc* doc = activeDocument();
  return doc != nullptr && doc->isDevValid() && doc->grabber().hasExternalTransport();
}

void CMainFrame::ShowDeviceToolBars(bool show) {
  for (int id : frame_rules::kDeviceToolBars) {
    ShowToolBand(id, show, true, false);
  }
  // The transport bar needs both conditions: with show true and a device without external
  // transport it is still hidden, and with show false it is hidden in any case.
  ShowToolBand(frame_rules::kTransportToolBar, show && activeDeviceHasTransport(), true, false);
}

void CMainFrame::UpdateTransportToolBar() {
  ShowToolBand(frame_rules::kTransportToolBar, activeDeviceHasTransport(), true, false);
}

// Restores the bars from the text that SaveToolBarState wrote, or from the default text when there
// is none. Value i belongs to kProfileToolBars[i], so changing the order of that table changes the
// meaning of texts already stored.
void CMainFrame::LoadToolBarState() {
  const QString text = getProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"),
                                        QString::fromLatin1(frame_rules::kDefaultToolBarState));
  const std::array<int, 9> values = frame_rules::parseToolBarState(text.toStdString());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int id = frame_rules::kProfileToolBars[i];
    // The transport bar follows the device, whatever was stored.
    const bool show =
        id == frame_rules::kTransportToolBar ? activeDeviceHasTransport() : values[i] != 0;
    ShowToolBand(id, show, true, false);
  }
}

void CMainFrame::SaveToolBarState() const {
  // Nine flags, matching the nine values that LoadToolBarState parses; the size here, the size
  // there and the table have to change together.
  std::array<bool, 9> visible{};
  for (std::size_t i = 0; i < visible.size(); ++i) {
    visible[i] = toolBandVisible(frame_rules::kProfileToolBars[i]);
  }
  writeProfileString(QStringLiteral("lastused"), QStringLiteral("toolbars"),
                     QString::fromStdString(frame_rules::formatToolBarState(visible)));
}

// Shows the focus bar for a camera with a focus item unless the suppression was stored. It has to
// run after LoadToolBarState, which would otherwise hide the bar again when it was stored as off.
void CMainFrame::ApplyFocusBarHint() {
  const CMarvaneDoc* doc = activeDocument();
  const bool hasFocus = doc != nullptr && doc->isDevValid() && doc->grabber().hasFocusItem();
  const int suppressed =
      getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SuppressFocusBarHint"), 0);
  if (frame_rules::focusBarHintApplies(hasFocus, suppressed)) {
    ShowToolBand(frame_rules::kFocusToolBar, true, true, false);
  }
}

// Chooses the device bars by the properties the camera really offers. Without a valid device, or
// when the property list is null, p keeps its defaults and the rules are applied to those, so bars
// can be hidden as well as shown.
void CMainFrame::ApplyDeviceToolBars() {
  frame_rules::PropertyPresence p;
  bool transport = false;
  CMarvaneDoc* doc = activeDocument();
  if (doc != nullptr && doc->isDevValid()) {
    transport = doc->grabber().hasExternalTransport();
    if (Orbelin::tVCDPropertyItemsPtr items = doc->grabber().getAvailableVCDProperties()) {
      const auto has = [&items](const Orbelin::GUID& id) {
        return static_cast<bool>(items->findItem(id));
      };
      p.brightness = has(Orbelin::VCDID_Brightness);
      p.contrast = has(Orbelin::VCDID_Contrast);
      p.exposure = has(Orbelin::VCDID_Exposure);
      p.gain = has(Orbelin::VCDID_Gain);
      p.gamma = has(Orbelin::VCDID_Gamma);
      p.sharpness = has(Orbelin::VCDID_Sharpness);
      p.whiteBalance = has(Orbelin::VCDID_WhiteBalance);
      p.hue = has(Orbelin::VCDID_Hue);
      p.saturation = has(Orbelin::VCDID_Saturation);
      p.colorEnable = has(Orbelin::VCDID_ColorEnable);
      p.backlight = has(Orbelin::VCDID_BacklightCompensation);
      p.zoom = has(Orbelin::VCDID_Zoom);
      p.focus = has(Orbelin::VCDID_Focus);
      p.iris = has(Orbelin::VCDID_Iris);
    }
  }
  for (const frame_rules::ToolBarChoice& choice :
       frame_rules::deviceToolBars(p, swapGainContrast_, transport)) {
    ShowToolBand(choice.id, choice.show, true, false);
  }
}

// Stores the choice at once and binds the controls anew. Which bars are shown does not change
// here; ApplyDeviceToolBars takes the new value into account the next time it runs.
void CMainFrame::setSwapGainContrast(bool on) {
  swapGainContrast_ = on;
  writeProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SwapGainContrast"), on ? 1 : 0);
  if (toolBars_ != nullptr) {
    toolBars_->bindGainContrast(on);
  }
}

// The pointer, and not the visibility, tells whether the dialog is open. The check mark of the
// command and the refresh in ShowToolBand rely on the same pointer.
void CMainFrame::ToggleToolbarDialog() {
  if (toolbarDialog_ != nullptr) {
    toolbarDialog_->close();
    return;
  }
  toolbarDialog_ = new CToolbarDialog(*this, this);
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  // Opens near the mouse. The 1024 x 768 size stands in when neither the window nor the program
  // has a screen to report.
  toolbarDialog_->placeAt(QCursor::pos(), screen != nullptr ? screen->size() : QSize(1024, 768));
  toolbarDialog_->show();
}

void CMainFrame::ToggleHistogram() {
  if (histogram_->exists()) {
    histogram_->DestroyWindow();
    return;
  }
  if (histogram_->Create(this)) {
    // Hands over the current image at once, so the new window does not stay empty until the next
    // frame arrives.
    onHistogramFeed();
  }
}

bool CMainFrame::ShowToolDialog(int dialogId) {
  return toolDialogs_ != nullptr && toolDialogs_->toggle(dialogId);
}

// Each lookup depends on the one before, so a missing bar, menu or button ends in no menu at all.
// popup() returns immediately; the chosen item arrives later through its action.
void CMainFrame::popupDropDown(int barId, int button) {
  CZorviToolBar* bar = toolBars_ != nullptr ? toolBars_->bar(barId) : nullptr;
  QMenu* menu = toolBars_ != nullptr ? toolBars_->dropDownMenu(button) : nullptr;
  QAction* action = bar != nullptr ? bar->button(button) : nullptr;
  QWidget* widget = action != nullptr ? bar->widgetForAction(action) : nullptr;
  if (menu != nullptr && widget != nullptr) {
    // Below the button, at its bottom-left corner.
    menu->popup(widget->mapToGlobal(QPoint(0, widget->height())));
  }
}

void CMainFrame::setExternalDevices(std::vector<std::wstring> names) {
  externalDeviceNames_ = std::move(names);
}

namespace {
/// The menu below `menu` (itself included) that holds the command `id`.
QMenu* findMenuHolding(QMenu* menu, int id) {
  // Searches depth first and returns the innermost menu that holds the item, not the item itself.
  // The number of a submenu's own entry is not compared, since such an entry is searched and not
  // matched.
  for (QAction* action : menu->actions()) {
    if (QMenu* sub = action->menu()) {
      if (QMenu* found = findMenuHolding(sub, id)) {
        return found;
      }
    } else if (!action->isSeparator() && action->data().toInt() == id) {
      return menu;
    }
  }
  return nullptr;
}
}  // namespace

void CMainFrame::fillExternalDeviceMenu(QMenu* menu) const {
  // With no names the menu is left alone, so the texts of its resource stay visible.
  if (menu == nullptr || externalDeviceNames_.empty()) {
    return;
  }
  // The menu holding item 32925; once filled it is known by its mark.
  QMenu* target = menu->property("externalDevices").toBool()
                      ? menu
                      : findMenuHolding(menu, kExternalDeviceMarker);
  if (target == nullptr) {
    return;
  }
  target->setProperty("externalDevices", true);
  target->clear();
  for (const frame_rules::MenuEntry& entry :
       frame_rules::externalDeviceMenu(externalDeviceNames_)) {
    QAction* action = target->addAction(QString::fromStdWString(entry.text));
    // These entries bypass makeAction and are not in actions_, so UpdateCmdUI does not enable or
    // disable them. OnCommand still checks on the click whether a handler exists and allows the
    // command.
    action->setData(entry.id);
    connect(action, &QAction::triggered, this,
            [this, id = entry.id] { const_cast<CMainFrame*>(this)->OnCommand(id); });
  }
}

// QMainWindow calls this for a right click on a tool bar and takes over the menu, which is why a
// new one is built each time. Its actions leave actions_ at the first UpdateCmdUI after the menu
// is gone.
QMenu* CMainFrame::createPopupMenu() {
  QMenu* menu = makeMenu(ids::IDR_TOOLBAR_MENU, this);
  UpdateCmdUI();
  return menu;
}

// Gives the histogram window the active document's current image. A closed window, no active view
// or no image yet are normal cases and end quietly.
void CMainFrame::onHistogramFeed() {
  if (!histogram_->exists()) {
    return;
  }
  CMarvaneView* view = activeView();
  CMarvaneDoc* doc = view != nullptr ? view->document() : nullptr;
  if (doc == nullptr) {
    return;
  }
  if (CImagePtr image = doc->getCurrentImage()) {
    histogram_->setImage(image);
  }
}

// The first receiver that handles the command ends the search, so a camera window can take over a
// command of the frame, such as the histogram. With ui set the call only asks for the state; with
// null it executes.
bool CMainFrame::OnCmdMsg(int id, CCmdUI* ui) {
  if (CChildFrame* child = activeChildFrame(); child != nullptr && child->RouteCmdMsg(id, ui)) {
    return true;
  }
  if (CCmdTarget::OnCmdMsg(id, ui)) {
    return true;
  }
  return app_.OnCmdMsg(id, ui);
}

// Asks before it acts. For "Cancel!" in StateIdle the first pass sets enabled to false, so the
// second pass that would call Cancel never happens. Commands sent by message pass through here too
// and meet the same check.
bool CMainFrame::OnCommand(int id) {
  CCmdUI ui;
  ui.id = id;
  if (!OnCmdMsg(id, &ui) || !ui.enabled) {
    return false;  // no handler, or disabled: not executed
  }
  return OnCmdMsg(id, nullptr);
}

void CMainFrame::UpdateCmdUI() {
  // Items of menus that were rebuilt are gone: forget them.
  for (auto it = actions_.begin(); it != actions_.end();) {
    // Has to come before the loop below, which uses the pointers without a test.
    it = it->second.isNull() ? actions_.erase(it) : std::next(it);
  }
  for (auto& [id, action] : actions_) {
    CCmdUI ui;
    ui.id = id;
    const bool handled = OnCmdMsg(id, &ui);
    // A command that nobody handles is greyed as well, not just one whose handler disables it.
    const bool enabled = handled && ui.enabled;
    if (action->isEnabled() != enabled) {
      action->setEnabled(enabled);
    }
    // An empty value means the handler said nothing about a check mark, so plain commands do not
    // become checkable. setChecked does not emit triggered, so updating the mark cannot execute
    // the command.
    if (ui.checked.has_value()) {
      if (!action->isCheckable()) {
        action->setCheckable(true);
      }
      if (action->isChecked() != *ui.checked) {
        action->setChecked(*ui.checked);
      }
    }
    if (ui.text.has_value() && action->text() != *ui.text) {
      action->setText(*ui.text);
    }
  }
  // The de-Bayer drop-down buttons name the active camera's pattern and mode.
  CMarvaneView* view = activeView();
  for (int id : {ids::ID_DEBAYER_PATTERN_MENU, ids::ID_DEBAYER_MODE_MENU}) {
    QString tip = view != nullptr ? view->toolTipText(id) : QString();
    if (tip.isEmpty()) {
      tip = app_.language().commandName(id);
    }
    // The same command may sit in several places, so each action registered under the number gets
    // the tip. The pointers are valid, as the dead entries were removed above.
    for (auto [it, end] = actions_.equal_range(id); it != end; ++it) {
      if (it->second->toolTip() != tip) {
        it->second->setToolTip(tip);
      }
    }
  }
}

// Gives the bar's order from left to right, with 0 for a submenu: a bar of File, "Acquire!" and
// "Cancel!" yields 0, ID_ACQUIRE, ID_CANCEL. A separator has no number and yields 0 too.
std::vector<int> CMainFrame::menuBarCommandOrder() const {
  std::vector<int> order;
  for (QAction* action : menuBar()->actions()) {
    order.push_back(action->menu() != nullptr ? 0 : action->data().toInt());
  }
  return order;
}

void CMainFrame::moveAcquireCancelToFront() {
  QMenuBar* bar = menuBar();
  auto find = [bar](int id) -> QAction* {
    for (QAction* action : bar->actions()) {
      if (action->menu() == nullptr && action->data().toInt() == id) {
        return action;
      }
    }
    return nullptr;
  };
  // Both are looked up before either is removed. From File, View, "Cancel!", "Acquire!" the
  // removals leave File, View; the insertions then give "Cancel!", File, View and finally
  // "Acquire!", "Cancel!", File, View.
  QAction* acquire = find(ids::ID_ACQUIRE);
  QAction* cancel = find(ids::ID_CANCEL);
  if (acquire != nullptr) {
    bar->removeAction(acquire);
  }
  if (cancel != nullptr) {
    bar->removeAction(cancel);
  }
  // Inserted at the front: "Cancel!" first, then "Acquire!" before it. Each comes
  // back only when it was found, "Cancel!" only together with "Acquire!".
  if (cancel != nullptr && acquire != nullptr) {
    // Read again for each insertion because the first entry has changed. On an empty bar the null
    // position makes insertAction append.
    const QList<QAction*> now = bar->actions();
    bar->insertAction(now.isEmpty() ? nullptr : now.first(), cancel);
  }
  if (acquire != nullptr) {
    const QList<QAction*> now = bar->actions();
    bar->insertAction(now.isEmpty() ? nullptr : now.first(), acquire);
  }
  bar->update();
}

// ---- Children ---------------------------------------------------------------

CChildFrame* CMainFrame::activeChildFrame() const {
  if (mdi_ == nullptr) {
    return nullptr;
  }
  QMdiSubWindow* active = mdi_->activeSubWindow();
  if (active == nullptr) {
    // Without window activation (minimised or offscreen) the last active child
    // still counts, as long as it exists.
    active = lastActive_.data();
    // The window may still exist without belonging to the MDI area any more, so being alive is not
    // enough. Failing that, the last entry of the activation history is taken, which is the one
    // activated most recently.
    if (active == nullptr || !mdi_->subWindowList().contains(active)) {
      const QList<QMdiSubWindow*> list = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
      active = list.isEmpty() ? nullptr : list.last();
    }
  }
  return dynamic_cast<CChildFrame*>(active);
}

CMarvaneDoc* CMainFrame::activeDocument() const {
  CChildFrame* child = activeChildFrame();
  return child != nullptr ? dynamic_cast<CMarvaneDoc*>(child->GetActiveDocument()) : nullptr;
}

CMarvaneView* CMainFrame::activeView() const {
  CChildFrame* child = activeChildFrame();
  return child != nullptr ? dynamic_cast<CMarvaneView*>(child->GetActiveView()) : nullptr;
}

std::vector<CChildFrame*> CMainFrame::childFrames() const {
  std::vector<CChildFrame*> frames;
  if (mdi_ == nullptr) {
    return frames;
  }
  QList<QMdiSubWindow*> list = mdi_->subWindowList(QMdiArea::StackingOrder);
  std::reverse(list.begin(), list.end());  // top first
  for (QMdiSubWindow* w : list) {
    if (auto* child = dynamic_cast<CChildFrame*>(w)) {
      frames.push_back(child);
    }
  }
  return frames;
}

// A null window can mean that the last camera window closed, or merely that none is active at the
// moment. In the second case lastActive_ is still in the area, so the camera menu stays and the
// bar is not rebuilt back and forth.
void CMainFrame::onSubWindowActivated(QMdiSubWindow* window) {
  if (window != nullptr) {
    lastActive_ = window;
  }
  const bool haveChild =
      window != nullptr || (lastActive_ && mdi_->subWindowList().contains(lastActive_.data()));
  buildMenuBar(haveChild ? ids::IDR_CAMERATYPE : ids::IDR_MAINFRAME);
  UpdateFrameTitle();
}

void CMainFrame::onEvent(int id, const EventParam* param) {
  // A new window gets its device after it became active.
  if (firstWindowPending_) {
    applyFirstDeviceWindow();
  }
  // The transport bar follows the window the event names: the MDI area may not report
  // it as active yet.
  const CMarvaneDoc* doc = nullptr;
  if (id == ActiveDocumentChanged && param != nullptr) {
    doc = dynamic_cast<const CMarvaneDoc*>(param->document);
  } else if (id == DocumentChanged) {
    // DocumentChanged is answered from the active document, so a change in a background window
    // cannot switch the transport bar to the wrong camera. When no document is found the bar stays
    // as it was.
    doc = activeDocument();
  }
  if (doc != nullptr) {
    if (QToolBar* transport = toolBar(frame_rules::kTransportToolBar)) {
      transport->setEnabled(doc->isDevValid() && doc->grabber().hasExternalTransport());
    }
  }
}

// The flag stays set until the window has a valid device. applyFirstDeviceWindow is tried here and
// then again from onEvent at each event, so the stored bars appear as soon as the device does.
void CMainFrame::onFirstDeviceWindow() {
  firstWindowPending_ = true;
  applyFirstDeviceWindow();
}

void CMainFrame::applyFirstDeviceWindow() {
  const CMarvaneDoc* doc = activeDocument();
  if (doc == nullptr || !doc->isDevValid()) {
    return;  // again when the window has its device
  }
  firstWindowPending_ = false;
  LoadToolBarState();
  // After the stored state, so that the hint can show a focus bar which the stored state has just
  // hidden.
  ApplyFocusBarHint();
  if (QToolBar* transport = toolBar(frame_rules::kTransportToolBar)) {
    transport->setEnabled(activeDeviceHasTransport());
  }
}

void CMainFrame::onLastDeviceWindowGone() {
  // A window that never had its device restored nothing, so it keeps nothing either.
  if (!firstWindowPending_) {
    // Must come before ShowDeviceToolBars(false), or the hidden bars would be stored and missing
    // in the next session.
    SaveToolBarState();
  }
  firstWindowPending_ = false;
  ShowDeviceToolBars(false);
  if (toolDialogs_ != nullptr) {
    toolDialogs_->hideAll();
  }
}

// Takes Ctrl+Tab for the pages of the property sheet while the focus is in it; otherwise the key
// keeps its usual use of switching MDI windows. Returning true makes eventFilter swallow the key,
// so a sheet with fewer than two pages returns false.
bool CMainFrame::routeSheetTab(QKeyEvent& key) {
  const bool ctrl = (key.modifiers() & Qt::ControlModifier) != 0;
  if (!ctrl || (key.key() != Qt::Key_Tab && key.key() != Qt::Key_Backtab)) {
    return false;
  }
  const CMarvaneView* view = activeView();
  QWidget* sheet = view != nullptr ? view->propertySheetWindow() : nullptr;
  QWidget* focus = QApplication::focusWidget();
  if (sheet == nullptr || !sheet->isVisible() || focus == nullptr ||
      (focus != sheet && !sheet->isAncestorOf(focus))) {
    return false;
  }
  auto* pages = sheet->findChild<QTabWidget*>();
  if (pages == nullptr || pages->count() < 2) {
    return false;
  }
  // Shift+Tab usually arrives as Backtab, but it may also come as Tab with Shift held, so both
  // forms count as backwards.
  const bool back = key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier) != 0;
  const int n = pages->count();
  // Adding n - 1 steps back without a negative value. With three pages, back from 0 gives (0 + 2)
  // % 3 = 2, and forward from 2 gives (2 + 1) % 3 = 0.
  pages->setCurrentIndex((pages->currentIndex() + (back ? n - 1 : 1)) % n);
  return true;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested first because the cast to QKeyEvent is valid for key events alone.
  if (event->type() == QEvent::KeyPress && routeSheetTab(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  if (mdi_ != nullptr && watched == mdi_->viewport() && event->type() == QEvent::Paint &&
      !background_.isNull()) {
    // The workspace colour with the picture in the middle; the windows paint on top.
    QWidget* viewport = mdi_->viewport();
    QPainter painter(viewport);
    painter.fillRect(viewport->rect(), mdi_->palette().brush(QPalette::Dark));
    const QRect target(QPoint(0, 0), kBackgroundSize);
    // Moves the centre of the picture to the centre of the viewport. For 1000 x 700 the centres
    // are (499, 349) and (325, 201), so the picture starts at (174, 148) with equal margins on
    // both sides. In a smaller viewport the offset turns negative and the edges are cut off
    // evenly.
    painter.drawPixmap(target.translated(viewport->rect().center() - target.center()), background_);
    // Stops the viewport's own painting, which would cover the picture.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Timers -----------------------------------------------------------------

void CMainFrame::OnTimer(std::uint32_t id) {
  // The server is asked first, since onStartHandshake gave it this window for its poll timer. A
  // number it does not recognise as its own goes on to the switch.
  if (app_.server().OnTimer(id)) {
    return;
  }
  switch (id) {
    case ids::TIMER_TICK: {
      for (CChildFrame* child : childFrames()) {
        if (auto* doc = dynamic_cast<CMarvaneDoc*>(child->GetActiveDocument())) {
          doc->tick();
        }
      }
      CEventManager::instance().fire(StatusTick);
      break;
    }
    case ids::TIMER_STARTUP:
      // Timers repeat until they are killed, so this makes the start-up timer fire once. The work
      // is posted and not called, so it runs from the message loop after this handler has
      // returned.
      KillTimer(ids::TIMER_STARTUP);
      platform::postMessage(hwnd(), ids::WM_STARTUP_DONE, 0, 0);
      break;
    case ids::TIMER_SPLASH:
      KillTimer(ids::TIMER_SPLASH);
      app_.endSplash();
      break;
    default:
      break;
  }
}

void CMainFrame::onStartupDone() {
  const std::uint32_t mode = app_.hostMode();
  // In host mode 2 the windows of the last session come back.
  if (mode == link::HostTwain && !configurationFolder_.isEmpty()) {
    LoadConfiguration(defaultConfigurationPath(), /*silent=*/true);
  }
  int counter = 1;
  if (mode == link::HostTwain || mode == link::HostTarvel) {
    const QString entry =
        mode == link::HostTwain ? QStringLiteral("countertwain") : QStringLiteral("countertvl");
    counter = getProfileInt(QStringLiteral("WindowPositions"), entry, 0);
    // Counts the starts separately for each of the two hosts. A stored 2 becomes 3 and still gives
    // the long splash, a stored 3 becomes 4 and gives the short one. Other modes store nothing and
    // keep the 1, which means the long splash.
    if (counter != kCounterMax) {
      ++counter;
    }
    writeProfileInt(QStringLiteral("WindowPositions"), entry, counter);
  }
  int splashMs = counter <= 3 ? 5000 : 1000;
  // The installation (or a benchmark) may shorten or lengthen the splash.
  const int configured = getProfileInt(QStringLiteral("Splash"), QStringLiteral("DurationMs"), -1);
  // The default -1 stands for "not set". A configured 0 counts as a real value and is used.
  if (configured >= 0) {
    splashMs = configured;
  }
  SetTimer(ids::TIMER_SPLASH, static_cast<std::uint32_t>(splashMs));
}

void CMainFrame::onStartHandshake() {
  activateWindow();
  // Gives the server this window both as the main window and as the target of its poll timer; the
  // timer comes back through OnTimer above.
  app_.server().Start(hwnd(), link::kPollTimerId, link::kRegistryKey);
}

// ---- Messages ---------------------------------------------------------------

bool CMainFrame::IsInternalMessage(std::uint32_t message) {
  // A new message for the program's own use has to be added here, or WindowProc will accept it
  // from other processes too.
  return message == ids::WM_STARTUP_TIMER || message == ids::WM_STARTUP_DONE ||
         message == link::kWmStartHandshake;
}

// Receives the clients' messages as well as the frame's own, and the result is the answer to the
// sender. Messages that are ignored or refused also answer 0, so that value alone does not prove
// that something was done.
std::intptr_t CMainFrame::WindowProc(const platform::Message& message) {
  // The start-up steps, their timers and the start handshake are the program's
  // own business: from another process they would restart the handshake and
  // change the ticket under the clients.
  if (IsInternalMessage(message.message) && message.senderPid != ::getpid()) {
    return 0;
  }
  switch (message.message) {
    case link::WM_GRBSRV_REQUEST:
      return app_.server().HandleRequest(static_cast<std::uint32_t>(message.wParam),
                                         static_cast<std::uint32_t>(message.lParam));
    case link::WM_GRBSRV_NEWID:
      return app_.server().NewRequestNumber(static_cast<std::uint32_t>(message.wParam));
    case ids::WM_STARTUP_TIMER:
      // First step of a chain: after 200 ms OnTimer posts WM_STARTUP_DONE, which leads to
      // onStartupDone and from there to the splash timer.
      SetTimer(ids::TIMER_STARTUP, 200);
      return 0;
    case ids::WM_STARTUP_DONE:
      onStartupDone();
      return 0;
    case link::kWmStartHandshake:
      onStartHandshake();
      return 0;
    case ids::WM_HISTOGRAM_FEED:
      onHistogramFeed();
      return 0;
    case ids::WM_UPDATE_TRANSPORT:
      UpdateTransportToolBar();
      return 0;
    case ids::WM_TRAY_NOTIFY:
      if (static_cast<std::uint32_t>(message.lParam) == ids::WM_RBUTTONUP_) {
        showTrayMenu();
      }
      return 0;
    case platform::kWmEnable:
      setEnabled(message.wParam != 0);
      return 0;
    case platform::kWmActivate:
      raise();
      activateWindow();
      // A modal dialog of ours stays in front of the frame.
      if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        modal->raise();
        modal->activateWindow();
      }
      return 0;
    case ids::WM_CLOSE_:
      // Follows the same rule as closeEvent: a request to close cancels the pending grab, and the
      // window stays.
      app_.server().Cancel();
      return 0;
    case ids::WM_COMMAND_:
      // The command number is in the low 16 bits, as with WM_COMMAND on Windows: 0x18011 gives
      // 0x8011, which is 32785. The answer is 0 when the command was executed and 1 when it was
      // not.
      return OnCommandMessage(static_cast<int>(message.wParam & 0xFFFF)) ? 0 : 1;
    default:
      return 0;
  }
}

bool CMainFrame::OnCommandMessage(int id) {
  // OK and Cancel go to the modal dialog in front, as the user's click would.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    if (id == ids::IDOK_BUTTON) {
      if (auto* select = dynamic_cast<CSelectDeviceDialog*>(dialog)) {
        // Passes on what pressOk reports instead of claiming success, because this dialog has an
        // OK rule of its own that accept() would bypass.
        return select->pressOk();
      }
      dialog->accept();
      return true;
    }
    if (id == ids::IDCANCEL_BUTTON) {
      dialog->reject();
      return true;
    }
  }
  // Other commands run even while a modal dialog is open, and OK or Cancel without such a dialog
  // are treated as ordinary command numbers.
  return OnCommand(id);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Set in CloseApplication alone within this code, so a close by the user or the window manager
  // ends up in the cancel branch below.
  if (closingApplication_) {
    event->accept();
    return;
  }
  // Closing the server window cancels a pending grab; the program goes on.
  event->ignore();
  app_.server().Cancel();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
}

// Saves first, while the camera windows still exist, then closes them and leaves the event loop.
// Without camera windows nothing is saved, so the session stored earlier is not replaced by an
// empty one.
void CMainFrame::CloseApplication() {
  // The windows of this session are kept for the next one while a camera window is open.
  if (app_.hostMode() == link::HostTwain && !configurationFolder_.isEmpty() &&
      !childFrames().empty()) {
    SaveConfiguration(defaultConfigurationPath());
  }
  showMinimized();
  if (CDocTemplate* tpl = app_.docTemplate()) {
    tpl->CloseAllDocuments();
  }
  // Must be set before close(), or closeEvent would refuse to close and cancel a grab instead.
  closingApplication_ = true;
  close();
  QCoreApplication::quit();
}

// ---- Tray -------------------------------------------------------------------

void CMainFrame::addTrayIcon() {
  // Created once and kept; removeTrayIcon only hides it, so a later call shows the same object
  // without connecting the signal twice.
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(app_.language().icon(ids::IDI_TRAY));
    tray_->setToolTip(QString::fromLatin1(kTrayTip));
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Context) {
                // Turns the click into the message that WindowProc already handles, so there is
                // one path to the tray menu. The process number is our own, as for a message from
                // this program.
                WindowProc(platform::Message{hwnd(), ids::WM_TRAY_NOTIFY, 0,
                                             static_cast<std::intptr_t>(ids::WM_RBUTTONUP_),
                                             ::getpid()});
              }
            });
  }
  // Set even when the desktop offers no tray: it records that the icon was asked for, not that it
  // can be seen.
  trayPresent_ = true;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_->show();
  }
}

void CMainFrame::removeTrayIcon() {
  if (tray_ != nullptr) {
    tray_->hide();
  }
  trayPresent_ = false;
}

void CMainFrame::showTrayMenu() {
  const int menuId =
      app_.hostMode() == link::HostTarvel ? ids::IDR_TRAY_MENU_TARVEL : ids::IDR_TRAY_MENU;
  // Built again only when the host mode asks for a different resource; the number kept as a
  // property tells which one the present menu came from.
  if (trayMenu_ == nullptr || trayMenu_->property("menuId").toInt() != menuId) {
    // The entries of the deleted menu turn null in actions_, and UpdateCmdUI below removes them
    // before the new menu opens.
    delete trayMenu_;
    trayMenu_ = new QMenu(this);
    trayMenu_->setProperty("menuId", menuId);
    if (const std::vector<MenuItem>* items = app_.language().menu(menuId)) {
      // The tray menu is the first submenu of its resource.
      for (const MenuItem& item : *items) {
        if (!item.items.empty()) {
          fillMenu(trayMenu_, item.items);
          break;
        }
      }
    }
  }
  UpdateCmdUI();
  // popup() returns while the menu is still open, so the menu has to be a member and not a local
  // object.
  trayMenu_->popup(QCursor::pos());
}

}  // namespace zorvi::server
