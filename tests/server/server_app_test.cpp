// The application, main frame, server object, document and view together, in
// one process under the offscreen platform, with the simulated cameras.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tinyxml2.h>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "orbelin/filter.h"
#include "orbelin/sim.h"
#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/ticks.h"
#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/camera/device_manager.h"
#include "server/camera/event_manager.h"
#include "server/controls/select_device_dialog.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"
#include "server/histogram/histogram_dlg.h"
#include "tests/server/server_support.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

using testing::Client;

/// Cancels the device selection dialog as soon as it is open.
void cancelDeviceDialogSoon() {
  // A timer does the work because the dialog runs its own event loop on this same thread, and code
  // after the opening call would not run until it closed. The application owns the timer in case
  // no dialog ever opens.
  auto* timer = new QTimer(qApp);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    // While no dialog of this kind is the active modal window, the timer goes on ticking every 20
    // ms.
    if (auto* dialog = dynamic_cast<CSelectDeviceDialog*>(QApplication::activeModalWidget())) {
      dialog->reject();
      // Deleted later, since this code runs inside the timer's own signal.
      timer->deleteLater();
    }
  });
  timer->start();
}

/// Presses OK in the device selection dialog as soon as it is open.
void pressOkInDeviceDialogSoon() {
  auto* timer = new QTimer(qApp);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    // Polled as in cancelDeviceDialogSoon, but the dialog ends with a choice, the row that is
    // current when it opens.
    if (auto* dialog = dynamic_cast<CSelectDeviceDialog*>(QApplication::activeModalWidget())) {
      dialog->pressOk();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Runs the event loop on the test's thread until the condition holds or the time is up. The
// server, the timers and the dialogs live on this thread, so a plain sleep would stop what the
// test waits for.
template <class Predicate>
bool pumpUntil(Predicate done, int ms = 5000) {
  const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(ms);
  // The condition is checked before the time, so one that already holds succeeds without handling
  // an event.
  while (!done()) {
    if (static_cast<std::int32_t>(end - platform::tickCount()) <= 0) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A short rest keeps the loop from using a whole processor when no events are there.
    platform::sleepMs(2);
  }
  return true;
}

// Counts one kind of event for as long as it lives. It adds itself on construction and removes
// itself on destruction, so the shared manager keeps no pointer to an object that is gone.
class CountingListener : public IEventListener {
 public:
  explicit CountingListener(int id) : id_(id) { CEventManager::instance().addListener(id, this); }
  ~CountingListener() override { CEventManager::instance().removeListener(AllEvents, this); }
  void onEvent(int id, const EventParam*) override {
    if (id == id_) {
      ++count;
    }
  }
  int count = 0;

 private:
  int id_;
};

// Runs the whole server inside the test process. The test plays the client as well: it fills a
// request block and calls the server's handler directly, so an answer is there when the call
// returns. Work the server puts off needs pumpUntil.
class ServerAppTest : public test::NamespaceTest {
 protected:
  void startApp(const std::string& commandLine = "onlyClientStartsServerTWAIN") {
    args_ = {"zorvi_server_app_test", commandLine};
    // Filled anew on each call, because the old pointers lead into strings that args_ has just
    // replaced.
    argv_.clear();
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
  }

  // The order matters: InitInstance makes the main frame, the server needs the frame's window to
  // start, and the client needs the server's start ticks.
  void SetUp() override {
    startApp();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->mainFrame();
    ASSERT_NE(frame_, nullptr);
    // Short waits keep the tests fast where the server waits for an image or tries again.
    app_->server().setImageWaitMs(50);
    CMarvaneView::setAcquireRetryMs(20);
    ASSERT_TRUE(app_->server().Start(frame_->hwnd(), link::kPollTimerId, link::kRegistryKey));
    client_ = std::make_unique<Client>(frame_->hwnd(), app_->server().startTicks(), host_.handle());
  }

  void TearDown() override {
    // The client was made with the frame's window handle, so it goes before the application that
    // owns the window.
    client_.reset();
    app_.reset();
  }

  /// Command 5, answering the device selection (opened after the answer) with
  /// OK, and waiting until it has ended.
  Client::Reply setSettings(const std::string& text) {
    // Armed before the request, because the dialog opens while pumpUntil below runs the event
    // loop.
    pressOkInDeviceDialogSoon();
    Client::Reply reply = inProcess(link::GRBSRV_CMD_SET_SETTINGS, text.size(),
                                    [&](link::GrabRequest& r, std::uint8_t* d) {
                                      r.DataLength = static_cast<std::uint32_t>(text.size());
                                      std::memcpy(d, text.data(), text.size());
                                    });
    // If no choice is pending, this returns at once.
    EXPECT_TRUE(pumpUntil([this] { return !app_->server().deviceChoicePending(); }));
    return reply;
  }

  /// One request handled on this thread (the test is the server's GUI thread).
  Client::Reply inProcess(std::uint16_t command, std::size_t dataSize = 0,
                          const std::function<void(link::GrabRequest&, std::uint8_t*)>& fill = {}) {
    CZorviImageServer& server = app_->server();
    Client::Reply reply;
    // The request number names the shared block, so server and client find the same memory through
    // it.
    const auto number = static_cast<std::uint32_t>(server.NewRequestNumber(server.startTicks()));
    link::CMclSharedMemory block(link::kHeaderSize + dataSize, link::requestBlockName(number));
    EXPECT_TRUE(block.usable());
    link::GrabRequest& request = *block.request();
    // Clears the header, so the fields the caller does not fill are zero, among them the
    // parameters.
    request = link::GrabRequest{};
    request.ClientId = host_.handle();
    request.StartTicks = server.startTicks();
    request.Command = command;
    request.HostMode = link::HostTwain;
    request.ProtocolVersion = link::kProtocolVersion;
    // The data area follows the header directly and is dataSize bytes long.
    auto* data = static_cast<std::uint8_t*>(block.view()) + link::kHeaderSize;
    if (fill) {
      // Runs after the defaults, so a test can override any of them.
      fill(request, data);
    }
    reply.value = server.HandleRequest(server.startTicks(), number);
    // Header and data are copied out, since the block ends with this function.
    reply.header = request;
    reply.data.assign(data, data + dataSize);
    return reply;
  }

  CMarvaneDoc* openCamera() {
    // Empty settings name no camera, so the selection opens and OK takes its first row.
    EXPECT_EQ(setSettings("").header.Result, link::kResultOk);
    CMarvaneDoc* doc = frame_->activeDocument();
    // An expectation, because the fatal assertions cannot be used in a function that returns a
    // value. Callers check the result for null themselves.
    EXPECT_NE(doc, nullptr);
    if (doc != nullptr) {
      EXPECT_TRUE(doc->isLive());
      // Live mode starts before the first picture arrives; callers may rely on a current image.
      EXPECT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));
    }
    return doc;
  }

  // Declared before the application, so the profile is in place when SetUp starts it.
  testing::ServerProfile profile_{ns.root(), 0};
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<CMarvaneApp> app_;
  CMainFrame* frame_ = nullptr;
  // Its handle is the client identity in the requests, in place of a real host program.
  platform::Window host_ = platform::Window::create(nullptr);
  std::unique_ptr<Client> client_;
};

