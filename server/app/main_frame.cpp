#include "server/app/main_frame.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>

#include <algorithm>

#include "server/app/configuration.h"
#include "server/app/marvane_app.h"
#include "server/camera/event_manager.h"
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

constexpr int kToolBarOrder[] = {
    ids::IDR_TB_MAIN,     ids::IDR_TB_TRANSPORT,  ids::IDR_TB_DEVICE, ids::IDR_TB_CAPTURE,
    ids::IDR_TB_SEQUENCE, ids::IDR_TB_IMAGEPROPS, ids::IDR_TB_GAIN,   ids::IDR_TB_WHITEBALANCE,
    ids::IDR_TB_COLOR,    ids::IDR_TB_FOCUS};

constexpr const char* kTrayTip = "Zorvi Image Server";
constexpr int kCounterMax = 2147483647;

}  // namespace

CMainFrame::CMainFrame(CMarvaneApp& app)
    : CTimerHost(this), app_(app), histogram_(std::make_unique<CHistogramDlg>()) {
  setObjectName(QStringLiteral("CMainFrame"));
  // The active camera window's frames reach the histogram while its window is open.
  CMarvaneDoc::setHistogramFeed([](const CImagePtr& image) { offerHistogramImage(image); });
  onCommand(ids::ID_CANCEL, [this] { app_.server().Cancel(); });
  // "Cancel!" is offered while a client waits for the user's decision.
  onUpdate(ids::ID_CANCEL, [this](CCmdUI& ui) {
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
    dialog.setDefaultSuffix(QStringLiteral("marvanef"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      SaveConfiguration(dialog.selectedFiles().constFirst());
    }
  });
  onCommand(ids::ID_SEQUENCE_STATUS, [this] { ShowSequenceStatus(); });
  onUpdate(ids::ID_SEQUENCE_STATUS, [this](CCmdUI& ui) {
    ui.SetCheck(sequenceStatus_ != nullptr && sequenceStatus_->isVisible());
  });
}

CMainFrame::~CMainFrame() {
  CMarvaneDoc::setHistogramFeed({});
  histogram_->DestroyWindow();
  KillTimer(ids::TIMER_TICK);
  removeTrayIcon();
  window_.destroy();
}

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

  buildToolBars();
  buildMenuBar(ids::IDR_MAINFRAME);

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
    configurationFolder_ = QString::fromStdString(folder.path.string()) + QLatin1Char('/');
  }
  SetTimer(ids::TIMER_TICK, 1000);
  return true;
}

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

void CMainFrame::SetHostMode(std::uint32_t mode) {
  app_.setHostMode(mode);
  app_.setAppName(appNameForHostMode(mode));
  frameTitle_ = frameTitleForHostMode(mode);
  UpdateFrameTitle();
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
  if (shown != title && !(maximised && shown.startsWith(title + QStringLiteral(" - [")))) {
    setWindowTitle(title);
  }
}

// ---- Menus, tool bars and commands -------------------------------------------

