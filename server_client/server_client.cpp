/*
 * Talks to a separate image server process through window messages and named shared memory blocks.
 * attach comes first: it finds the server through the registry, or starts it, and fills link_,
 * from which each command takes its window and start ticks. All commands pass through exchange,
 * which first obtains a request number and then sends the block named after it. round_ carries one
 * header from step to step, so what the server writes in reply to one command reaches the next.
 * Images and settings take two exchanges, one for the size and one for the data, and the wait
 * methods ping the server while the user is busy.
 */
#include "server_client/server_client.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"

namespace zorvi::client {

namespace pf = zorvi::platform;
using link::GrabRequest;

namespace {

void message(std::string_view text, std::string_view caption, std::uint32_t style) {
  pf::messageBox(text, caption, style);
}

pf::Hive hiveOf(bool localMachine) {
  return localMachine ? pf::Hive::LocalMachine : pf::Hive::CurrentUser;
}

/// A number read with -1 meaning missing, written back with the default when it is.
std::uint32_t serverNumberOr(std::string_view name, std::uint32_t fallback) {
  // A missing or unreadable value leaves the default in the current user's registry. A failed
  // write changes nothing for the caller, who gets the default either way.
  const std::int64_t value = readServerNumber(false, name);
  if (value >= 0)
    return static_cast<std::uint32_t>(value);
  writeServerNumber(false, name, fallback);
  return fallback;
}

// Several callers overwrite the status afterwards with a more exact one, such as Cancelled or
// Busy, and keep the header copy and error set here.
Reply failed(const GrabRequest& header, ClientError error) {
  Reply reply;
  reply.status = Reply::Status::Failed;
  reply.header = header;
  reply.error = error;
  return reply;
}

/// How long a command may take at the server.
std::uint32_t timeLimitOf(std::uint16_t command) {
  switch (command) {
    case link::GRBSRV_CMD_PING:
      return link::kClientPingTimeoutMs;
    case link::GRBSRV_CMD_CLOSE:
      return link::kClientCloseTimeoutMs;
    default:
      return link::kClientRequestTimeoutMs;
  }
}

}  // namespace

/// One exchange: the reply and, for the commands whose data the caller reads,
/// the block that still holds it.
struct ServerClient::Exchange {
  Reply reply;
  // Null unless the server answered Done with Result 0, so test both before using it.
  std::unique_ptr<link::CMclSharedMemory> block;
};

// The event is created from the member cancelEventName_, which therefore has to be initialised
// before cancelEvent_. `cancelRequested` is kept as a pointer and must outlive the client.
ServerClient::ServerClient(std::uint32_t clientId, const std::atomic<bool>* cancelRequested,
                           std::string_view cancelEventName)
    : clientId_(clientId),
      cancelRequested_(cancelRequested),
      cancelEventName_(cancelEventName),
      cancelEvent_(pf::NamedEvent::create(cancelEventName_, pf::EventReset::Manual)) {}

bool ServerClient::cancelled() const {
  // Without a flag pointer the answer is false even if the event is signalled. exchange and
  // waitForGrab still watch the event themselves.
  if (cancelRequested_ != nullptr && cancelRequested_->load())
    return true;
  // (A manual-reset event is looked at, not consumed, by a wait of 0 ms.)
  return cancelRequested_ != nullptr && cancelEvent_.valid() &&
         cancelEvent_.wait(0) == pf::WaitResult::Signaled;
}

// ---- The exchange of one command ----------------------------------------------------

/// Sends one command through the link: a request number, the block with the
/// header (and the settings text of GRBSRV_CMD_SET_SETTINGS), the request. Both
/// sends share the command's time limit. The block is kept only for a reply of
/// Done with Result 0.
ServerClient::Exchange ServerClient::exchange(GrabRequest& request, std::uint64_t dataSize,
                                              std::span<const std::uint8_t> text) {
  const ServerLink& serverLink = link_;
  Exchange out;
  // Stamped on every command, so callers fill in only the command and its parameters, and a header
  // reused from round_ always carries the current link.
  request.ClientId = serverLink.ClientId;
  request.StartTicks = serverLink.StartTicks;
  request.HostMode = link::HostTwain;
  request.ProtocolVersion = link::kProtocolVersion;
  request.ClientError = kClientOk;

  // An announcement beyond any sane text or image is not reserved for.
  const std::uint64_t sizeLimit =
      request.Command == link::GRBSRV_CMD_GET_IMAGE ? kMaxImageBytes : kMaxSettingsLength;
  // For images and settings the size comes from an earlier reply of the server. It is checked
  // before it is added to the header size and used to create the block.
  if (dataSize > sizeLimit) {
    out.reply = failed(request, kClientNoBlock);
    return out;
  }

  // The closing command still goes out after a cancel; the others end with it.
  const bool closing = request.Command == link::GRBSRV_CMD_CLOSE;
  // A null pointer here makes the sends of the closing command deaf to the cancel event.
  pf::NamedEvent* cancel = !closing && cancelEvent_.valid() ? &cancelEvent_ : nullptr;
  if (!closing && cancelled()) {
    out.reply = failed(request, kClientOk);
    out.reply.status = Reply::Status::Cancelled;
    return out;
  }
  const std::uint32_t limit = timeLimitOf(request.Command);
  const std::uint32_t started = pf::tickCount();
  auto send = [&](std::uint32_t message, std::intptr_t lParam) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 512. With a limit of 2000 and 1500 used by the first send, the second gets 500;
    // once the limit is spent it gets 0.
    const std::uint32_t spent = pf::tickCount() - started;
    return pf::sendMessageTimeout(serverLink.ServerWindow, message, serverLink.StartTicks, lParam,
                                  spent < limit ? limit - spent : 0, cancel);
  };
  // Turns a failed send into a status. The fetch methods and pingOutcome treat a timeout and a
  // cancel differently from other failures, so the three cases must stay apart.
  auto unanswered = [&](const pf::SendResult& result) {
    if (result.error == ETIMEDOUT) {
      out.reply = failed(request, kClientServerGone);
      out.reply.status = Reply::Status::TimedOut;
    } else if (result.error == ECANCELED) {
      out.reply = failed(request, kClientOk);
      out.reply.status = Reply::Status::Cancelled;
    } else {
      // No window, or the server died while handling: nothing was answered.
      out.reply = failed(request, kClientBadReturn);
    }
  };