TEST_F(ServerAppTest, TitleAndMenusOfHostModeTwo) {
  EXPECT_EQ(app_->hostMode(), link::HostTwain);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Zorvi TWAIN 2.2 - Image Server");
  const std::vector<int> order = frame_->menuBarCommandOrder();
  // Just presence is checked here; the order of the two commands changes when the server is
  // restored.
  EXPECT_NE(std::find(order.begin(), order.end(), ids::ID_ACQUIRE), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), ids::ID_CANCEL), order.end());
  ASSERT_NE(frame_->toolBar(ids::IDR_TB_MAIN), nullptr);
  EXPECT_FALSE(frame_->toolBar(ids::IDR_TB_MAIN)->isHidden());
  EXPECT_TRUE(frame_->toolBar(ids::IDR_TB_DEVICE)->isHidden());
  EXPECT_TRUE(frame_->HasTimer(ids::TIMER_TICK));
  EXPECT_TRUE(app_->helpFilePath().endsWith("/help/Zorvi TWAIN"))
      << app_->helpFilePath().toStdString();
}

TEST_F(ServerAppTest, TrayIconRightClickShowsTheTrayMenu) {
  // Minimising puts the icon in the tray, the state in which a user could click it.
  app_->server().ShowState(CGrabServer::ShowMinimize);
  // The message goes straight to the window procedure, so no real tray is needed under the
  // offscreen platform.
  frame_->WindowProc(platform::Message{frame_->hwnd(), ids::WM_TRAY_NOTIFY, 0,
                                       static_cast<std::intptr_t>(ids::WM_RBUTTONUP_)});
  ASSERT_NE(frame_->trayMenu(), nullptr);
  EXPECT_TRUE(frame_->trayMenu()->isVisible());
  bool quit = false;
  for (QAction* action : frame_->trayMenu()->actions()) {
    // The entry must be enabled as well as present.
    quit = quit || (action->data().toInt() == ids::ID_QUIT_SERVER && action->isEnabled());
  }
  EXPECT_TRUE(quit);
  // Closed again, so that the popup does not stay open past the test.
  frame_->trayMenu()->hide();
}

TEST_F(ServerAppTest, ShowStateSixGoesToTheTrayAndNineBringsAcquireToTheFront) {
  app_->server().ShowState(CGrabServer::ShowMinimize);
  EXPECT_TRUE(frame_->trayIconPresent());
  EXPECT_FALSE(frame_->isVisible());
  app_->server().ShowState(CGrabServer::ShowRestore);
  EXPECT_FALSE(frame_->trayIconPresent());
  EXPECT_TRUE(frame_->isVisible());
  const std::vector<int> order = frame_->menuBarCommandOrder();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], ids::ID_ACQUIRE);
  EXPECT_EQ(order[1], ids::ID_CANCEL);
  // The server is restored again and again in a session, so the reordering must not add or swap
  // entries.
  app_->server().ShowState(CGrabServer::ShowRestore);  // again: the order stays
  EXPECT_EQ(frame_->menuBarCommandOrder(), order);

  // A menu bar without "Acquire!": "Cancel!" is taken out and not put back.
  for (QAction* action : frame_->menuBar()->actions()) {
    // Submenus are passed over, so just the direct item in the bar is removed.
    if (action->menu() == nullptr && action->data().toInt() == ids::ID_ACQUIRE) {
      frame_->menuBar()->removeAction(action);
    }
  }
  app_->server().ShowState(CGrabServer::ShowRestore);
  const std::vector<int> without = frame_->menuBarCommandOrder();
  EXPECT_EQ(std::count(without.begin(), without.end(), ids::ID_CANCEL), 0);
  // Two entries fewer: the test took out one and the server the other.
  EXPECT_EQ(without.size(), order.size() - 2);
}

