/*
 * Serves settings and image requests that clients place in shared memory blocks, with one client
 * owning the session at a time. Start publishes the window and the ticket; HandleRequest maps a
 * block, handleBlock settles who owns the session and runCommand carries out the command.
 * Interactive requests are answered at once and only set state_; Acquire, Cancel or the timer's
 * Poll ends them later, and Poll wakes the client through a named event. A taken image is a
 * borrowed pointer, held from takeImage until dropTakenImage. The fields shared by these steps
 * have no lock: the main entry points assert the GUI thread.
 */
#include "server/app/grab_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/debug_output.h"
#include "platform/mapping_guard.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/ticks.h"
#include "server/camera/threads.h"
#include "server/framework/server_message_box.h"
#include "server_link/shared_memory.h"

namespace zorvi::server {
namespace {

using link::GrabRequest;

// Stores byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
void writeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void writeLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::string decimal(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}

// An unset or empty variable, trailing text as in "10s" and a value above 32 bits all give the
// default. "0" is accepted and lets the first Poll quit if no client has come by then.
std::uint32_t orphanTimeoutFromEnvironment() {
  const char* text = std::getenv(kOrphanTimeoutVariable);
  if (text == nullptr || *text == '\0') {
    return kOrphanTimeoutMs;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == nullptr || *end != '\0' || value > 0xFFFFFFFFul) {
    return kOrphanTimeoutMs;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

CGrabServer::CGrabServer() : orphanTimeoutMs_(orphanTimeoutFromEnvironment()) {
  platform::RegistryKey key =
      platform::RegistryKey::open(platform::Hive::CurrentUser, link::kRegistryKey,
                                  platform::RegistryKey::Write | platform::RegistryKey::Query,
                                  /*createIfMissing=*/true);
  if (key.valid()) {
    key.setDword(link::kValueServerWindow, 0);
  }
  // Held until the start handshake: a client that finds "HMWND" = 0 and nobody
  // holding the start event knows that no server is starting (one crashed).
  startingEvent_ = platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
}

CGrabServer::~CGrabServer() = default;

// Moves no window itself; for each command but ShowMinimize it makes the main window accept input
// again.
void CGrabServer::ShowState(int showCommand) {
  if (showCommand != ShowMinimize) {
    platform::enableWindow(GetMainWindow(), true);
  }
}

bool CGrabServer::Start(platform::Hwnd mainWindow, std::uint32_t timerId,
                        const std::string& keyName) {
  ZORVI_ASSERT_GUI_THREAD();
  // The start ticks double as the ticket that NewRequestNumber and HandleRequest compare, so a
  // client that still quotes another server run's ticket is refused.
  startTicks_ = platform::tickCount();
  timerId_ = timerId;
  timerWindow_ = mainWindow;
  started_ = true;

  platform::RegistryKey key =
      platform::RegistryKey::open(platform::Hive::CurrentUser, keyName,
                                  platform::RegistryKey::Write | platform::RegistryKey::Query,
                                  /*createIfMissing=*/true);
  if (key.valid()) {
    // These values are written before the start event is set below, so that a client woken by it
    // finds the window and the ticket in place.
    key.setDword(link::kValueServerWindow, mainWindow);
    key.setString(link::kValueStartTime,
                  decimal(static_cast<std::uint32_t>(platform::calendarSeconds())));
    key.setString(link::kValueStartTicks, decimal(startTicks_));
  }

  platform::NamedEvent event =
      platform::NamedEvent::create(link::kStartEventName, platform::EventReset::Auto);
  if (!event.valid()) {
    showMessageBox("Cannot create StartEvent!", "Grab Server Error", platform::MbOk);
    return false;
  }
  event.set();
  event.close();
  // The constructor's handle goes only after the event has been set, which keeps the name held
  // throughout the start.
  startingEvent_.close();
  platform::outputDebugString("Start Event created!\n");
  return true;
}

std::intptr_t CGrabServer::NewRequestNumber(std::uint32_t ticket) {
  ZORVI_ASSERT_GUI_THREAD();
  if (!started_ || ticket != startTicks_) {
    return link::kReturnWrongTicket;
  }
  // Raised before use, so successive calls give different numbers; HandleRequest derives the
  // block's name from the number.
  ++requestCounter_;
  return static_cast<std::intptr_t>(link::kRequestNumberBase + requestCounter_);
}

// A known client is not added twice. From the first client on, Poll goes by the list becoming
// empty and no longer by the orphan timeout.
void CGrabServer::addClient(std::uint32_t clientId) {
  if (std::find(clients_.begin(), clients_.end(), clientId) == clients_.end()) {
    clients_.push_back(clientId);
    noClientYet_ = false;
  }
}

// The return value says whether the block was reached and its request accepted; the outcome of the
// command itself is in the block's Result field.
std::intptr_t CGrabServer::HandleRequest(std::uint32_t ticket, std::uint32_t requestNumber) {
  ZORVI_ASSERT_GUI_THREAD();
  if (!started_ || ticket != startTicks_) {
    sessionActive_ = false;
    return link::kReturnWrongTicket;
  }
  link::CMclSharedMemory block(link::requestBlockName(requestNumber));
  if (!block.usable() || block.request() == nullptr) {
    sessionActive_ = false;
    return link::kReturnNoBlock;
  }
  // The client owns the block and may shrink it while we work in it: every
  // access runs under the guard, and a fault makes the request fail as one
  // whose block cannot be mapped.
  const platform::MappingGuard guard(block.view(), block.size());
  // The outer guard is put back afterwards, so blockLost asks about the right block even if one
  // request comes in while another is still being handled.
  const platform::MappingGuard* outerGuard = std::exchange(blockGuard_, &guard);
  const std::intptr_t value = handleBlock(block);
  blockGuard_ = outerGuard;
  // Tested after the work, because a value computed from a block that vanished midway means
  // nothing.
  if (guard.failed()) {
    return link::kReturnNoBlock;
  }
  return value;
}

bool CGrabServer::blockLost() const {
  return blockGuard_ != nullptr && blockGuard_->failed();
}

std::intptr_t CGrabServer::handleBlock(link::CMclSharedMemory& block) {
  auto* base = static_cast<std::uint8_t*>(block.view());
  GrabRequest& request = *block.request();
  // Checked before the other fields are used, as their meaning depends on the version; a mismatch
  // changes neither owner nor session.
  if (request.ProtocolVersion != link::kProtocolVersion) {
    return link::kReturnBadVersion;
  }
  // Client id 0 names no window: such a request never takes the session.
  const bool noClient = request.ClientId == 0;
  if (noClient || (sessionActive_ && request.ClientId != owner_)) {
    if (request.Command != link::GRBSRV_CMD_PING) {
      // Result is ok even for a refusal: the client must look at the returned kReturnBusy.
      request.Result = link::kResultOk;
      return link::kReturnBusy;
    }
    // A ping from another client is answered, but the session stays with its
    // owner: otherwise a second host could take over a running grab.
    if (!noClient) {
      // Being listed keeps the server running while this client's window exists, though it does
      // not own the session.
      addClient(request.ClientId);
    }
    request.Result = link::kResultOk;
    return link::kReturnHandled;
  }

  if (request.ClientId == owner_) {
    pendingSignal_.close();  // the owner has had its chance to open it
  }
  // Ownership alone does not lock others out: sessionActive_ is set only by the begin-settings,
  // set-settings and grab commands, so a client that merely pinged can be replaced by the next
  // one.
  owner_ = request.ClientId;
  addClient(request.ClientId);
  // A host mode beyond the known range is treated as HostOther.
  hostMode_ = request.HostMode > link::HostTwain ? static_cast<std::uint32_t>(link::HostOther)
                                                 : request.HostMode;
  // The timer drives Poll, which ends interactive sessions and notices lost clients. A failure is
  // reported, but the command still runs.
  if (!SetPollTimer(timerWindow_, timerId_, link::kPollPeriodMs)) {
    showMessageBox("Timer kann nicht erzeugt werden", "Error", platform::MbOk);
  }
  // The payload starts right after the header; its capacity goes along because the commands must
  // check their copies against it.
  runCommand(request, base + link::kHeaderSize, block.dataCapacity());
  return link::kReturnHandled;
}

void CGrabServer::runCommand(GrabRequest& request, std::uint8_t* data, std::size_t dataCapacity) {
  switch (request.Command) {
    case link::GRBSRV_CMD_PING:
      request.Result = link::kResultOk;
      break;

    case link::GRBSRV_CMD_BEGIN_SETTINGS: {
      sessionActive_ = true;
      cancelRequested_ = false;
      // The host's window is blocked while the user works here. windowDisabled_ records this, so
      // that Poll or endSessionOfLostOwner can enable it again.
      if (const std::uint32_t hostWindow = link::hostWindowToDisable(request); hostWindow != 0) {
        disabledWindow_ = hostWindow;
        platform::enableWindow(disabledWindow_, false);
        windowDisabled_ = 1;
      }
      ShowMainWindow();
      ShowState(ShowRestore);
      BringToTop();
      platform::setForegroundWindow(GetMainWindow());
      // An interactive session starts in StateSettingsStart, where Poll first sees to a device;
      // otherwise it waits for Acquire or Cancel directly.
      state_ = link::isInteractive(request) ? StateSettingsStart : StateSettingsWaiting;
      std::string text;
      if (GetSettings(text)) {
        settingsText_ = std::move(text);
        link::setSettingsLength(request, static_cast<std::uint32_t>(settingsText_.size()));
      } else {
        // Missing settings are no error here: the length is 0 and Result stays ok, whereas the
        // settings-length command answers kResultNoDevice.
        link::setSettingsLength(request, 0);
      }
      request.Result = link::kResultOk;
      break;
    }

    case link::GRBSRV_CMD_SETTINGS_LENGTH: {
      std::string text;
      if (GetSettings(text)) {
        // The text is kept, not just its length, so that a later get-settings copies exactly what
        // was announced even if the settings change in between.
        settingsText_ = std::move(text);
        link::setSettingsLength(request, static_cast<std::uint32_t>(settingsText_.size()));
        request.Result = link::kResultOk;
      } else {
        request.Result = link::kResultNoDevice;
      }
      break;
    }

    case link::GRBSRV_CMD_GET_SETTINGS:
      // A cancel is reported once: clearing the flag lets the next request go through normally.
      if (cancelRequested_) {
        cancelRequested_ = false;
        request.Result = link::kResultCancelled;
      } else if (settingsText_.size() > dataCapacity) {
        // The client reserved less than the text it was told about.
        request.DataLength = 0;
        request.Result = link::kResultNoDevice;
      } else {
        request.DataLength = static_cast<std::uint32_t>(settingsText_.size());
        std::memcpy(data, settingsText_.data(), settingsText_.size());
        request.Result = link::kResultOk;
      }
      break;

    case link::GRBSRV_CMD_SET_SETTINGS: {
      sessionActive_ = true;
      if (request.DataLength > dataCapacity || request.DataLength > link::kMaxSettingsLength) {
        // A length beyond the block (or beyond any settings text) is a broken
        // request: nothing is applied.
        request.DataLength = 0;
        request.Result = link::kResultSettingsNotApplied;
        break;
      }
      // The one copy of the text: out of the client's block before anything
      // else runs.
      const std::string text(reinterpret_cast<const char*>(data), request.DataLength);
      if (blockLost()) {
        break;  // the client took its block away while we read it
      }
      const int applied = ApplySettings(text);
      if (applied == 0 || applied == kApplyChoosing) {
        // (Choosing: the answer goes out first; the grab waits for the user's choice.)
        request.Result = link::kResultOk;
      } else {
        // Code 1 also clears DataLength; other failures leave it as the client sent it.
        if (applied == 1) {
          request.DataLength = 0;
        }
        request.Result = link::kResultSettingsNotApplied;
      }
      break;
    }

    case link::GRBSRV_CMD_GRAB:
      sessionActive_ = true;
      // Without a ready device, a grab is let in only while a camera choice is open and ParamA is
      // not 0. If that choice ends without a camera, DeviceChoiceEnded cancels it.
      if (!deviceReady_ && !(deviceChoicePending_ && request.ParamA != 0)) {
        request.Result = link::kResultNoDevice;
        break;
      }
      cancelRequested_ = false;
      // For a grab, DataLength is a switch and not a length: 0 asks for a bitmap with header,
      // anything else for raw pixels. It is remembered here because deliverImage runs in a later
      // request.
      rawDelivery_ = request.DataLength != 0;
      // The interactive grab is answered before there is an image; the grab event tells the client
      // when to fetch it. The other kind holds its image before the answer goes out.
      if (link::isInteractive(request)) {
        state_ = StateGrabWaiting;
        ShowMainWindow();
        ShowState(ShowRestore);
        BringToTop();
        platform::setForegroundWindow(GetMainWindow());
        request.Result = link::kResultOk;
      } else {
        request.Result = (WaitForImage() && takeImage()) ? link::kResultOk : link::kResultNoFrame;
      }
      break;

    case link::GRBSRV_CMD_GET_IMAGE:
      deliverImage(request, data, dataCapacity);
      break;

    case link::GRBSRV_CMD_GET_FORMAT:
      // Dropping an image leaves these fields alone, so the format of the last taken image can be
      // asked for even after its delivery.
      link::setImageFormat(request, {imageBits_, imageWidth_, imageHeight_});
      request.Result = link::kResultOk;
      break;

    case link::GRBSRV_CMD_CLOSE:
      state_ = StateIdle;
      ShowState(ShowMinimize);
      // Frees the session, but the client stays listed, so the server runs on until Poll finds its
      // window gone.
      sessionActive_ = false;
      request.Result = link::kResultOk;
      break;

    default:
      break;  // unknown command: the block stays as it is
  }
}

// A delivered image is dropped, so one grab serves one fetch. When the copy fails, for instance
// because the block is too small, the image stays held and a new request can still get it.
void CGrabServer::deliverImage(GrabRequest& request, std::uint8_t* data, std::size_t dataCapacity) {
  if (!deviceReady_) {
    request.Result = link::kResultNoDevice;
    return;
  }
  if (cancelRequested_) {
    cancelRequested_ = false;
    request.Result = link::kResultCancelled;
    return;
  }
  if (takenImage_ == nullptr) {
    request.Result = link::kResultNoImage;
    ShowState(ShowMinimize);
    return;
  }
  if (!rawDelivery_) {
    if (!BuildBitmap(data, dataCapacity)) {
      request.Result = link::kResultNoImage;
      ShowState(ShowMinimize);
      return;
    }
    request.ImageWidth = imageWidth_;
    request.ImageHeight = imageHeight_;
    request.ImageBits = static_cast<std::uint8_t>(imageBits_);
    request.ImageSize =
        static_cast<std::uint32_t>(BitmapSize(imageWidth_, imageHeight_, imageBits_));
    dropTakenImage();
    request.Result = link::kResultOk;
    return;
  }

  // Raw pixels: rows top-down without padding.
  const std::uint32_t bytesPerPixel = imageBits_ / 8;
  // Widened before multiplying, since 32 bits would overflow on large images. 640 x 480 at 24 bits
  // gives rows of 1920 bytes and a size of 921600.
  const std::uint64_t rowLength = static_cast<std::uint64_t>(imageWidth_) * bytesPerPixel;
  const std::uint64_t size = rowLength * imageHeight_;
  if (imageBits_ % 8 != 0 || bytesPerPixel < 1 || bytesPerPixel > 4 || size > dataCapacity ||
      size > 0xFFFFFFFFu) {
    request.Result = link::kResultNoImage;
    ShowState(ShowMinimize);
    return;
  }
  if (imageBottomUp_) {
    for (std::uint32_t y = 0; y < imageHeight_; ++y) {
      // The last row of a bottom-up source is the top of the picture: with height 3, row 0 takes
      // source row 2.
      std::memcpy(data + y * rowLength, takenImage_ + (imageHeight_ - 1 - y) * rowLength,
                  rowLength);
    }
  } else {
    std::memcpy(data, takenImage_, size);
  }
  request.ImageWidth = imageWidth_;
  request.ImageHeight = imageHeight_;
  request.ImageBits = static_cast<std::uint8_t>(imageBits_);
  request.ImageSize = static_cast<std::uint32_t>(size);
  dropTakenImage();
  request.Result = link::kResultOk;
}

// Reads into locals first, so a failed GetImage leaves the earlier image and its format untouched.
// On success only the pointer is kept, and the pixels must last until dropTakenImage.
bool CGrabServer::takeImage() {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
  bool bottomUp = false;
  const std::uint8_t* pixels = GetImage(width, height, bits, bottomUp);
  if (pixels == nullptr) {
    return false;
  }
  takenImage_ = pixels;
  imageWidth_ = width;
  imageHeight_ = height;
  imageBits_ = bits;
  imageBottomUp_ = bottomUp;
  return true;
}

// Also runs when no image is held, as on a cancel in Poll, so ReleaseImage must cope with that.
void CGrabServer::dropTakenImage() {
  takenImage_ = nullptr;
  ReleaseImage();
}

// False tells the caller that the timer is not the server's, or that Start has not run.
bool CGrabServer::OnTimer(std::uint32_t timerId) {
  ZORVI_ASSERT_GUI_THREAD();
  if (timerId != timerId_ || !started_) {
    return false;
  }
  Poll();
  return true;
}

void CGrabServer::signalEvent(const char* name) {
  platform::NamedEvent event = platform::NamedEvent::create(name, platform::EventReset::Auto);
  if (!event.valid()) {
    showMessageBox("Cannot create Event!", "Grab Server Error", platform::MbOk);
    return;
  }
  event.set();
  // If the event existed, another holder keeps it and its signal alive. If not, closing our handle
  // would lose the signal, so pendingSignal_ holds it until the owner's next request or the loss
  // of the owner.
  if (event.existed()) {
    event.close();
  } else {
    pendingSignal_ = std::move(event);
  }
}

void CGrabServer::Poll() {
  ZORVI_ASSERT_GUI_THREAD();
  // Calls made below, such as the message box in signalEvent, can let the timer fire again. The
  // guard stops a second pass over half-changed state, so each return after this must clear it.
  if (pollGuard_) {
    return;
  }
  pollGuard_ = true;

  // Only a window known to be gone is dropped: a test that could not be made
  // (out of descriptors) keeps the client.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](std::uint32_t id) {
                                  return platform::windowState(id) == platform::WindowState::Gone;
                                }),
                 clients_.end());
  if (!noClientYet_ && clients_.empty()) {
    Quit();
    pollGuard_ = false;
    return;
  }
  // Nobody ever came (the starting host died, for one): not for ever.
  if (noClientYet_ && started_ && platform::tickCount() - startTicks_ >= orphanTimeoutMs_) {
    Quit();
    pollGuard_ = false;
    return;
  }