QAction* CMainFrame::makeAction(int id, const QString& text, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setData(id);
  const QString prompt = app_.language().commandPrompt(id);
  if (!prompt.isEmpty()) {
    action->setStatusTip(prompt);
  }
  const qsizetype tab = text.indexOf('\t');
  if (tab >= 0) {
    action->setText(text.left(tab));
    action->setShortcut(QKeySequence(text.mid(tab + 1)));
  }
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  actions_.emplace(id, QPointer<QAction>(action));
  return action;
}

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
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCmdUI(); });
}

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
  const QList<QAction*> old = bar->actions();
  bar->clear();
  for (QAction* action : old) {
    if (QMenu* menu = action->menu()) {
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

void CMainFrame::buildToolBars() {
  for (int id : kToolBarOrder) {
    auto* bar = new QToolBar(loadString(id), this);
    bar->setObjectName(QStringLiteral("ToolBar%1").arg(id));
    bar->setMovable(true);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (const std::vector<int>* buttons = app_.language().toolBar(id)) {
      for (int command : *buttons) {
        if (command == 0) {
          bar->addSeparator();
        } else {
          QAction* action = makeAction(command, app_.language().commandName(command), bar);
          action->setToolTip(app_.language().commandName(command));
          bar->addAction(action);
        }
      }
    }
    if (id == ids::IDR_TB_SEQUENCE) {
      bar->addWidget(new CNextSeqFileStatic(bar));
    }
    addToolBar(Qt::TopToolBarArea, bar);
    toolBars_[id] = bar;
    // Only the main tool bar is shown until a camera window asks for more.
    if (id != ids::IDR_TB_MAIN) {
      bar->hide();
    }
  }
}

QToolBar* CMainFrame::toolBar(int id) const {
  auto it = toolBars_.find(id);
  return it == toolBars_.end() ? nullptr : it->second;
}

void CMainFrame::ShowToolBand(int id, bool show) {
  if (QToolBar* bar = toolBar(id)) {
    bar->setVisible(show);
  }
}

void CMainFrame::ToggleHistogram() {
  if (histogram_->exists()) {
    histogram_->DestroyWindow();
    return;
  }
  if (histogram_->Create(this)) {
    onHistogramFeed();
  }
}

bool CMainFrame::ShowSequenceStatus() {
  if (sequenceStatus_ == nullptr) {
    sequenceStatus_ = new CSequenceTimerStatusDialog(this);
  }
  if (sequenceStatus_->isVisible()) {
    sequenceStatus_->hide();
    return false;
  }
  sequenceStatus_->adjustSize();
  const QRect area(mdi_->mapToGlobal(QPoint(0, 0)), mdi_->size());
  sequenceStatus_->move(area.right() - 10 - sequenceStatus_->frameGeometry().width(),
                        area.bottom() - 10 - sequenceStatus_->frameGeometry().height());
  sequenceStatus_->show();
  return true;
}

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

bool CMainFrame::OnCmdMsg(int id, CCmdUI* ui) {
  if (CChildFrame* child = activeChildFrame(); child != nullptr && child->RouteCmdMsg(id, ui)) {
    return true;
  }
  if (CCmdTarget::OnCmdMsg(id, ui)) {
    return true;
  }
  return app_.OnCmdMsg(id, ui);
}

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
    it = it->second.isNull() ? actions_.erase(it) : std::next(it);
  }
  for (auto& [id, action] : actions_) {
    CCmdUI ui;
    ui.id = id;
    const bool handled = OnCmdMsg(id, &ui);
    const bool enabled = handled && ui.enabled;
    if (action->isEnabled() != enabled) {
      action->setEnabled(enabled);
    }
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
}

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

void CMainFrame::onSubWindowActivated(QMdiSubWindow* window) {
  if (window != nullptr) {
    lastActive_ = window;
  }
  const bool haveChild =
      window != nullptr || (lastActive_ && mdi_->subWindowList().contains(lastActive_.data()));
  buildMenuBar(haveChild ? ids::IDR_CAMERATYPE : ids::IDR_MAINFRAME);
  UpdateFrameTitle();
}

// ---- Timers -----------------------------------------------------------------

void CMainFrame::OnTimer(std::uint32_t id) {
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
    if (counter != kCounterMax) {
      ++counter;
    }
    writeProfileInt(QStringLiteral("WindowPositions"), entry, counter);
  }
  int splashMs = counter <= 3 ? 5000 : 1000;
  // The installation (or a benchmark) may shorten or lengthen the splash.
  const int configured = getProfileInt(QStringLiteral("Splash"), QStringLiteral("DurationMs"), -1);
  if (configured >= 0) {
    splashMs = configured;
  }
  SetTimer(ids::TIMER_SPLASH, static_cast<std::uint32_t>(splashMs));
}

void CMainFrame::onStartHandshake() {
  activateWindow();
  app_.server().Start(hwnd(), link::kPollTimerId, link::kRegistryKey);
}

// ---- Messages ---------------------------------------------------------------

bool CMainFrame::IsInternalMessage(std::uint32_t message) {
  return message == ids::WM_STARTUP_TIMER || message == ids::WM_STARTUP_DONE ||
         message == link::kWmStartHandshake;
}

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
      app_.server().Cancel();
      return 0;
    case ids::WM_COMMAND_:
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
  return OnCommand(id);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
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
  closingApplication_ = true;
  close();
  QCoreApplication::quit();
}

// ---- Tray -------------------------------------------------------------------

void CMainFrame::addTrayIcon() {
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(app_.language().icon(ids::IDI_TRAY));
    tray_->setToolTip(QString::fromLatin1(kTrayTip));
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Context) {
                WindowProc(platform::Message{hwnd(), ids::WM_TRAY_NOTIFY, 0,
                                             static_cast<std::intptr_t>(ids::WM_RBUTTONUP_),
                                             ::getpid()});
              }
            });
  }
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
  if (trayMenu_ == nullptr || trayMenu_->property("menuId").toInt() != menuId) {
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
  trayMenu_->popup(QCursor::pos());
}

}  // namespace zorvi::server