// Each grab brings the server to the front and sends it back to the tray, which
// repaints the camera window's title bar: its button icons must be the same
// icons each time, or every repaint leaves new pixmaps in the cache.
TEST_F(ServerAppTest, TitleBarRepaintsReuseTheirIcons) {
  ASSERT_NE(openCamera(), nullptr);
  CChildFrame* child = frame_->activeChildFrame();
  ASSERT_NE(child, nullptr);
  QStyle* style = QApplication::style();
  // Icons that share their data have the same cache key; an icon built anew would have another
  // one.
  const qint64 first =
      style->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, child).cacheKey();
  // Ten rounds of showing, painting and hiding, so that a cached icon has many chances to be
  // replaced.
  for (int round = 0; round < 10; ++round) {
    app_->server().ShowState(CGrabServer::ShowRestore);
    (void)child->grab();  // paints the title bar
    app_->server().ShowState(CGrabServer::ShowMinimize);
  }
  EXPECT_EQ(style->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, child).cacheKey(), first);
  // The key of this button was not kept from before, so two calls in a row are compared.
  EXPECT_EQ(style->standardIcon(QStyle::SP_TitleBarMinButton, nullptr, child).cacheKey(),
            style->standardIcon(QStyle::SP_TitleBarMinButton, nullptr, child).cacheKey());
}

TEST_F(ServerAppTest, ClosingTheWindowCancelsAndTheProgramGoesOn) {
  frame_->show();
  // The close request is turned into a cancel and the window stays, which the two checks below
  // show.
  frame_->close();
  EXPECT_TRUE(app_->server().cancelRequested());
  EXPECT_TRUE(frame_->isVisible());
}

// Walks through three states: no camera, a camera without a grab, and a grab that waits for the
// user. The commands are accepted in the last one.
TEST_F(ServerAppTest, AcquireAndCancelAreOfferedOnlyWhileAClientWaits) {
  EXPECT_FALSE(frame_->OnCommand(ids::ID_ACQUIRE));
  EXPECT_FALSE(frame_->OnCommand(ids::ID_CANCEL));
  EXPECT_FALSE(app_->server().cancelRequested());
  openCamera();
  EXPECT_FALSE(frame_->OnCommand(ids::ID_ACQUIRE)) << "no grab is waiting yet";
  // A ParamA of 1 makes the grab wait for the user; the zero that inProcess leaves takes a frame
  // at once.
  inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& r, std::uint8_t*) { r.ParamA = 1; });
  EXPECT_TRUE(frame_->OnCommand(ids::ID_CANCEL));
  EXPECT_TRUE(app_->server().cancelRequested());
}

// One start of the program: the counter stored before it, the splash period in milliseconds it
// must lead to, and the counter stored after it.
struct CounterCase {
  int before;
  int period;
  int after;
};

// Repeats the start with a prepared counter. The counter must be in the profile before the base
// SetUp creates the application.
class SplashCounterTest : public ServerAppTest, public ::testing::WithParamInterface<CounterCase> {
 protected:
  // A profile without the splash setting: the counter decides.
  void SetUp() override {
    std::filesystem::remove(profile_.file());
    writeProfileInt("WindowPositions", "countertwain", GetParam().before);
    ServerAppTest::SetUp();
  }
};

TEST_P(SplashCounterTest, FourthStartShortensTheSplash) {
  if (GetParam().before < 0) {
    std::filesystem::remove(profile_.file());
  }
  // The start-up messages are handed over directly, so the test sees each timer's period without
  // waiting for it to run out.
  frame_->WindowProc(platform::Message{frame_->hwnd(), ids::WM_STARTUP_TIMER, 0, 0, ::getpid()});
  EXPECT_EQ(frame_->TimerPeriod(ids::TIMER_STARTUP), 200);
  frame_->WindowProc(platform::Message{frame_->hwnd(), ids::WM_STARTUP_DONE, 0, 0, ::getpid()});
  EXPECT_EQ(frame_->TimerPeriod(ids::TIMER_SPLASH), GetParam().period);
  // The default of -7 cannot be taken for a counter, so a missing value would fail clearly.
  EXPECT_EQ(getProfileInt("WindowPositions", "countertwain", -7), GetParam().after);
}

// Stored 2 leads to 3 and the long splash, stored 3 to 4 and the short one. The largest int stays
// as it is, because adding one would overflow.
INSTANTIATE_TEST_SUITE_P(Starts, SplashCounterTest,
                         ::testing::Values(CounterCase{0, 5000, 1}, CounterCase{2, 5000, 3},
                                           CounterCase{3, 1000, 4},
                                           CounterCase{2147483647, 1000, 2147483647}));