  // The answer is either the wrong-ticket code or the number that names the block, so the code is
  // tested before the value is used as a number.
  const pf::SendResult id = send(link::WM_GRBSRV_NEWID, 0);
  if (!id.ok) {
    unanswered(id);
    return out;
  }
  if (id.value == link::kReturnWrongTicket) {
    out.reply = failed(request, kClientOk);
    out.reply.status = Reply::Status::WrongTicket;
    return out;
  }
  const auto number = static_cast<std::uint32_t>(id.value);

  // A name that exists already is a failure: that block is someone else's.
  auto block = std::make_unique<link::CMclSharedMemory>(
      static_cast<std::size_t>(link::kHeaderSize + dataSize), link::requestBlockName(number));
  if (!block->usable() || !block->created() || block->size() < link::kHeaderSize + dataSize) {
    out.reply = failed(request, kClientNoBlock);
    return out;
  }
  // The local pointer owns the block until the second send has returned. Every early return below
  // releases it.
  auto* view = static_cast<std::uint8_t*>(block->view());
  std::memcpy(view, &request, sizeof request);
  // The length comes from DataLength, not from the span, so both must agree; setSettings sets one
  // from the other.
  if (request.Command == link::GRBSRV_CMD_SET_SETTINGS && dataSize != 0)
    std::memcpy(view + link::kHeaderSize, text.data(), static_cast<std::size_t>(dataSize));
  if (request.Command == link::GRBSRV_CMD_GRAB || request.Command == link::GRBSRV_CMD_GET_IMAGE) {
    // Cleared in the block only, since a header from round_ may still hold the size of an earlier
    // step. Afterwards a nonzero ImageSize is the server's own: grab treats it as an error,
    // fetchImage requires it.
    std::memset(view + offsetof(GrabRequest, ImageSize), 0, 4);
    std::memset(view + offsetof(GrabRequest, ClientOwn56), 0, 4);
  }

