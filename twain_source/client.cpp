#include "twain_source/client.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "twain_source/host_bitmap.h"
#include "twain_source/session.h"

// Leak checkers: blocks that live as long as the host window on purpose.
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));

namespace zorvi::twain {

namespace pf = zorvi::platform;
using link::GrabRequest;

namespace {

/// The window-property blocks (and the settings they hold) belong to the host
/// window, not to the session or the library: they are never freed while the
/// process lives. Only the property table, which a leak checker cannot see,
/// points at them.
void keepForProcess(pf::GlobalHandle handle) {
  if (handle != nullptr && __lsan_ignore_object != nullptr)
    __lsan_ignore_object(handle);
}

void debug(std::string_view line) {
  pf::outputDebugString(line);
}

void message(std::string_view text, std::string_view caption, std::uint32_t style) {
  pf::messageBox(text, caption, style);
}

/// The thread ends at once (the host cancelled while it waited for the user).
struct ThreadExit {
  int code;
};

struct Link {
  ServerData data{};
};

class Client {
 public:
  Client(const ClientHooks& hooks, TW_HANDLE hostWindow)
      : hooks_(hooks),
        hostWindow_(reinterpret_cast<pf::ForeignWindow>(hostWindow)),
        clientId_(pf::standInWindow(hostWindow_)) {}

  int run();

 private:
  struct Round {
    bool goOn;
    int exitCode;
  };

  bool serverCall(RequestRecord& record);
  bool waitForGrab(RequestRecord& record);
  bool waitForSettings(RequestRecord& record);
  bool ping();
  bool serverAlive(const ServerData& link);
  bool waitForStartApp(std::uint32_t limitMs);
  bool connectServer(ServerData& link);
  bool startServer();
  bool attachServer();
  Round acquireRound(GrabberData& grabber);
  bool cancelled() const {
    return hooks_.cancelRequested != nullptr && hooks_.cancelRequested->load();
  }
  void notify(TW_UINT16 msg) {
    if (hooks_.notifyHost)
      hooks_.notifyHost(msg);
  }