TEST_F(ServerAppTest, SettingsOpenTheChosenCameraAndGoLive) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(app_->server().deviceReady());
  // The camera window is up, maximised, and its view shows the live picture.
  ASSERT_NE(doc->view(), nullptr);
  EXPECT_TRUE(doc->view()->isVisible());
  EXPECT_TRUE(doc->view()->GetParentFrame()->isMaximized());
  // With the camera windows' own icon (201), which a maximised window shows in
  // the menu bar.
  EXPECT_TRUE(doc->view()->GetParentFrame()->testAttribute(Qt::WA_SetWindowIcon));
  // Icons cannot be compared themselves, so both are drawn at 16 pixels and the images compared.
  EXPECT_EQ(doc->view()->GetParentFrame()->windowIcon().pixmap(16).toImage(),
            app_->language().icon(ids::IDR_CAMERATYPE).pixmap(16).toImage());
  EXPECT_GT(doc->view()->width(), 100);
  // The picture reaches the view through the event loop, some time after the camera has gone live.
  EXPECT_TRUE(pumpUntil([doc] { return !doc->view()->lastDisplayFrame().isNull(); }));
  // As the data source does: a grab (here one that takes a frame at once), then
  // the settings the user left.
  ASSERT_EQ(inProcess(link::GRBSRV_CMD_GRAB).header.Result, link::kResultOk);
  EXPECT_TRUE(app_->server().hasTakenImage());
  const Client::Reply length = inProcess(link::GRBSRV_CMD_SETTINGS_LENGTH);
  ASSERT_EQ(length.header.Result, link::kResultOk);
  // The length from the request before sizes the data area of this one, so the two must be asked
  // in this order.
  const Client::Reply text = inProcess(link::GRBSRV_CMD_GET_SETTINGS, length.header.ParamA);
  ASSERT_EQ(text.header.Result, link::kResultOk);
  // Built from the exact byte range; the string adds the terminating zero the parser needs.
  const std::string settings(text.data.begin(), text.data.end());
  tinyxml2::XMLDocument xml;
  ASSERT_EQ(xml.Parse(settings.c_str()), tinyxml2::XML_SUCCESS) << settings;
  const tinyxml2::XMLElement* device = xml.FirstChildElement("device");
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->Attribute("name"), QString::fromStdWString(doc->identity().name).toUtf8());
  ASSERT_NE(device->FirstChildElement("videoformat"), nullptr);
  EXPECT_STREQ(device->FirstChildElement("videoformat")->GetText(),
               doc->grabber().getVideoFormat().c_str());
}

TEST_F(ServerAppTest, FrameTitleNamesTheActiveCameraWindowOnce) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  CChildFrame* child = frame_->activeChildFrame();
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->isMaximized());
  const QString frameTitle = QStringLiteral("Zorvi TWAIN 2.2 - Image Server");
  // A maximised camera window puts its title in brackets behind the frame's.
  for (int round = 0; round < 5; ++round) {
    app_->OnIdle(0);
    QCoreApplication::processEvents();
    const QString title = frame_->windowTitle();
    EXPECT_EQ(title.count(doc->GetTitle()), 1) << title.toStdString();
    EXPECT_EQ(title.toStdString(),
              (frameTitle + QStringLiteral(" - [") + child->windowTitle() + ']').toStdString());
  }
  // A camera window in its normal size is named after a dash.
  child->showNormal();
  app_->OnIdle(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame_->windowTitle().toStdString(),
            (frameTitle + QStringLiteral(" - ") + doc->GetTitle()).toStdString());
}

TEST_F(ServerAppTest, TheSameSettingsTextIsNotLoadedAgain) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  std::string current;
  ASSERT_TRUE(app_->server().GetSettings(current));
  // Made after the camera was opened, so the changes of the opening are not counted.
  CountingListener changes(DocumentChanged);
  EXPECT_EQ(setSettings(current).header.Result, link::kResultOk);
  // The count shows more than the final state could: restoring the same state would end in the
  // same place, but with events.
  EXPECT_EQ(changes.count, 0) << "the same state was restored again";
  EXPECT_EQ(frame_->activeDocument(), doc);

  // Another video format is applied.
  Orbelin::tVidFmtListPtr formats = doc->grabber().getAvailableVideoFormats();
  ASSERT_TRUE(formats && formats->size() > 1);
  // Takes the first format that is not in use: the second when the first is current. This is why
  // the list needs two entries.
  const Orbelin::VideoFormatItem other =
      (*formats)[0] == doc->grabber().getVideoFormat() ? (*formats)[1] : (*formats)[0];
  tinyxml2::XMLDocument xml;
  xml.Parse(current.c_str());
  // Everything else in the text stays the same, so a change can come from the format alone.
  xml.FirstChildElement("device")->FirstChildElement("videoformat")->SetText(other.c_str());
  tinyxml2::XMLPrinter printer(nullptr, true);
  xml.Print(&printer);
  EXPECT_EQ(setSettings(printer.CStr()).header.Result, link::kResultOk);
  EXPECT_GT(changes.count, 0);
  EXPECT_EQ(doc->grabber().getVideoFormat(), other);
  EXPECT_TRUE(doc->isLive());
}

TEST_F(ServerAppTest, BrokenSettingsTextsAreNoDeviceState) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  const DeviceIdentity before = doc->identity();
  // The texts are an open tag, another root element, a device without a name, bytes that are not
  // UTF-8, and a run of 10000 opening brackets. None may change the open camera.
  for (const std::string& text :
       {std::string("<device"), std::string("<other name=\"x\"/>"), std::string("<device/>"),
        std::string("\xff\xfe garbage"), std::string(10000, '<')}) {
    const Client::Reply r = setSettings(text);
    EXPECT_EQ(r.value, link::kReturnHandled);
    // Set settings is answered with success even then; the message shows the start of the text,
    // since the last one is long.
    EXPECT_EQ(r.header.Result, link::kResultOk) << text.substr(0, 20);
    EXPECT_EQ(frame_->activeDocument(), doc);
    EXPECT_EQ(doc->identity(), before);
  }
}

TEST_F(ServerAppTest, SettingsNamingAnAbsentDeviceFallBackToTheSelection) {
  const Client::Reply r =
      setSettings("<device name=\"No Such Camera\"><unique>No Such Camera 1</unique></device>");
  // The named device cannot be opened: the user chooses one instead.
  EXPECT_EQ(r.header.Result, link::kResultOk);
  // OK in the selection has opened a camera, so the frame must have an active document again.
  ASSERT_NE(frame_->activeDocument(), nullptr);
  EXPECT_NE(frame_->activeDocument()->identity().name, L"No Such Camera");
}