  const pf::SendResult sent = send(link::WM_GRBSRV_REQUEST, number);
  if (!sent.ok) {
    unanswered(sent);
    return out;
  }
  if (sent.value == link::kReturnBusy) {
    // The caller's header takes over what the block holds, then Result is set to busy whatever the
    // block said.
    std::memcpy(&request, view, sizeof request);
    request.Result = link::kReturnBusy;
    out.reply = failed(request, kClientOk);
    out.reply.status = Reply::Status::Busy;
    return out;
  }
  if (sent.value == link::kReturnBadVersion) {
    message("The Image Server does not support this protocol.", "Error", pf::MbOk);
    out.reply = failed(request, kClientOk);
    out.reply.status = Reply::Status::BadVersion;
    return out;
  }
  if (sent.value != link::kReturnHandled) {
    out.reply = failed(request, kClientBadReturn);
    return out;
  }
  // Brings the server's changes back into the caller's header, which is how round_ passes them on.
  // ClientError is reset after the copy because the copy overwrites it.
  std::memcpy(&request, view, sizeof request);
  request.ClientError = kClientOk;
  out.reply.status = Reply::Status::Done;
  out.reply.header = request;
  // Done means only that the server handled the request; Result may still be a refusal. In that
  // case the block is freed on return.
  if (request.Result == link::kResultOk)
    out.block = std::move(block);
  return out;
}

Reply ServerClient::call(GrabRequest& request, std::span<const std::uint8_t> text) {
  // Only the settings text travels with a command sent this way; the others get a block with room
  // for the header alone. The block is dropped with the temporary Exchange, so just the header
  // survives.
  const std::uint64_t dataSize =
      request.Command == link::GRBSRV_CMD_SET_SETTINGS ? request.DataLength : 0;
  return exchange(request, dataSize, text).reply;
}

Reply ServerClient::ping() {
  // A fresh header leaves round_ untouched. pingOutcome depends on that, as it reads the host
  // window from round_ after a failed ping.
  GrabRequest request{};
  request.Command = link::GRBSRV_CMD_PING;
  return call(request);
}

Reply ServerClient::close() {
  GrabRequest request{};
  request.Command = link::GRBSRV_CMD_CLOSE;
  return call(request);
}

Reply ServerClient::closeRound() {
  // Sends the round's header but works on a copy, so the reply does not change round_.
  GrabRequest request = round_;
  request.Command = link::GRBSRV_CMD_CLOSE;
  return call(request);
}

Reply ServerClient::setSettings(std::span<const std::uint8_t> text) {
  round_.Command = link::GRBSRV_CMD_SET_SETTINGS;
  round_.DataLength = static_cast<std::uint32_t>(text.size());
  return call(round_, text);
}

Reply ServerClient::grab(std::uint32_t interactive, std::uint32_t hostWindow) {
  round_.Command = link::GRBSRV_CMD_GRAB;
  round_.DataLength = 0;        // the image as a bitmap
  round_.ParamA = interactive;  // the record's own value, as it was kept
  if (interactive != 0) {
    link::setHostWindowToDisable(round_, hostWindow);
  } else {
    // Cleared so that a value left in round_ by an earlier step is not sent with this grab.
    round_.ParamC = 0;
  }
  Reply reply = call(round_);
  if (reply.status == Reply::Status::Done && reply.header.Result == link::kResultOk &&
      reply.header.ImageSize != 0) {
    // A grab delivers nothing by itself: the server is not speaking this protocol.
    reply.status = Reply::Status::Failed;
    reply.error = kClientImageAfterGrab;
  }
  return reply;
}

Reply ServerClient::beginSettings(bool startDevice, std::uint32_t hostWindow) {
  round_.Command = link::GRBSRV_CMD_BEGIN_SETTINGS;
  round_.DataLength = 0;
  link::setInteractive(round_, startDevice);
  // The window stays in round_ while the user works, so pingOutcome can enable it again if the
  // server disappears. The end of the dialog is awaited in waitForSettings.
  link::setHostWindowToDisable(round_, hostWindow);
  return call(round_);
}

ImageReply ServerClient::getImage() {
  round_.Command = link::GRBSRV_CMD_GET_IMAGE;
  return fetchImage(round_);
}