  // The owner's window is gone while other clients live: the session is free
  // for them.
  if (sessionActive_ && std::find(clients_.begin(), clients_.end(), owner_) == clients_.end()) {
    endSessionOfLostOwner();
  }

  // The device is sought here and not in the begin-settings command, so that the client's answer
  // does not wait for it. If there is neither a device nor an open choice afterwards, the session
  // counts as cancelled.
  if (state_ == StateSettingsStart) {
    if (!deviceReady_ && !deviceChoicePending_) {
      ApplySettings(std::string());
    }
    if (deviceReady_) {
      state_ = StateSettingsLive;
    } else if (!deviceChoicePending_) {
      cancelRequested_ = true;
    }
  }
  // (While the user chooses a camera, the session waits for the choice.)
  if (!deviceReady_ && !deviceChoicePending_) {
    cancelRequested_ = true;
  }
  // Nothing has ended yet: the session goes on until an image is taken or a cancel is noted.
  if (imageTaken_ == 0 && !cancelRequested_) {
    pollGuard_ = false;
    return;
  }
  // The image goes, but cancelRequested_ stays set, because the client's next get-image or
  // get-settings request reports and clears it.
  if (cancelRequested_) {
    dropTakenImage();
  }
  if (state_ == StateGrabWaiting) {
    signalEvent(link::kGrabEventName);
  } else if (state_ == StateSettingsWaiting) {
    // In a settings session the image only marks that the user accepted; the client wants the
    // text, so the pixels are released before it is woken.
    dropTakenImage();
    signalEvent(link::kSettingEventName);
  }
  // Only a session that blocked a host window ends here; one without stays active after the
  // signal. The window is enabled before it comes to the front, as a disabled window takes no
  // input.
  if (windowDisabled_ != 0) {
    platform::enableWindow(disabledWindow_, true);
    platform::setForegroundWindow(disabledWindow_);
    state_ = StateIdle;
    ShowState(ShowMinimize);
    sessionActive_ = false;
  }
  imageTaken_ = 0;
  disabledWindow_ = 0;
  windowDisabled_ = 0;
  // The live state survives, as the user is still at work in the settings; Acquire or Cancel turns
  // it into StateSettingsWaiting.
  if (state_ != StateSettingsLive) {
    state_ = StateIdle;
  }
  pollGuard_ = false;
}

void CGrabServer::DeviceChoiceEnded(bool ready) {
  // Cleared before Poll runs: with neither a device nor an open choice, Poll notes the cancel and
  // signals a waiting grab.
  deviceChoicePending_ = false;
  deviceReady_ = ready;
  if (!ready) {
    Poll();  // a grab that waited for the choice ends cancelled
  }
}

// Resets what the lost client left behind, so that its image, cancel or unopened event does not
// reach the next owner. Unlike Poll, it signals nobody and brings no host window to the front.
void CGrabServer::endSessionOfLostOwner() {
  dropTakenImage();
  cancelRequested_ = false;
  imageTaken_ = 0;
  if (windowDisabled_ != 0) {
    platform::enableWindow(disabledWindow_, true);
  }
  disabledWindow_ = 0;
  windowDisabled_ = 0;
  pendingSignal_.close();
  state_ = StateIdle;
  sessionActive_ = false;
  owner_ = 0;
  ShowState(ShowMinimize);
}

// Outside a waiting grab, taking an image means that the user accepts the settings. Poll is called
// directly so the client need not wait for the next tick; if no image comes, imageTaken_ is left
// alone and the session goes on waiting.
void CGrabServer::Acquire() {
  ZORVI_ASSERT_GUI_THREAD();
  if (state_ != StateGrabWaiting) {
    state_ = StateSettingsWaiting;
  }
  if (WaitForImage() && takeImage()) {
    imageTaken_ = 1;
    Poll();
  }
}

// Only notes the wish; the next Poll drops the image and signals the client.
void CGrabServer::Cancel() {
  ZORVI_ASSERT_GUI_THREAD();
  cancelRequested_ = true;
  if (state_ != StateGrabWaiting) {
    state_ = StateSettingsWaiting;
  }
}

void CGrabServer::BringToTop() {
  platform::setForegroundWindow(GetMainWindow());
}

std::uint64_t CGrabServer::BitmapSize(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t bits) {
  return link::bitmapSize(width, height, bits);
}

// Makes all its checks before the first byte is written, so a refusal leaves the destination as it
// was.
bool CGrabServer::BuildBitmap(std::uint8_t* destination, std::size_t capacity) {
  if (takenImage_ == nullptr) {
    return false;
  }
  if (imageBits_ != 8 && imageBits_ != 24 && imageBits_ != 32) {
    platform::outputDebugString("Unsupported colordepth of grabbed image\n");
    return false;
  }
  const std::uint64_t total = BitmapSize(imageWidth_, imageHeight_, imageBits_);
  // The header's width and height are signed 32-bit fields, hence the upper limit.
  if (total > capacity || imageWidth_ > 0x7FFFFFFFu || imageHeight_ > 0x7FFFFFFFu) {
    return false;
  }
  // Bitmap rows are padded to a multiple of four bytes, source rows are not: 5 pixels at 24 bits
  // take 15 bytes in the source and 16 here.
  const std::uint64_t rowLength = link::bitmapRowLength(imageWidth_, imageBits_);
  const std::uint64_t sourceRow = static_cast<std::uint64_t>(imageWidth_) * (imageBits_ / 8);

  std::uint8_t* header = destination;
  std::memset(header, 0, link::kBitmapInfoHeaderSize);
  writeLe32(header + 0, 40);
  writeLe32(header + 4, imageWidth_);
  // A positive height declares the rows bottom-up, which the copy loop below must match.
  writeLe32(header + 8, imageHeight_);
  writeLe16(header + 12, 1);
  writeLe16(header + 14, static_cast<std::uint16_t>(imageBits_));
  writeLe32(header + 16, 0);  // BI_RGB
  writeLe32(header + 20, static_cast<std::uint32_t>(rowLength * imageHeight_));
  writeLe32(header + 32, imageBits_ == 8 ? 256 : 0);
  writeLe32(header + 36, imageBits_ == 8 ? 256 : 0);

  std::uint8_t* pixels = destination + link::kBitmapInfoHeaderSize;
  // 8-bit pixels are indexes into a colour table, so entry i is the grey of level i, stored as
  // blue, green, red and a zero byte.
  if (imageBits_ == 8) {
    for (int i = 0; i < 256; ++i) {
      pixels[4 * i + 0] = static_cast<std::uint8_t>(i);
      pixels[4 * i + 1] = static_cast<std::uint8_t>(i);
      pixels[4 * i + 2] = static_cast<std::uint8_t>(i);
      pixels[4 * i + 3] = 0;
    }
    pixels += link::kGreyPaletteSize;
  }
  for (std::uint32_t y = 0; y < imageHeight_; ++y) {
    const std::uint32_t sourceLine = imageBottomUp_ ? y : imageHeight_ - 1 - y;
    std::uint8_t* row = pixels + y * rowLength;
    std::memcpy(row, takenImage_ + sourceLine * sourceRow, sourceRow);
    // Clears the padding, which would otherwise keep old bytes of the block.
    std::memset(row + sourceRow, 0, rowLength - sourceRow);
  }
  return true;
}

}  // namespace zorvi::server