TEST_F(ServerAppTest, InteractiveGrabDeliversTheImageTheViewHad) {
  // The test takes the client's part and makes the event before the grab. With a manual reset it
  // stays signalled until it is reset, so it can be checked later.
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  // Taken before the grab, since bringing the window forward may not move or resize it.
  const QRect geometry = frame_->geometry();
  ASSERT_EQ(
      inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& r, std::uint8_t*) { r.ParamA = 1; })
          .header.Result,
      link::kResultOk);
  EXPECT_EQ(app_->server().state(), CGrabServer::StateGrabWaiting);
  EXPECT_TRUE(frame_->isVisible());
  // In front of the host and kept there, where it was and as large as it was.
  EXPECT_TRUE(frame_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_NE(frame_->windowHandle(), nullptr);
  // The window system goes by the native window's flags, so these must agree with the widget's.
  EXPECT_TRUE(frame_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(frame_->geometry(), geometry);

  ASSERT_TRUE(frame_->OnCommand(ids::ID_ACQUIRE));
  // A wait of 0 is enough, because the command was handled on this thread and has already set the
  // event.
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  // The answer carries the bits per pixel in ParamA, the width in ParamB and the height in ParamC.
  const Client::Reply format = inProcess(link::GRBSRV_CMD_GET_FORMAT);
  const Orbelin::SIZE size = doc->grabber().getVideoDataDimension();
  EXPECT_EQ(format.header.ParamB, static_cast<std::uint32_t>(size.cx));
  EXPECT_EQ(format.header.ParamC, static_cast<std::uint32_t>(size.cy));
  const std::uint32_t bits = format.header.ParamA;
  ASSERT_TRUE(bits == 32 || bits == 24 || bits == 8) << bits;
  const Client::Reply image =
      inProcess(link::GRBSRV_CMD_GET_IMAGE,
                link::bitmapSize(format.header.ParamB, format.header.ParamC, bits));
  ASSERT_EQ(image.header.Result, link::kResultOk);
  EXPECT_EQ(image.header.ImageWidth, format.header.ParamB);
  // Handing the image over uses it up; the next one needs a new grab.
  EXPECT_FALSE(app_->server().hasTakenImage());
}

TEST_F(ServerAppTest, CancelDuringAGrabReportsCancelledOnce) {
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  openCamera();
  inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& r, std::uint8_t*) { r.ParamA = 1; });
  ASSERT_TRUE(frame_->OnCommand(ids::ID_CANCEL));
  // The command notes the cancel; the poll then lets the waiting client know.
  app_->server().Poll();
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  // The first request takes the cancel with it, so the second finds neither a cancel nor an image.
  EXPECT_EQ(inProcess(link::GRBSRV_CMD_GET_IMAGE, 64).header.Result, link::kResultCancelled);
  EXPECT_EQ(inProcess(link::GRBSRV_CMD_GET_IMAGE, 64).header.Result, link::kResultNoImage);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros.
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang is asked through __has_feature. The question is nested because a preprocessor without that
// feature could not read it as part of one condition.
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

/// Pages of the given blocks that are resident, and how many were looked at
/// (the first and the last page of each block are left out: the allocator keeps
/// its bookkeeping there).
std::pair<std::size_t, std::size_t> residentPages(const std::vector<std::uintptr_t>& blocks,
                                                  std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t resident = 0;
  std::size_t total = 0;
  for (const std::uintptr_t block : blocks) {
    // Rounds up to a whole page and leaves out one more at each end. With pages of 4096 bytes, a
    // block of 65536 at 65552 gives 73728 to 126976, which is 13 pages.
    const std::uintptr_t first = (block + 2 * page - 1) / page * page;
    const std::uintptr_t end = (block + size) / page * page - page;
    // A block too small to keep a page after the trimming adds nothing to either count.
    if (end <= first) {
      continue;
    }
    std::vector<unsigned char> flags((end - first) / page);
    // Fills one byte for each page. It fails for a range that is no longer mapped, which is
    // recorded as a test failure.
    if (::mincore(reinterpret_cast<void*>(first), end - first, flags.data()) != 0) {
      ADD_FAILURE() << "mincore: " << std::strerror(errno);
      continue;
    }
    for (const unsigned char f : flags) {
      // Bit 0 says whether the page is in memory; the other bits are not defined for use.
      resident += f & 1;
    }
    total += flags.size();
  }
  return {resident, total};
}