ImageReply ServerClient::fetchImage(GrabRequest& request) {
  ImageReply out;
  // The format is asked with a header of its own, so `request` still holds the caller's values for
  // the second exchange.
  GrabRequest format{};
  format.Command = link::GRBSRV_CMD_GET_FORMAT;
  const Reply formatReply = call(format);
  // A timeout or cancel is handed on as it is; every other failure of this step becomes
  // kClientNoFormat.
  if (formatReply.status == Reply::Status::TimedOut ||
      formatReply.status == Reply::Status::Cancelled) {
    static_cast<Reply&>(out) = formatReply;
    return out;
  }
  if (!formatReply.ok() || formatReply.header.Result != link::kResultOk) {
    static_cast<Reply&>(out) = failed(request, kClientNoFormat);
    return out;
  }
  const link::ImageFormat taken = link::imageFormat(format);
  const std::uint32_t bits = taken.bits;
  const std::uint32_t width = taken.width;
  const std::uint32_t height = taken.height;
  const std::uint64_t dataSize = link::bitmapSize(width, height, bits);

  Exchange ex = exchange(request, dataSize, {});
  static_cast<Reply&>(out) = ex.reply;
  // Must come before the block is touched, because exchange leaves it null in these cases.
  if (ex.reply.status != Reply::Status::Done || ex.reply.header.Result != link::kResultOk)
    return out;
  // Bytes behind the header. exchange has already made sure that this is at least dataSize, but
  // the block may be larger than asked.
  const std::size_t room = ex.block->size() - link::kHeaderSize;
  // The image must be what the format announced and lie inside the block.
  const bool matches = request.ImageSize != 0 && request.ImageSize <= room &&
                       request.ImageWidth == width && request.ImageHeight == height &&
                       request.ImageBits == bits && request.ImageSize >= dataSize;
  // With 100000 bytes announced and room for 102400, an ImageSize from 100000 to 102400 passes and
  // 99999 is refused. Width, height and bits have to match exactly, since the caller reads the
  // pixels by them.
  if (!matches) {
    out.status = Reply::Status::Failed;
    out.error = kClientNothingDelivered;
    return out;
  }
  // Points into the shared memory without copying, so it is valid only while out.block lives.
  // Moving the owner does not move the mapped bytes.
  out.image = static_cast<const std::uint8_t*>(ex.block->view()) + link::kHeaderSize;
  out.available = request.ImageSize;
  out.block = std::move(ex.block);
  return out;
}

SettingsReply ServerClient::getSettings() {
  // Works on a copy: unlike getImage, it does not store the server's reply in round_.
  GrabRequest request = round_;
  request.Command = link::GRBSRV_CMD_GET_SETTINGS;
  return fetchSettings(request);
}

SettingsReply ServerClient::fetchSettings(GrabRequest& request) {
  SettingsReply out;
  // The same two steps as for an image. A timeout or cancel passes through, and other failures of
  // the length query become kClientNoSettingsLength.
  GrabRequest length{};
  length.Command = link::GRBSRV_CMD_SETTINGS_LENGTH;
  const Reply lengthReply = call(length);
  if (lengthReply.status == Reply::Status::TimedOut ||
      lengthReply.status == Reply::Status::Cancelled) {
    static_cast<Reply&>(out) = lengthReply;
    return out;
  }
  if (!lengthReply.ok() || lengthReply.header.Result != link::kResultOk) {
    static_cast<Reply&>(out) = failed(request, kClientNoSettingsLength);
    return out;
  }
  Exchange ex = exchange(request, link::settingsLength(length), {});
  static_cast<Reply&>(out) = ex.reply;
  if (ex.reply.status != Reply::Status::Done || ex.reply.header.Result != link::kResultOk)
    return out;
  const std::size_t room = ex.block->size() - link::kHeaderSize;
  // DataLength now holds what the server wrote, so it is checked against the block before it
  // bounds the copy. An empty text counts as nothing delivered.
  if (request.DataLength == 0 || request.DataLength > room) {
    out.status = Reply::Status::Failed;
    out.error = kClientNothingDelivered;
    return out;
  }
  const auto* view = static_cast<const std::uint8_t*>(ex.block->view());
  // Copied out, so the block can be released on return, unlike that of an image.
  out.text.assign(view + link::kHeaderSize, view + link::kHeaderSize + request.DataLength);
  return out;
}

// ---- Waiting for the user ---------------------------------------------------------------

WaitOutcome ServerClient::pingOutcome() {
  const Reply reply = ping();
  if (reply.ok())
    return WaitOutcome::Ready;
  // A cancel says nothing about the server, so the host window is left as it is.
  if (reply.status == Reply::Status::Cancelled)
    return WaitOutcome::Cancelled;
  // The server that kept the host window from the user is gone: give it back.
  if (const std::uint32_t window = link::hostWindowToDisable(round_); window != 0) {
    // Enabled before it is brought forward, as a disabled window takes no input. A timeout reaches
    // this point too, so a server that does not answer in time is treated like one that has gone.
    pf::enableWindow(window, true);
    pf::setForegroundWindow(window);
  }
  return reply.status == Reply::Status::TimedOut ? WaitOutcome::TimedOut : WaitOutcome::ServerGone;
}