  const ClientHooks& hooks_;
  pf::ForeignWindow hostWindow_;
  pf::Hwnd clientId_;
  ServerData link_{};  // the copy of the link the thread works with
};

// ---- Registry helpers ------------------------------------------------------------

pf::Hive hiveOf(bool localMachine) {
  return localMachine ? pf::Hive::LocalMachine : pf::Hive::CurrentUser;
}

std::string readServerString(bool localMachine, std::string_view name, std::size_t size) {
  pf::RegistryKey key =
      pf::RegistryKey::open(hiveOf(localMachine), link::kRegistryKey, pf::RegistryKey::Query);
  if (!key.valid())
    return {};
  std::optional<std::string> value = key.queryString(name);
  if (!value || value->size() >= size)
    return {};
  return *value;
}

/// A number read with -1 meaning missing, written back with the default when it is.
std::uint32_t serverNumberOr(std::string_view name, std::uint32_t fallback) {
  const std::int64_t value = readServerNumber(false, name);
  if (value >= 0)
    return static_cast<std::uint32_t>(value);
  writeServerNumber(false, name, fallback);
  return fallback;
}

// ---- Request exchange ------------------------------------------------------------

bool Client::serverCall(RequestRecord& record) {
  GrabRequest& request = record.header;
  request.ClientId = link_.ClientId;
  request.StartTicks = link_.StartTicks;
  request.HostMode = link::HostTwain;
  request.ProtocolVersion = link::kProtocolVersion;
  request.ClientError = kClientOk;

  std::uint64_t dataSize = 0;
  std::uint32_t formatBits = 0, formatWidth = 0, formatHeight = 0;
  switch (request.Command) {
    case link::GRBSRV_CMD_GET_SETTINGS: {
      RequestRecord length;
      length.header.Command = link::GRBSRV_CMD_SETTINGS_LENGTH;
      if (!serverCall(length) || length.header.Result != link::kResultOk) {
        request.ClientError = kClientNoSettingsLength;
        return false;
      }
      dataSize = length.header.ParamA;
      break;
    }
    case link::GRBSRV_CMD_SET_SETTINGS:
      dataSize = request.DataLength;
      break;
    case link::GRBSRV_CMD_GET_IMAGE: {
      RequestRecord format;
      format.header.Command = link::GRBSRV_CMD_GET_FORMAT;
      if (!serverCall(format) || format.header.Result != link::kResultOk) {
        request.ClientError = kClientNoFormat;
        return false;
      }
      formatBits = format.header.ParamA;
      formatWidth = format.header.ParamB;
      formatHeight = format.header.ParamC;
      dataSize = link::bitmapSize(formatWidth, formatHeight, formatBits);
      break;
    }
    default:
      break;
  }
  // An announcement beyond any sane text or image is not reserved for.
  const std::uint64_t limit =
      request.Command == link::GRBSRV_CMD_GET_IMAGE ? kMaxImageBytes : kMaxSettingsLength;
  if (dataSize > limit) {
    request.ClientError = kClientNoBlock;
    return false;
  }

  const pf::SendResult id =
      pf::sendMessage(link_.ServerWindow, link::WM_GRBSRV_NEWID, link_.StartTicks, 0);
  if (!id.ok) {
    // No window, or the server died while handling: nothing was answered.
    request.ClientError = kClientBadReturn;
    return false;
  }
  if (id.value == link::kReturnWrongTicket)
    return false;
  const auto number = static_cast<std::uint32_t>(id.value);

  // A name that exists already is a failure: that block is someone else's.
  auto block = std::make_unique<link::CMclSharedMemory>(
      static_cast<std::size_t>(link::kHeaderSize + dataSize), link::requestBlockName(number));
  if (!block->usable() || !block->created() || block->size() < link::kHeaderSize + dataSize) {
    request.ClientError = kClientNoBlock;
    return false;
  }
  auto* view = static_cast<std::uint8_t*>(block->view());
  std::memcpy(view, &request, sizeof request);
  if (request.Command == link::GRBSRV_CMD_SET_SETTINGS && dataSize != 0) {
    std::memcpy(view + link::kHeaderSize, record.settingsOut, dataSize);
  }
  if (request.Command == link::GRBSRV_CMD_GRAB || request.Command == link::GRBSRV_CMD_GET_IMAGE) {
    std::memset(view + offsetof(GrabRequest, ImageSize), 0, 4);
    std::memset(view + offsetof(GrabRequest, ClientOwn56), 0, 4);
  }

  const pf::SendResult sent =
      pf::sendMessage(link_.ServerWindow, link::WM_GRBSRV_REQUEST, link_.StartTicks, number);
  if (!sent.ok) {
    request.ClientError = kClientBadReturn;
    return false;
  }
  if (sent.value == link::kReturnBusy) {
    std::memcpy(&request, view, sizeof request);
    request.Result = link::kReturnBusy;
    return false;
  }
  if (sent.value == link::kReturnBadVersion) {
    message("The Image Server does not support this protocol.", "Error", pf::MbOk);
    return false;
  }
  if (sent.value != link::kReturnHandled) {
    request.ClientError = kClientBadReturn;
    return false;
  }

  const std::uint32_t clientError = request.ClientError;
  std::memcpy(&request, view, sizeof request);
  request.ClientError = clientError;
  if (request.Result != link::kResultOk)
    return request.Result == link::kResultCancelled;

  const std::size_t room = block->size() - link::kHeaderSize;
  switch (request.Command) {
    case link::GRBSRV_CMD_GRAB:
      if (request.ImageSize != 0) {
        request.ClientError = kClientImageAfterGrab;
        return false;
      }
      block.reset();
      return waitForGrab(record);
    case link::GRBSRV_CMD_GET_IMAGE: {
      // The image must be what the format announced and lie inside the block.
      const bool matches = request.ImageSize != 0 && request.ImageSize <= room &&
                           request.ImageWidth == formatWidth &&
                           request.ImageHeight == formatHeight && request.ImageBits == formatBits &&
                           request.ImageSize >= dataSize;
      if (!matches) {
        request.ClientError = kClientNothingDelivered;
        return false;
      }
      record.image = view + link::kHeaderSize;
      record.imageAvailable = request.ImageSize;
      record.imageBlock = std::move(block);
      return true;
    }
    case link::GRBSRV_CMD_GET_SETTINGS:
      if (request.DataLength == 0 || request.DataLength > room) {
        request.ClientError = kClientNothingDelivered;
        return false;
      }
      record.settingsIn.assign(view + link::kHeaderSize,
                               view + link::kHeaderSize + request.DataLength);
      return true;
    case link::GRBSRV_CMD_BEGIN_SETTINGS:
      block.reset();
      return waitForSettings(record);
    default:
      return true;
  }
}

bool Client::ping() {
  RequestRecord record;
  record.header.Command = link::GRBSRV_CMD_PING;
  return serverCall(record);
}

bool Client::waitForGrab(RequestRecord& record) {
  GrabRequest& request = record.header;
  pf::NamedEvent grab = pf::NamedEvent::create(link::kGrabEventName, pf::EventReset::Manual);
  pf::NamedEvent cancel =
      pf::NamedEvent::create(link::kClientCancelEventName, pf::EventReset::Manual);
  if (!grab.valid() || !cancel.valid()) {
    request.ClientError = kClientNoEvent;
    return false;
  }
  std::array<pf::NamedEvent*, 2> events{&grab, &cancel};
  for (;;) {
    const int which = cancelled() ? 1 : pf::waitForAny(events, 1000);
    if (which == 0) {
      grab.close();
      cancel.close();
      request.Command = link::GRBSRV_CMD_GET_IMAGE;
      return serverCall(record);
    }
    if (which == 1 || cancelled()) {
      grab.close();
      cancel.close();
      debug("\nEXIT THREAD in EVENT LOOP\n");
      RequestRecord close;
      close.header = request;
      close.header.Command = link::GRBSRV_CMD_CLOSE;
      if (!serverCall(close))
        debug("\nError: Couldn't send close command to server\n");
      throw ThreadExit{0};
    }
    // A second without an event (or a failed wait): is the server still there?
    if (!ping()) {
      request.ClientError = kClientServerGone;
      if (request.ParamC != 0) {
        pf::enableWindow(request.ParamB, true);
        pf::setForegroundWindow(request.ParamB);
      }
      return false;
    }
  }
}

bool Client::waitForSettings(RequestRecord& record) {
  GrabRequest& request = record.header;
  pf::NamedEvent done = pf::NamedEvent::create(link::kSettingEventName, pf::EventReset::Auto);
  if (!done.valid()) {
    request.ClientError = kClientNoEvent;
    return false;
  }
  for (;;) {
    if (done.wait(1000) == pf::WaitResult::Signaled) {
      done.close();
      request.Command = link::GRBSRV_CMD_GET_SETTINGS;
      return serverCall(record);
    }
    if (!ping()) {
      request.ClientError = kClientServerGone;
      if (request.ParamC != 0) {
        pf::enableWindow(request.ParamB, true);
        pf::setForegroundWindow(request.ParamB);
      }
      return false;
    }
  }
}

// ---- Finding and starting the server -----------------------------------------------

bool Client::serverAlive(const ServerData& link) {
  if (!pf::isWindow(link.ServerWindow))
    return false;
  const ServerData saved = link_;
  link_ = link;
  const bool alive = ping();
  link_ = saved;
  return alive;
}

bool Client::waitForStartApp(std::uint32_t limitMs) {
  pf::NamedEvent start = pf::NamedEvent::create(link::kStartEventName, pf::EventReset::Auto);
  if (!start.valid()) {
    message("Cannot Load Server\n\rWaitForStartApp: cannot create sync Obj", "Error", pf::MbOk);
    return false;
  }
  const std::uint32_t slices = startWaitSlices(limitMs);
  for (std::uint32_t i = 0; i < slices; ++i) {
    if (start.wait(1000) == pf::WaitResult::Signaled)
      return true;
  }
  message("Cannot Load Server\n\rWaitForStartApp: Timeout waiting for Server", "Error", pf::MbOk);
  return false;
}

bool Client::connectServer(ServerData& link) {
  for (;;) {
    const std::int64_t window = readServerNumber(false, link::kValueServerWindow);
    if (window < 0)
      return false;
    bool waited = false;
    if (window == 0) {
      const std::uint32_t limit =
          serverNumberOr(link::kValueWaitAppTicks, link::kDefaultWaitAppTicks);
      if (!waitForStartApp(limit)) {
        message("Cannot Load Server\n\rGrabServer doesnt send StartEvent!", "Error",
                pf::MbIconError);
        return false;
      }
      waited = true;
    }
    link.ServerWindow = static_cast<std::uint32_t>(window);
    const std::int64_t ticks = readServerNumber(false, link::kValueStartTicks);
    if (ticks < 0) {
      message("Cannot Load Server\n\rCannot Read GRBSRV_START_TICKS_KEY", "Error", pf::MbIconError);
      return false;
    }
    link.StartTicks = static_cast<std::uint32_t>(ticks);
    if (!waited)
      return serverAlive(link);
  }
}

bool Client::startServer() {
  const std::string path = readServerString(true, link::kValueLoadPath, link::kLoadPathMax);
  if (path.empty())
    return false;
  const std::string folder = programFolder(path);
  if (folder.empty()) {
    debug("if( pAppName <= strWordDir )\n");
    return false;
  }
  pf::StartOptions options;
  options.program = path;
  options.commandLine = std::string(link::kCommandLineKeyword) + link::kHostModeWordTwain;
  options.workingDirectory = folder;
  options.startMinimised = true;
  // The started program is detached: there is no process handle to keep or close.
  const pf::Process process = pf::Process::start(options);
  if (!process.valid()) {
    message("Cannot Start Server\n\rCreateProcess returned error", "Error", pf::MbIconError);
    return false;
  }
  const std::uint32_t idle = serverNumberOr(link::kValueWaitIdleTicks, link::kDefaultWaitIdleTicks);
  switch (process.waitForInputIdle(idle)) {
    case pf::IdleWait::Idle:
      return true;
    case pf::IdleWait::Timeout:
      message("Time Out waiting for the Server to start up!", "Error", pf::MbIconError);
      return false;
    default:
      return false;
  }
}

bool Client::attachServer() {
  if (clientId_ == 0)
    return false;
  auto handle = reinterpret_cast<pf::GlobalHandle>(pf::getProp(hostWindow_, kServerDataProperty));
  bool fresh = false;
  if (handle == nullptr) {
    handle = pf::globalAlloc(sizeof(ServerData));
    if (handle == nullptr)
      return false;
    keepForProcess(handle);
    if (!pf::setProp(hostWindow_, kServerDataProperty, reinterpret_cast<std::uintptr_t>(handle))) {
      pf::globalFree(handle);
      return false;
    }
    fresh = true;
  }
  auto* stored = static_cast<ServerData*>(pf::globalLock(handle));
  if (stored == nullptr || pf::globalSize(handle) < sizeof(ServerData)) {
    if (stored)
      pf::globalUnlock(handle);
    if (fresh) {
      pf::removeProp(hostWindow_, kServerDataProperty);
      pf::globalFree(handle);
    }
    return false;
  }
  if (fresh) {
    *stored = ServerData{};
    stored->ClientId = clientId_;
    stored->HostWindow = clientId_;
  }
  ServerData record = *stored;
  link_ = record;

  bool ok = record.Connected ? serverAlive(record) : connectServer(record);
  if (!ok)
    ok = startServer() && connectServer(record);
  if (ok) {
    record.Connected = 1;
    *stored = record;
    link_ = record;
  }
  pf::globalUnlock(handle);
  return ok;
}

// ---- Rounds --------------------------------------------------------------------------

Client::Round Client::acquireRound(GrabberData& grabber) {
  Session& session = *hooks_.session;
  RequestRecord record;
  GrabRequest& request = record.header;

  if (!attachServer()) {
    debug("\nCannot load server!\n");
    message("Cannot load Image Server!", "Error", pf::MbIconError);
    notify(MSG_CLOSEDSREQ);
    return {false, 1};
  }

  const std::uint8_t* settings = nullptr;
  std::uint32_t settingsLength = 0;
  if (grabber.Settings != nullptr) {
    settings = static_cast<const std::uint8_t*>(pf::globalLock(grabber.Settings));
    if (settings == nullptr) {
      debug("\nError during set settings!\n");
      notify(MSG_CLOSEDSREQ);
      return {false, 1};
    }
    settingsLength =
        std::min<std::size_t>(grabber.SettingsLength, pf::globalSize(grabber.Settings));
  }
  request.Command = link::GRBSRV_CMD_SET_SETTINGS;
  request.DataLength = settingsLength;
  record.settingsOut = settings;
  const bool applied = serverCall(record);
  if (grabber.Settings != nullptr)
    pf::globalUnlock(grabber.Settings);
  record.settingsOut = nullptr;
  if (!applied) {
    debug("Error SET_SETTING!\n");
    if (request.ClientError == kClientOk) {
      if (request.Result == link::kReturnBusy) {
        session.setServerBusy();
        notify(MSG_CLOSEDSREQ);
        return {false, 2};
      }
      if (request.Result == link::kResultSettingsNotApplied) {
        notify(MSG_CLOSEDSREQ);
        return {false, 1};
      }
      return {true, 0};
    }
  }

  request.Command = link::GRBSRV_CMD_GRAB;
  request.DataLength = 0;
  request.ParamA = grabber.Interactive;
  if (grabber.Interactive != 0) {
    request.ParamB = clientId_;
    request.ParamC = 1;
  } else {
    request.ParamC = 0;
  }
  if (!serverCall(record)) {
    switch (request.ClientError) {
      case kClientOk:
        debug("GrbServerError\n");
        debug("\nError GRAB!\n");
        break;
      case kClientServerGone:
        debug("\nError Timeout!\n");
        break;
      default:
        debug("GrbClientError\n");
        debug("\nError GRAB!\n");
        break;
    }
    notify(MSG_CLOSEDSREQ);
    return {false, 1};
  }
  if (request.Result == link::kResultCancelled) {
    notify(MSG_CLOSEDSREQ);
    return {false, 0};
  }

  const std::uint32_t bits = request.ImageBits;
  TW_UINT16 needed = 0;
  if (bits == 8)
    needed = TWPT_GRAY;
  if (bits == 24 || bits == 32)
    needed = TWPT_RGB;
  if (needed != 0) {
    const std::vector<TW_UINT16> allowed = session.capabilities().allowedPixelTypes();
    if (std::find(allowed.begin(), allowed.end(), needed) == allowed.end()) {
      message("The Application does not support this image format!", "Transfer Error",
              pf::MbIconError);
      record.releaseImage();
      return {true, 0};
    }
    session.capabilities().setCurrentPixelType(needed);
  }

  const BuildResult built = buildHostBitmap(record.image, record.imageAvailable, request.ImageWidth,
                                            request.ImageHeight, bits);
  record.releaseImage();
  if (built.status != BuildStatus::Ok) {
    if (built.status == BuildStatus::NoMemory) {
      message("Failed to create DIB!", "error", pf::MbIconError);
    } else {
      debug("\nError: the image does not match its format!\n");
    }
    // No image to announce; the next round offers the grab again.
    return {true, 0};
  }
  session.image().offer(built.bitmap);
  notify(MSG_XFERREADY);

  RequestRecord settingsRecord;
  settingsRecord.header = request;
  settingsRecord.header.Command = link::GRBSRV_CMD_GET_SETTINGS;
  if (serverCall(settingsRecord) && settingsRecord.header.Result != link::kResultCancelled &&
      !settingsRecord.settingsIn.empty()) {
    if (grabber.Settings != nullptr)
      pf::globalFree(grabber.Settings);
    grabber.Settings = nullptr;
    grabber.SettingsLength = 0;
    const std::size_t length = settingsRecord.settingsIn.size();
    pf::GlobalHandle text = pf::globalAlloc(length);
    keepForProcess(text);
    void* at = text ? pf::globalLock(text) : nullptr;
    if (at != nullptr) {
      std::memcpy(at, settingsRecord.settingsIn.data(), length);
      pf::globalUnlock(text);
      grabber.Settings = text;
      grabber.SettingsLength = static_cast<std::uint32_t>(length);
    } else if (text != nullptr) {
      pf::globalFree(text);
    }
  }
  return {true, 0};
}

int Client::run() {
  auto handle = reinterpret_cast<pf::GlobalHandle>(pf::getProp(hostWindow_, kGrabberDataProperty));
  bool fresh = false;
  if (handle == nullptr) {
    handle = pf::globalAlloc(sizeof(GrabberData));
    keepForProcess(handle);
    if (handle != nullptr &&
        !pf::setProp(hostWindow_, kGrabberDataProperty, reinterpret_cast<std::uintptr_t>(handle))) {
      pf::globalFree(handle);
      handle = nullptr;
    }
    fresh = true;
  }
  auto* grabber = handle ? static_cast<GrabberData*>(pf::globalLock(handle)) : nullptr;
  if (grabber == nullptr || pf::globalSize(handle) < sizeof(GrabberData)) {
    // Without its record the thread has nowhere to keep the user's settings:
    // it runs no rounds and asks the host to close.
    if (grabber)
      pf::globalUnlock(handle);
    debug("\nError: no GrabberData record!\n");
    notify(MSG_CLOSEDSREQ);
    return 1;
  }
  if (fresh) {
    grabber->Interactive = 1;
    grabber->SettingsLength = 0;
    grabber->Settings = nullptr;
  }

  Round round{true, 0};
  try {
    for (;;) {
      round = acquireRound(*grabber);
      if (!round.goOn)
        break;
      if (cancelled())  // the host disabled the source while the round ran
        break;
      if (!serverAlive(link_)) {
        notify(MSG_CLOSEDSREQ);
        pf::globalUnlock(handle);
        return 1;
      }
    }
  } catch (const ThreadExit& exit) {
    pf::globalUnlock(handle);
    return exit.code;
  }
  pf::globalUnlock(handle);
  debug("\nNORMAL Termination of Thread!\n");
  RequestRecord close;
  close.header.Command = link::GRBSRV_CMD_CLOSE;
  if (!serverCall(close))
    debug("\nError: Couldn't send close command to server (Normal Termination)\n");
  return round.exitCode;
}

}  // namespace

// ---- Exposed pieces --------------------------------------------------------------------

std::int64_t readServerNumber(bool localMachine, std::string_view name) {
  pf::RegistryKey key =
      pf::RegistryKey::open(hiveOf(localMachine), link::kRegistryKey, pf::RegistryKey::Query);
  if (!key.valid())
    return -1;
  std::optional<pf::RegistryValue> value = key.query(name);
  if (!value)
    return -1;
  if (value->type == pf::ValueType::Dword)
    return value->dword;
  if (value->type != pf::ValueType::String || value->string.size() >= link::kStartTicksTextMax) {
    return -1;
  }
  const std::string& text = value->string;
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos)
    return -1;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), number);
  if (error != std::errc{} || end == text.data() + start)
    return -1;
  return number;
}

std::int64_t writeServerNumber(bool localMachine, std::string_view name, std::uint32_t value) {
  pf::RegistryKey key =
      pf::RegistryKey::open(hiveOf(localMachine), link::kRegistryKey,
                            pf::RegistryKey::Write | pf::RegistryKey::Query, true);
  if (!key.valid() || !key.setDword(name, value))
    return -1;
  return value;
}

std::uint32_t startWaitSlices(std::uint32_t limitMs) {
  const std::uint32_t slices = limitMs / 1000 + (limitMs % 1000 != 0 ? 1 : 0);
  return slices == 0 ? 1 : slices;
}

std::string programFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0)
    return {};
  return std::string(path.substr(0, slash));
}

int runClientThread(const ClientHooks& hooks, TW_HANDLE hostWindow) {
  Client client(hooks, hostWindow);
  return client.run();
}

}  // namespace zorvi::twain