// Frames pass through the server in blocks of a frame's size; what such blocks
// leave free must go back to the system once a transfer is over, or the
// resident size of a long session creeps up.
TEST_F(ServerAppTest, TheEndOfATransferGivesFreeMemoryBack) {
  if (kSanitizedAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
  }
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  ASSERT_NE(openCamera(), nullptr);
  inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& r, std::uint8_t*) { r.ParamA = 1; });
  ASSERT_TRUE(frame_->OnCommand(ids::ID_ACQUIRE));
  ASSERT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  const Client::Reply format = inProcess(link::GRBSRV_CMD_GET_FORMAT);
  // The bitmap's size is needed for the transfer below, whose end is the moment under test.
  const std::uint64_t bitmap =
      link::bitmapSize(format.header.ParamB, format.header.ParamC, format.header.ParamA);

  // Memory that was used and is free now, held back by a block after it.
  constexpr std::size_t kBlock = 64 * 1024;  // from the heap, not mapped on its own
  std::vector<void*> blocks;
  for (int i = 0; i < 32; ++i) {
    blocks.push_back(std::malloc(kBlock));
    ASSERT_NE(blocks.back(), nullptr);
    // Writing to the memory makes its pages resident; untouched pages would count as given back
    // from the start.
    std::memset(blocks.back(), 1, kBlock);
  }
  // By itself glibc trims free memory at the top of the heap; a live block up there keeps it from
  // doing so.
  void* pin = std::malloc(64);
  std::vector<std::uintptr_t> freed;
  for (void* block : blocks) {
    // Kept as a number, because the address is needed after the block is freed.
    freed.push_back(reinterpret_cast<std::uintptr_t>(block));
    std::free(block);
  }
  const auto [before, total] = residentPages(freed, kBlock);
  ASSERT_GT(total, 0u);
  // If pages were missing already, a low count afterwards would say nothing about the server.
  ASSERT_EQ(before, total) << "the allocator gave the memory back by itself";

  ASSERT_EQ(inProcess(link::GRBSRV_CMD_GET_IMAGE, bitmap).header.Result, link::kResultOk);
  const std::size_t after = residentPages(freed, kBlock).first;
  std::free(pin);
  // (A few pages may have been taken again by what the request itself made.)
  EXPECT_LT(after, total / 10) << after << " of " << total << " pages still resident";
}

TEST_F(ServerAppTest, DeviceDialogListsOnlyFreeDevices) {
  const std::vector<DeviceIdentity> all = CDeviceManager::instance().getAvailableDevices();
  ASSERT_FALSE(all.empty());
  {
    // The first dialog is read while every camera is free, and is gone before one is opened.
    CSelectDeviceDialog dialog(frame_);
    ASSERT_EQ(dialog.records().size(), all.size());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    // The first row is preselected, so pressing OK without a click picks a camera, as openCamera
    // relies on.
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    EXPECT_EQ(dialog.list()->item(0)->text().toStdWString(), deviceItemText(all[0]));
  }
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  CSelectDeviceDialog dialog(frame_);
  // A dialog reads the free cameras when it is made, so a new one is needed to see the change.
  EXPECT_EQ(dialog.records().size(), all.size() - 1);
  for (const DeviceIdentity& id : dialog.records()) {
    EXPECT_FALSE(id == doc->identity());
  }
}

TEST_F(ServerAppTest, LostDeviceClosesItsWindowAtTheNextIdle) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  // Copied, because the document goes away with its window and the name is needed to plug the
  // camera in again.
  const std::wstring display = doc->identity().displayName;
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(display));
  // The loss is noticed through events, so the loop must run before the flag is set.
  EXPECT_TRUE(pumpUntil([doc] { return doc->isDeviceLost(); }));
  // The window is closed here and not when the loss is noticed; the document must not be used
  // after this call.
  app_->OnIdle(0);
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
  // The message box comes after the closing, from the event loop, so its log entry is waited for.
  EXPECT_TRUE(pumpUntil([this] { return !test::readMessageBoxLog(ns.messageBoxLog()).empty(); }));
  const auto boxes = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("was lost"), std::string::npos) << boxes[0].text;
  // The server has no device now: a grab reports it... once the device is back,
  // the next settings open it again.
  ASSERT_TRUE(Orbelin::Sim::plugDevice(display));
  EXPECT_EQ(setSettings("").header.Result, link::kResultOk);
  EXPECT_NE(frame_->activeDocument(), nullptr);
}

TEST_F(ServerAppTest, CameraWithoutFramesIsReportedOnceAfterLiveStart) {
  // Shortened for the whole class, not for one view, so the end of the test sets it to 8000 again.
  CMarvaneView::setNoImageDelayMs(300);
  const std::vector<DeviceIdentity> devices = CDeviceManager::instance().getFreeDevices();
  ASSERT_FALSE(devices.empty());
  // Stopped before the camera is opened, so that not a single frame arrives after the live start.
  ASSERT_TRUE(Orbelin::Sim::setFramesStopped(devices[0].displayName, true));
  EXPECT_EQ(setSettings("").header.Result, link::kResultOk);  // opens devices[0]
  CMarvaneDoc* doc = frame_->activeDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->isLive());
  EXPECT_TRUE(pumpUntil([doc] { return doc->noImageWarned(); }, 5000));
  const auto boxes = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(QString::fromStdWString(doc->identity().name).toStdString()),
            std::string::npos)
      << boxes[0].text;
  // A direct second check must leave the log at one box.
  doc->checkNoImages();  // once per start
  EXPECT_EQ(test::readMessageBoxLog(ns.messageBoxLog()).size(), 1u);
  CMarvaneView::setNoImageDelayMs(8000);
}

TEST_F(ServerAppTest, QuitClosesTheCameraWindows) {
  openCamera();
  ASSERT_TRUE(app_->docTemplate()->hasDocuments());
  const QString session = frame_->defaultConfigurationPath();
  // An older file is removed first, so that its presence at the end proves it was written by the
  // quit command.
  QFile::remove(session);
  ASSERT_TRUE(frame_->OnCommand(ids::ID_QUIT_SERVER));
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
  EXPECT_FALSE(frame_->trayIconPresent());
  // The open camera window is kept for the next session.
  EXPECT_TRUE(QFile::exists(session));
}