WaitOutcome ServerClient::waitForGrab() {
  pf::NamedEvent grabbed = pf::NamedEvent::create(link::kGrabEventName, pf::EventReset::Manual);
  pf::NamedEvent cancel = pf::NamedEvent::create(cancelEventName_, pf::EventReset::Manual);
  // The wait needs both events, so failing to create either one ends it before it starts.
  if (!grabbed.valid() || !cancel.valid())
    return WaitOutcome::NoEvent;
  // The order fixes the meaning of `which`: 0 is the grab, 1 the cancel.
  const std::array<pf::NamedEvent*, 2> events{&grabbed, &cancel};
  for (;;) {
    // The flag wakes no wait, so it is read before each one. If it is set, a cancel wins over a
    // grab that has been signalled as well.
    const int which = cancelled() ? 1 : pf::waitForAny(events, link::kClientPingPeriodMs);
    if (which == 0)
      return WaitOutcome::Ready;
    // Catches a flag set during the wait, before a ping is spent on it.
    if (which == 1 || cancelled())
      return WaitOutcome::Cancelled;
    // A second without an event (or a failed wait): is the server still there?
    const WaitOutcome alive = pingOutcome();
    if (alive != WaitOutcome::Ready)
      return alive;
  }
}

WaitOutcome ServerClient::waitForSettings() {
  // Auto-reset: the wait that sees the signal also consumes it, so one signal ends one wait.
  pf::NamedEvent done = pf::NamedEvent::create(link::kSettingEventName, pf::EventReset::Auto);
  if (!done.valid())
    return WaitOutcome::NoEvent;
  for (;;) {
    if (done.wait(link::kClientPingPeriodMs) == pf::WaitResult::Signaled)
      return WaitOutcome::Ready;
    // Also the way a cancel is noticed here, since this wait watches only the one event. The ping
    // returns Cancelled without sending, at the latest one period after the request.
    const WaitOutcome alive = pingOutcome();
    if (alive != WaitOutcome::Ready)
      return alive;
  }
}

// ---- Finding and starting the server ---------------------------------------------------

bool ServerClient::serverAlive(const ServerLink& serverLink) {
  // Spares a send to a window that no longer exists.
  if (!pf::isWindow(serverLink.ServerWindow))
    return false;
  // ping goes through link_, so the candidate takes its place for the one call. The old link is
  // restored whatever the answer.
  const ServerLink saved = link_;
  link_ = serverLink;
  const bool alive = ping().ok();
  link_ = saved;
  return alive;
}

bool ServerClient::waitForStartApp(std::uint32_t limitMs) {
  pf::NamedEvent start = pf::NamedEvent::create(link::kStartEventName, pf::EventReset::Auto);
  if (!start.valid()) {
    message("Cannot Load Server\n\rWaitForStartApp: cannot create sync Obj", "Error", pf::MbOk);
    return false;
  }
  const std::uint32_t slices = startWaitSlices(limitMs);
  for (std::uint32_t i = 0; i < slices; ++i) {
    // Any other result uses up a slice, so even failing waits end after the computed number of
    // rounds.
    if (start.wait(link::kStartWaitSliceMs) == pf::WaitResult::Signaled)
      return true;
  }
  message("Cannot Load Server\n\rWaitForStartApp: Timeout waiting for Server", "Error", pf::MbOk);
  return false;
}

bool ServerClient::connectServer(ServerLink& serverLink) {
  for (;;) {
    // The value has three meanings: negative is no entry, 0 is a server still starting, anything
    // else is its window.
    const std::int64_t window = readServerNumber(false, link::kValueServerWindow);
    if (window < 0)
      return false;
    bool waited = false;
    if (window == 0 && !pf::NamedEvent::open(link::kStartEventName).valid()) {
      // "Starting", but no server holds the start event: a start that crashed.
      return false;
    }
    if (window != 0 && !pf::isWindow(static_cast<std::uint32_t>(window))) {
      return false;  // a window left by a server that is gone: no server runs
    }
    if (window == 0) {
      // Read from the registry with a default, so the limit can be changed there without a
      // rebuild.
      const std::uint32_t limit =
          serverNumberOr(link::kValueWaitAppTicks, link::kDefaultWaitAppTicks);
      if (!waitForStartApp(limit)) {
        message("Cannot Load Server\n\rGrabServer doesnt send StartEvent!", "Error",
                pf::MbIconError);
        return false;
      }
      waited = true;
    }
    serverLink.ServerWindow = static_cast<std::uint32_t>(window);
    // Needed beside the window, because every message to the server carries these ticks.
    const std::int64_t ticks = readServerNumber(false, link::kValueStartTicks);
    if (ticks < 0) {
      message("Cannot Load Server\n\rCannot Read GRBSRV_START_TICKS_KEY", "Error", pf::MbIconError);
      return false;
    }
    serverLink.StartTicks = static_cast<std::uint32_t>(ticks);
    // After a wait the window in hand is still the 0 read before it, so the loop reads the
    // registry again. For example, the first pass sees 0 and waits; the second reads 4711, has not
    // waited, and ends with the ping.
    if (!waited)
      return serverAlive(serverLink);
  }
}