TEST_F(ServerAppTest, ConfigurationBringsBackTheCameraWindowsInOrder) {
  const std::vector<DeviceIdentity> free = CDeviceManager::instance().getFreeDevices();
  ASSERT_GE(free.size(), 2u);
  CDocTemplate* tpl = app_->docTemplate();
  std::vector<DeviceIdentity> opened;
  // Each camera is made active after it is opened, so the second ends on top of the first.
  for (std::size_t i = 0; i < 2; ++i) {
    auto* doc = static_cast<CMarvaneDoc*>(tpl->OpenDocumentFile(true));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->switchToDevice(free[i], /*startLive=*/true, /*silent=*/true,
                                    /*notify=*/false));
    ASSERT_NE(doc->view(), nullptr);
    frame_->mdiArea()->setActiveSubWindow(doc->view()->GetParentFrame());
    opened.push_back(doc->identity());
  }
  // Bottom to top, and which one is active.
  auto windows = [this] {
    std::vector<DeviceIdentity> order;
    std::vector<CChildFrame*> frames = frame_->childFrames();
    // The frames are walked backwards, which puts the topmost window last in the result.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (auto* doc = dynamic_cast<CMarvaneDoc*>((*it)->GetActiveDocument())) {
        order.push_back(doc->identity());
      }
    }
    return order;
  };
  // Makes sure of the order before saving; otherwise the comparison after loading could fail for
  // another reason.
  ASSERT_EQ(windows(), opened);
  const QString path = frame_->configurationFolder() + QStringLiteral("two.marvanef");
  ASSERT_TRUE(frame_->SaveConfiguration(path));

  // Everything is closed, so the windows found later can come from the file alone.
  tpl->CloseAllDocuments();
  ASSERT_FALSE(tpl->hasDocuments());
  ASSERT_TRUE(frame_->LoadConfiguration(path, /*silent=*/true));
  EXPECT_EQ(windows(), opened);
  ASSERT_NE(frame_->activeDocument(), nullptr);
  EXPECT_TRUE(frame_->activeDocument()->identity() == opened.back());

  // A file of a later version is refused and leaves the windows as they are.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // If the text were not there, the replacement would do nothing and the file would still be of
  // the known version.
  ASSERT_TRUE(text.contains("version=\"1.2\""));
  text.replace("version=\"1.2\"", "version=\"1.3\"");
  const QString later = frame_->configurationFolder() + QStringLiteral("later.marvanef");
  QFile out(later);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(text);
  out.close();
  EXPECT_FALSE(frame_->LoadConfiguration(later, /*silent=*/true));
  // The version must be checked before any window is closed, or the refusal would cost the user
  // the open cameras.
  EXPECT_EQ(windows(), opened);
}

/// No camera at all.
class NoCameraTest : public ServerAppTest {
 protected:
  // The variables are set before the base SetUp, since the application made there looks for
  // cameras.
  void SetUp() override {
    cameras_.emplace("ZORVI_CAMERAS", "none");
    realCameras_.emplace("ZORVI_REAL_CAMERAS", "0");
    ServerAppTest::SetUp();
  }
  // Optional, so that SetUp can start them. They end after TearDown has destroyed the application,
  // which thus never sees the old values.
  std::optional<test::ScopedEnv> cameras_;
  std::optional<test::ScopedEnv> realCameras_;
};

TEST_F(NoCameraTest, DeviceSelectionSaysSoAndOffersNoOk) {
  CSelectDeviceDialog dialog(frame_);
  EXPECT_TRUE(dialog.records().empty());
  // The single row is a message and not a camera, so it is not current and OK has nothing to take.
  ASSERT_EQ(dialog.list()->count(), 1);
  EXPECT_EQ(dialog.list()->item(0)->text(), app_->language().string(ids::IDS_NO_DEVICE_FOUND));
  EXPECT_EQ(dialog.list()->currentRow(), -1);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  EXPECT_FALSE(dialog.pressOk());
}

TEST_F(NoCameraTest, SettingsWithoutADeviceAreAnsweredBeforeTheSelectionAndGrabIsRefused) {
  // Sent with inProcess and not with setSettings, which would run the event loop and press OK.
  const Client::Reply r =
      inProcess(link::GRBSRV_CMD_SET_SETTINGS, 3, [](link::GrabRequest& q, std::uint8_t* d) {
        q.DataLength = 3;
        std::memcpy(d, "abc", 3);
      });
  // Answered without waiting for the user: the selection opens afterwards.
  EXPECT_EQ(r.header.Result, link::kResultOk);
  // No event has been handled since the request, so the dialog cannot be open yet; the server just
  // remembers that a choice is due.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(app_->server().deviceChoicePending());
  cancelDeviceDialogSoon();
  ASSERT_TRUE(pumpUntil([this] { return !app_->server().deviceChoicePending(); }));
  EXPECT_FALSE(app_->server().deviceReady());
  // Once the choice has ended without a camera, a grab is refused at once instead of waiting.
  EXPECT_EQ(
      inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& q, std::uint8_t*) { q.ParamA = 1; })
          .header.Result,
      link::kResultNoDevice);
}

TEST_F(ServerAppTest, GrabWaitsForTheCameraChoiceAndEndsCancelledWithoutOne) {
  platform::NamedEvent grabEvent =
      platform::NamedEvent::create(link::kGrabEventName, platform::EventReset::Manual);
  // Leaves the choice open, because the event loop does not run before the grab is sent.
  EXPECT_EQ(inProcess(link::GRBSRV_CMD_SET_SETTINGS).header.Result, link::kResultOk);
  ASSERT_TRUE(app_->server().deviceChoicePending());
  // The data source's grab comes while the user still chooses: it waits.
  EXPECT_EQ(
      inProcess(link::GRBSRV_CMD_GRAB, 0, [](link::GrabRequest& q, std::uint8_t*) { q.ParamA = 1; })
          .header.Result,
      link::kResultOk);
  app_->server().Poll();
  // Polling may not wake the client while the user is still choosing.
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Timeout);
  cancelDeviceDialogSoon();
  ASSERT_TRUE(pumpUntil([this] { return !app_->server().deviceChoicePending(); }));
  // The client waits on this event, so it must be signalled even though no image will come.
  EXPECT_EQ(grabEvent.wait(0), platform::WaitResult::Signaled);
  // No camera: the image is refused as such, and the client asks its host to close.
  EXPECT_EQ(inProcess(link::GRBSRV_CMD_GET_IMAGE, 64).header.Result, link::kResultNoDevice);
}

// What follows the last blank of the second name goes in brackets: "Cam 0815" gives 0815, "X12"
// without a blank is taken whole, and a blank at the end leaves the brackets empty. Without a
// second name there are no brackets.
TEST(DeviceItemText, UsesTheSerialAfterTheLastBlank) {
  EXPECT_EQ(deviceItemText(DeviceIdentity(L"Cam", L"Cam 0815", L"")), L"Cam (0815)");
  EXPECT_EQ(deviceItemText(DeviceIdentity(L"Cam", L"", L"")), L"Cam");
  EXPECT_EQ(deviceItemText(DeviceIdentity(L"Cam", L"X12", L"")), L"Cam (X12)");
  EXPECT_EQ(deviceItemText(DeviceIdentity(L"Cam", L"a b c ", L"")), L"Cam ()");
}

// TVL is looked for first and wins when both words are there. The search minds case, and 0 means
// that neither was found.
TEST(HostModeFromCommandLine, SubstringsInOrder) {
  EXPECT_EQ(hostModeFromCommandLine("onlyClientStartsServerTWAIN"), link::HostTwain);
  EXPECT_EQ(hostModeFromCommandLine("onlyClientStartsServerTVL"), link::HostTarvel);
  EXPECT_EQ(hostModeFromCommandLine("onlyClientStartsServer TWAIN TVL"), link::HostTarvel);
  EXPECT_EQ(hostModeFromCommandLine("onlyClientStartsServer"), 0u);
  EXPECT_EQ(hostModeFromCommandLine("twain"), 0u);
}

// Leaves the call of InitInstance to the tests, because one of them expects it to fail.
class StartUpTest : public test::NamespaceTest {
 protected:
  testing::ServerProfile profile_{ns.root(), 0};
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  // The strings and pointers are members, so they outlive the application that is returned.
  std::unique_ptr<CMarvaneApp> make(const std::string& commandLine) {
    args_ = {"zorvi_server_app_test", commandLine};
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    argc_ = 2;
    return std::make_unique<CMarvaneApp>(argc_, argv_.data());
  }
};

TEST_F(StartUpTest, BothHostWordsSelectTarvel) {
  auto app = make("onlyClientStartsServer TVL TWAIN");
  ASSERT_TRUE(app->InitInstance());
  EXPECT_EQ(app->hostMode(), link::HostTarvel);
  EXPECT_EQ(app->mainFrame()->windowTitle().toStdString(), "Zorvi Tarvel - Image Server");
}

TEST_F(StartUpTest, MissingRequiredFilterEndsStartUpNamingIt) {
  // Taken away before the application is made, so that start-up finds it missing.
  ASSERT_TRUE(Orbelin::FilterLoader::unregisterFilter("DeNoise"));
  auto app = make("onlyClientStartsServerTWAIN");
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(app->mainFrame(), nullptr);
  const auto boxes = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("\"DeNoise\""), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("Zorvi TWAIN 2.2"), std::string::npos) << boxes[0].text;
  // The mask keeps the part of the style that selects the icon, so buttons and other flags do not
  // matter.
  EXPECT_EQ(boxes[0].style & 0xF0, platform::MbIconError);
}

TEST_F(ServerAppTest, HistogramFollowsTheActiveCameraWindow) {
  CMarvaneDoc* doc = openCamera();
  ASSERT_NE(doc, nullptr);
  // Without the reset, an image counted just before could make the throttle drop the one this
  // command feeds.
  HistogramThrottle::instance().reset();
  EXPECT_TRUE(frame_->OnCommand(ids::ID_HISTOGRAM));  // opens and feeds the current image
  CHistogramDlg& histogram = frame_->histogram();
  ASSERT_TRUE(histogram.exists());
  EXPECT_TRUE(pumpUntil([&] { return histogram.shownGeneration() >= 1; }));
  // Message 1076 hands the active view's current image over again.
  HistogramThrottle::instance().reset();
  // The counter is read before the message is sent, so that any growth belongs to it or to later
  // images.
  const std::uint64_t before = histogram.finishedGeneration();
  frame_->WindowProc(platform::Message{frame_->hwnd(), ids::WM_HISTOGRAM_FEED, 0, 0});
  EXPECT_TRUE(pumpUntil([&] { return histogram.finishedGeneration() > before; }));
  // The live picture keeps coming at the throttled rate.
  const std::uint64_t counted = histogram.finishedGeneration();
  // Two more results are needed, since a single one could still stem from the message above.
  EXPECT_TRUE(pumpUntil([&] { return histogram.finishedGeneration() >= counted + 2; }));
  // The same command opens and closes the window, depending on whether it exists.
  EXPECT_TRUE(frame_->OnCommand(ids::ID_HISTOGRAM));  // closes it
  EXPECT_FALSE(histogram.exists());
}

}  // namespace
}  // namespace zorvi::server