bool ServerClient::startServer() {
  // The path comes from the machine-wide hive, whereas the window, ticks and time limits are the
  // current user's. Without a path the start fails silently.
  const std::string path = readServerString(true, link::kValueLoadPath, link::kLoadPathMax);
  if (path.empty())
    return false;
  const std::string folder = programFolder(path);
  if (folder.empty()) {
    pf::outputDebugString("if( pAppName <= strWordDir )\n");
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
      // Idle means only that the program has started up. Whether it serves this link is settled by
      // the connectServer call that follows in attach.
      return true;
    case pf::IdleWait::Timeout:
      message("Time Out waiting for the Server to start up!", "Error", pf::MbIconError);
      return false;
    default:
      return false;
  }
}

bool ServerClient::attach(ServerLink& serverLink) {
  link_ = serverLink;
  // A link that was connected before needs only a ping; otherwise the registry is searched. If
  // that fails, one start is tried, followed by one more search.
  bool ok = serverLink.Connected ? serverAlive(serverLink) : connectServer(serverLink);
  if (!ok)
    ok = startServer() && connectServer(serverLink);
  if (ok) {
    // Marked before the copy, so link_ and the caller's link agree. After a failure link_ keeps
    // the link as it was passed in, though the caller's may hold values read on the way.
    serverLink.Connected = 1;
    link_ = serverLink;
  }
  return ok;
}

// ---- Registry helpers ------------------------------------------------------------------

std::string readServerString(bool localMachine, std::string_view name, std::size_t size) {
  pf::RegistryKey key =
      pf::RegistryKey::open(hiveOf(localMachine), link::kRegistryKey, pf::RegistryKey::Query);
  if (!key.valid())
    return {};
  // `size` is exclusive: with 260, a text of 259 characters passes and one of 260 is refused.
  // Missing and refused values both come back empty.
  std::optional<std::string> value = key.queryString(name);
  // A NUL inside would cut the text short where it is used: refused.
  if (!value || value->size() >= size || value->find('\0') != std::string::npos)
    return {};
  return *value;
}

std::int64_t readServerNumber(bool localMachine, std::string_view name) {
  pf::RegistryKey key =
      pf::RegistryKey::open(hiveOf(localMachine), link::kRegistryKey, pf::RegistryKey::Query);
  if (!key.valid())
    return -1;
  std::optional<pf::RegistryValue> value = key.query(name);
  if (!value)
    return -1;
  // The 64-bit result keeps -1 apart from every 32-bit number, even 4294967295.
  if (value->type == pf::ValueType::Dword)
    return value->dword;
  if (value->type != pf::ValueType::String || value->string.size() >= link::kStartTicksTextMax) {
    return -1;
  }
  // Blanks in front are skipped and text behind the digits is ignored: " 1200 ms" gives 1200. A
  // sign, as in "-5", or a number beyond 32 bits, such as 4294967296, gives -1.
  const std::string& text = value->string;
  const std::size_t start = text.find_first_not_of(" \t");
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
  // Returns the value written, or -1 if the key could not be opened or set.
  if (!key.valid() || !key.setDword(name, value))
    return -1;
  return value;
}

std::uint32_t startWaitSlices(std::uint32_t limitMs) {
  // Rounds up, with at least one slice so that the event is looked at even for a limit of 0. With
  // slices of 100 ms, 250 would make 3 and 200 would make 2.
  const std::uint32_t slices =
      limitMs / link::kStartWaitSliceMs + (limitMs % link::kStartWaitSliceMs != 0 ? 1 : 0);
  return slices == 0 ? 1 : slices;
}

std::string programFolder(std::string_view path) {
  // "/opt/server/app" gives "/opt/server". A bare "app" and a program directly under the root,
  // "/app", give an empty text, which startServer treats as a failure.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0)
    return {};
  return std::string(path.substr(0, slash));
}

}  // namespace zorvi::client
