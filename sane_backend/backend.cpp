// The SANE backend "zorvi": every SANE frontend acquires from the image server
// as the TWAIN data source does. One device, "server"; sane_start runs one
// acquisition round with the server (settings text, grab, the user's decision,
// image, the settings the user left, close) and keeps the image in memory, so
// sane_read never blocks.
//
// Thread rule: a handle is used by one thread at a time, as SANE requires; only
// sane_cancel may come from another thread (or a signal handler) while
// sane_start waits: it sets an atomic flag and the handle's own cancel event.
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/named_event.h"
#include "platform/window.h"
#include "sane_backend/frame.h"
#include "sane_backend/program_state.h"
#include "server_client/server_client.h"

// C linkage keeps the plain names sane_zorvi_*, which SANE's dll backend looks up as
// sane_<backend>_<function>. Default visibility exports them even when the library is built with
// hidden symbols.
#define ZORVI_EXPORT extern "C" __attribute__((visibility("default")))

namespace zorvi::sane {
namespace {

namespace pf = zorvi::platform;
using client::Reply;
using client::WaitOutcome;

constexpr SANE_Int kBuild = 1;
constexpr SANE_Int kDpi = 72;  // a camera has no optical resolution: the bitmap's nominal one
// The upper bound of the geometry options, their starting right and bottom corner, and the frame
// size assumed until a first image has given a real one.
constexpr SANE_Int kMaxPixels = 16384;
constexpr const char* kDeviceName = "server";

// ---- Debug output: SANE_DEBUG_ZORVI=<level> ---------------------------------------------

int debugLevel() {
  // Read once, on the first message: changing the environment later has no effect. Unset or
  // non-numeric text gives 0, which silences levels 1 (failures), 2 (calls) and 3 (progress of a
  // round).
  static const int level = [] {
    const char* value = std::getenv("SANE_DEBUG_ZORVI");
    return value ? std::atoi(value) : 0;
  }();
  return level;
}

// The attribute lets the compiler check the arguments against the format: argument 2 is the
// format, the values start at 3. A message longer than 1023 bytes is cut, not overrun.
__attribute__((format(printf, 2, 3))) void debug(int level, const char* format, ...) {
  if (level > debugLevel())
    return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "[zorvi] %s\n", line);
}

// ---- The device ------------------------------------------------------------------------

const SANE_Device kDevice = {kDeviceName, "Kelvaro", "Zorvi TWAIN", "video camera"};
// SANE device lists end with a null pointer. This one is static, so the frontend gets it without a
// copy and nothing has to be freed.
const SANE_Device* const kDeviceList[] = {&kDevice, nullptr};

// The values are the option numbers the frontend uses and the indexes into Handle::options. The
// four corners must stay together and in this order, because the code finds their slot in
// Handle::area as option - kOptTlX: kOptBrY is 10, kOptTlX is 7, so the slot is 3.
enum Option {
  kOptCount,
  kOptModeGroup,
  kOptMode,
  kOptResolution,
  kOptPreview,
  kOptInteractive,
  kOptGeometryGroup,
  kOptTlX,
  kOptTlY,
  kOptBrX,
  kOptBrY,
  kOptionCount,
};

SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY, nullptr};
// A SANE word list starts with its length, so this is one entry, kDpi.
const SANE_Word kResolutions[] = {1, kDpi};

// Everything one open device holds; sane_open allocates it and sane_close deletes it. It must stay
// at one address, since the option descriptors point to pixelRange inside it and the server client
// holds a pointer to cancelRequested. Members are destroyed in reverse order, so the client goes
// before the flag, the event and the window it was built with.
struct Handle {
  SANE_Option_Descriptor options[kOptionCount]{};
  SANE_Range pixelRange{0, kMaxPixels, 1};
  Mode mode = Mode::Color;
  SANE_Bool preview = SANE_FALSE;
  SANE_Bool interactive = SANE_TRUE;
  // Indexed by option - kOptTlX. The default covers the full frame for images up to kMaxPixels on
  // a side.
  SANE_Int area[4] = {0, 0, kMaxPixels, kMaxPixels};  // tl-x, tl-y, br-x, br-y

  pf::Window window;  // our identity at the server (ClientId)
  std::string cancelName;
  pf::NamedEvent cancelEvent;
  std::atomic<bool> cancelRequested{false};
  std::unique_ptr<client::ServerClient> server;
  // Kept from one round to the next; acquire() replaces it only after a successful attach.
  client::ServerLink link{};

  std::filesystem::path stateFile;
  ProgramState state;

  // True from a successful sane_start until dropImage(). While it is set, options can be read but
  // not changed, and the parameters come from the frame itself.
  std::atomic<bool> scanning{false};  // an image is being read
  Frame frame;
  std::size_t readOffset = 0;
  bool nonBlocking = false;
  int selectFd = -1;  // readable while image data is waiting
};

// Fills the descriptors for this handle. The constraint is a union, so each descriptor is first
// built with a null pointer and the member that matches its constraint type is set afterwards.
void describe(Handle& h) {
  auto& o = h.options;
  o[kOptCount] = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                  SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                  SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {nullptr}};
  o[kOptModeGroup] = {SANE_NAME_STANDARD,
                      SANE_TITLE_STANDARD,
                      SANE_DESC_STANDARD,
                      SANE_TYPE_GROUP,
                      SANE_UNIT_NONE,
                      0,
                      0,
                      SANE_CONSTRAINT_NONE,
                      {nullptr}};
  // The size 8 is the buffer a frontend must provide for the value: "Color" needs 6 bytes with its
  // NUL, "Gray" needs 5. A longer mode name would need a larger size here.
  o[kOptMode] = {SANE_NAME_SCAN_MODE,
                 SANE_TITLE_SCAN_MODE,
                 SANE_DESC_SCAN_MODE,
                 SANE_TYPE_STRING,
                 SANE_UNIT_NONE,
                 8,
                 SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                 SANE_CONSTRAINT_STRING_LIST,
                 {nullptr}};
  o[kOptMode].constraint.string_list = kModes;
  o[kOptResolution] = {SANE_NAME_SCAN_RESOLUTION,
                       SANE_TITLE_SCAN_RESOLUTION,
                       "The camera has no optical resolution; images carry this nominal one.",
                       SANE_TYPE_INT,
                       SANE_UNIT_DPI,
                       sizeof(SANE_Word),
                       SANE_CAP_SOFT_DETECT,
                       SANE_CONSTRAINT_WORD_LIST,
                       {nullptr}};
  o[kOptResolution].constraint.word_list = kResolutions;
  o[kOptPreview] = {SANE_NAME_PREVIEW,
                    SANE_TITLE_PREVIEW,
                    "Take the live frame at once, without waiting for \"Acquire!\".",
                    SANE_TYPE_BOOL,
                    SANE_UNIT_NONE,
                    sizeof(SANE_Word),
                    SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                    SANE_CONSTRAINT_NONE,
                    {nullptr}};
  o[kOptInteractive] = {"interactive",
                        "Interactive",
                        "Wait at the image server until the user presses \"Acquire!\" (or "
                        "\"Cancel!\"). Off: take the current frame at once, for scripts.",
                        SANE_TYPE_BOOL,
                        SANE_UNIT_NONE,
                        sizeof(SANE_Word),
                        SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                        SANE_CONSTRAINT_NONE,
                        {nullptr}};
  o[kOptGeometryGroup] = {SANE_NAME_GEOMETRY,
                          SANE_TITLE_GEOMETRY,
                          SANE_DESC_GEOMETRY,
                          SANE_TYPE_GROUP,
                          SANE_UNIT_NONE,
                          0,
                          0,
                          SANE_CONSTRAINT_NONE,
                          {nullptr}};
  // The corners differ only in their texts; type, unit, capabilities and range are shared by the
  // loop below.
  const struct {
    Option option;
    const char *name, *title, *desc;
  } corners[] = {
      {kOptTlX, SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X},
      {kOptTlY, SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y},
      {kOptBrX, SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X},
      {kOptBrY, SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y},
  };
  for (const auto& c : corners) {
    o[c.option] = {c.name,
                   c.title,
                   c.desc,
                   SANE_TYPE_INT,
                   SANE_UNIT_PIXEL,
                   sizeof(SANE_Word),
                   SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                   SANE_CONSTRAINT_RANGE,
                   {nullptr}};
    // Points into the handle, so the range lives as long as the descriptors do.
    o[c.option].constraint.range = &h.pixelRange;
  }
}

/// The area the geometry options ask for, in frame pixels.
Area wantedArea(const Handle& h) {
  return Area{h.area[0], h.area[1], h.area[2], h.area[3]};
}

// Makes the descriptor unreadable again. The first read takes the eventfd's count and resets it to
// 0; the next fails with EAGAIN and ends the loop. This relies on EFD_NONBLOCK, without which the
// second read would hang.
void clearSelectFd(Handle& h) {
  if (h.selectFd < 0)
    return;
  std::uint64_t count = 0;
  while (::read(h.selectFd, &count, sizeof count) > 0) {
  }
}

// Back to the state before sane_start: options can be changed again, the pixels are freed and a
// poll on the select descriptor no longer reports data. Calling it without an image does no harm.
void dropImage(Handle& h) {
  h.scanning = false;
  h.frame = Frame{};
  h.readOffset = 0;
  clearSelectFd(h);
}

// ---- One acquisition round ------------------------------------------------------------

/// Ends the round at the server after the caller cancelled.
SANE_Status cancelledRound(Handle& h) {
  debug(3, "cancelled: the session at the image server ends");
  if (!h.server->closeRound().ok())
    debug(1, "could not send the close command to the image server");
  return SANE_STATUS_CANCELLED;
}

// The result of close() is ignored, because the round is reported as an input/output error either
// way.
SANE_Status failedRound(Handle& h, const char* what) {
  debug(1, "%s", what);
  h.server->close();
  return SANE_STATUS_IO_ERROR;
}

// Runs one whole round and leaves the image in h.frame only when it returns SANE_STATUS_GOOD. It
// does not set scanning; sane_start does that after a last look at the cancel flag. Each step
// tests for a cancel before other failures, so that a cancel is reported as such and not as an
// input/output error.
SANE_Status acquire(Handle& h) {
  client::ServerClient& server = *h.server;
  server.beginRound();
  // attach() works on a copy, so a failed attempt leaves the handle's link as it was.
  client::ServerLink link = h.link;
  if (!server.attach(link)) {
    if (server.cancelled())
      return SANE_STATUS_CANCELLED;
    debug(1,
          "cannot load the image server: none runs, and the program that \"LoadPath\" names "
          "could not be started");
    return SANE_STATUS_IO_ERROR;
  }
  h.link = link;

  // The server first gets the settings this program left last time, so the grab below runs with
  // them.
  const Reply applied = server.setSettings(h.state.settings);
  if (applied.status == Reply::Status::Cancelled)
    return cancelledRound(h);
  if (applied.status == Reply::Status::Busy) {
    debug(1, "the image server is busy with another client");
    return SANE_STATUS_DEVICE_BUSY;
  }
  if (applied.status == Reply::Status::TimedOut)
    return failedRound(h, "the image server does not answer");
  // Most refusals here are only logged and the round goes on to the grab. The exception is a reply
  // without a client error whose result is kResultSettingsNotApplied: it is taken to mean that no
  // camera can be started, so a grab would be pointless.
  if (!applied.ok()) {
    debug(1, "the settings were not applied (status %d, result %u)",
          static_cast<int>(applied.status), applied.header.Result);
    if (applied.error == client::kClientOk &&
        applied.header.Result == link::kResultSettingsNotApplied)
      return failedRound(h, "the image server has no camera that can be started");
  }

  // Preview wins over interactive: with both on, the grab is sent with 0 and nobody is waited for.
  const bool interactive = h.interactive && !h.preview;
  const Reply grabbed = server.grab(interactive ? 1 : 0, h.window.handle());
  if (grabbed.status == Reply::Status::Cancelled)
    return cancelledRound(h);
  if (grabbed.status == Reply::Status::Busy) {
    debug(1, "the image server is busy with another client");
    return SANE_STATUS_DEVICE_BUSY;
  }
  if (!grabbed.ok()) {
    // Status Done means that the server did answer, so its result code can name the cause. Other
    // failures fall through to the general message.
    if (grabbed.status == Reply::Status::Done && grabbed.header.Result == link::kResultNoDevice)
      return failedRound(h, interactive ? "the image server has no camera ready"
                                        : "the image server has no camera ready (scan once "
                                          "interactively to choose the camera)");
    if (grabbed.status == Reply::Status::Done && grabbed.header.Result == link::kResultNoFrame)
      return failedRound(h, "no frame came from the camera in time");
    return failedRound(h, "the grab failed at the image server");
  }
  // A successful reply can still carry a cancel. This is a different case from Status::Cancelled
  // above, which stands for a cancel by our own caller.
  if (grabbed.cancelled()) {
    server.close();
    return SANE_STATUS_CANCELLED;
  }
  if (interactive) {
    debug(3, "waiting for \"Acquire!\" at the image server");
    // Only Ready leaves the switch and goes on to fetch the image. ServerGone returns without a
    // close command, as nobody is left to receive it.
    switch (server.waitForGrab()) {
      case WaitOutcome::Ready:
        break;
      case WaitOutcome::Cancelled:
        return cancelledRound(h);
      case WaitOutcome::ServerGone:
        debug(1, "the image server went away while waiting for the user");
        return SANE_STATUS_IO_ERROR;
      case WaitOutcome::TimedOut:
        return failedRound(h, "the image server stopped answering while waiting for the user");
      case WaitOutcome::NoEvent:
        return failedRound(h, "the grab event could not be made");
    }
  }

  client::ImageReply image = server.getImage();
  if (image.status == Reply::Status::Cancelled)
    return cancelledRound(h);
  // Tested before ok(), so that a press on "Cancel!" reaches the frontend as a cancel and not as a
  // missing image.
  if (image.cancelled()) {
    debug(3, "the user cancelled at the image server");
    server.close();
    return SANE_STATUS_CANCELLED;
  }
  if (!image.ok())
    return failedRound(h, "the image server delivered no image");
  debug(3, "image %ux%u, %u bits", image.width(), image.height(), image.bits());
  // Cuts and converts in one step, while the reply still holds the bitmap; image.available is
  // passed along with the size and depth the reply claims.
  ConvertResult converted = convertBitmap(image.image, image.available, image.width(),
                                          image.height(), image.bits(), h.mode, wantedArea(h));
  // The size of the full image, not of the cut area: with a 640x480 image and a 320x240 area, 640
  // and 480 are kept. sane_get_parameters uses them to predict the next scan. They are set before
  // the conversion is checked, so the prediction is right even after a failed one.
  h.state.width = image.width();
  h.state.height = image.height();
  image.release();
  if (!converted.frame) {
    debug(1, "%s", converted.error.c_str());
    server.close();
    return SANE_STATUS_INVAL;
  }
  h.frame = std::move(*converted.frame);

  // The settings the user left, for the next scan of this program.
  const client::SettingsReply left = server.getSettings();
  if (left.ok() && !left.cancelled() && !left.text.empty())
    h.state.settings = left.text;
  std::string error;
  // Saved even when no new settings came, because the image size may have changed.
  if (!saveState(h.stateFile, h.state, error))
    debug(1, "the settings were not kept: %s", error.c_str());
  if (!server.close().ok())
    debug(1, "could not send the close command to the image server");
  return SANE_STATUS_GOOD;
}

const char* statusName(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD:
      return "good";
    case SANE_STATUS_CANCELLED:
      return "cancelled";
    case SANE_STATUS_DEVICE_BUSY:
      return "device busy";
    case SANE_STATUS_INVAL:
      return "invalid argument";
    case SANE_STATUS_IO_ERROR:
      return "input/output error";
    default:
      return "error";
  }
}

// A null handle stays null, so each entry point tests the result before using it.
Handle* handleOf(SANE_Handle handle) {
  return static_cast<Handle*>(handle);
}

}  // namespace
}  // namespace zorvi::sane

using namespace zorvi::sane;

// ---- The SANE entry points -------------------------------------------------------------

ZORVI_EXPORT SANE_Status sane_zorvi_init(SANE_Int* version_code, SANE_Auth_Callback) {
  debug(2, "init, version 1.0.%d", kBuild);
  if (version_code)
    *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, kBuild);
  return SANE_STATUS_GOOD;
}

// Nothing global is held, so there is nothing to free. Open handles are not tracked; each one
// needs its own sane_close.
ZORVI_EXPORT void sane_zorvi_exit() {
  debug(2, "exit");
}

// The second argument (local devices only) is ignored: the same single device is listed either
// way.
ZORVI_EXPORT SANE_Status sane_zorvi_get_devices(const SANE_Device*** device_list, SANE_Bool) {
  if (!device_list)
    return SANE_STATUS_INVAL;
  *device_list = const_cast<const SANE_Device**>(kDeviceList);
  return SANE_STATUS_GOOD;
}

// A null or empty name means the default device, as SANE asks. The handle stays in a unique_ptr
// until the end, so each early return frees the window and whatever else exists by then; *handle
// is written only on success.
ZORVI_EXPORT SANE_Status sane_zorvi_open(SANE_String_Const name, SANE_Handle* handle) {
  if (!handle)
    return SANE_STATUS_INVAL;
  if (name && name[0] != '\0' && std::strcmp(name, kDeviceName) != 0 &&
      std::strcmp(name, "zorvi:server") != 0) {
    debug(1, "open: no device \"%s\" (the device is \"%s\")", name, kDeviceName);
    return SANE_STATUS_INVAL;
  }
  auto h = std::make_unique<Handle>();
  describe(*h);
  h->window = pf::Window::create(nullptr);
  if (!h->window.valid()) {
    debug(1, "open: no window for the image server (%s)", std::strerror(h->window.error()));
    return SANE_STATUS_IO_ERROR;
  }
  // A cancel event of our own: the shared "ClientCancelSyncObj" would stop every
  // other client of this user too.
  static std::atomic<unsigned> counter{0};
  // The name must be unique for each open handle, or cancelling one would stop another. Process
  // 4242 with window handle 77 gives "ZorviSaneCancel.4242.77.1" on its first open, and the
  // counter ends in 2 on the next.
  h->cancelName = "ZorviSaneCancel." + std::to_string(::getpid()) + "." +
                  std::to_string(h->window.handle()) + "." + std::to_string(++counter);
  // Manual reset keeps the event set once sane_cancel has fired it, so later waits of the same
  // round see it too. sane_start resets it.
  h->cancelEvent = pf::NamedEvent::create(h->cancelName, pf::EventReset::Manual);
  if (!h->cancelEvent.valid()) {
    debug(1, "open: no cancel event");
    return SANE_STATUS_IO_ERROR;
  }
  // The client gets both halves of a cancel: the flag to look at and the name of the event that
  // ends a wait. Both must exist before this line.
  h->server = std::make_unique<zorvi::client::ServerClient>(h->window.handle(), &h->cancelRequested,
                                                            h->cancelName);
  h->link.ClientId = h->window.handle();
  h->link.HostWindow = h->window.handle();
  const std::string program = programName();
  h->stateFile = stateFile(program);
  h->state = loadState(h->stateFile);
  // A failure does not fail the open: selectFd is then -1 and sane_get_select_fd answers that it
  // is unsupported.
  h->selectFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  debug(2, "open: client window %08x, settings of \"%s\" (%zu bytes) in %s", h->window.handle(),
        program.c_str(), h->state.settings.size(), h->stateFile.c_str());
  *handle = h.release();
  return SANE_STATUS_GOOD;
}

ZORVI_EXPORT void sane_zorvi_close(SANE_Handle handle) {
  Handle* h = handleOf(handle);
  if (!h)
    return;
  debug(2, "close");
  // A plain int that no destructor closes, unlike the other members.
  if (h->selectFd >= 0)
    ::close(h->selectFd);
  delete h;  // the window goes: the server quits once no client window of it is left
}

ZORVI_EXPORT const SANE_Option_Descriptor* sane_zorvi_get_option_descriptor(SANE_Handle handle,
                                                                            SANE_Int option) {
  Handle* h = handleOf(handle);
  if (!h || option < 0 || option >= kOptionCount)
    return nullptr;
  // Points into the handle, so it is valid until sane_close.
  return &h->options[option];
}

// Reads and writes one option. The checks go from general to specific: option number, group,
// running scan, then the action. Groups have no value and are refused before the switches, which
// is why both default branches can only mean a geometry corner.
ZORVI_EXPORT SANE_Status sane_zorvi_control_option(SANE_Handle handle, SANE_Int option,
                                                   SANE_Action action, void* value,
                                                   SANE_Int* info) {
  Handle* h = handleOf(handle);
  if (info)
    *info = 0;
  if (!h || option < 0 || option >= kOptionCount)
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor& d = h->options[option];
  if (d.type == SANE_TYPE_GROUP)
    return SANE_STATUS_INVAL;
  // Changing the mode or area now would not match the image being read. Reading values stays
  // allowed.
  if (h->scanning && action != SANE_ACTION_GET_VALUE)
    return SANE_STATUS_DEVICE_BUSY;
  auto* word = static_cast<SANE_Word*>(value);

  if (action == SANE_ACTION_GET_VALUE) {
    if (!value)
      return SANE_STATUS_INVAL;
    switch (option) {
      case kOptCount:
        *word = kOptionCount;
        break;
      case kOptMode:
        // The caller's buffer must have the descriptor's size, 8 bytes; both names fit.
        std::strcpy(static_cast<char*>(value), h->mode == Mode::Color ? kModes[0] : kModes[1]);
        break;
      case kOptResolution:
        *word = kDpi;
        break;
      case kOptPreview:
        *word = h->preview;
        break;
      case kOptInteractive:
        *word = h->interactive;
        break;
      default:
        *word = h->area[option - kOptTlX];
        break;
    }
    return SANE_STATUS_GOOD;
  }

  if (!(d.cap & SANE_CAP_SOFT_SELECT))
    return SANE_STATUS_INVAL;  // read-only: the count and the resolution
  SANE_Int changed = 0;
  if (action == SANE_ACTION_SET_AUTO)
    return SANE_STATUS_INVAL;  // no option has an automatic setting
  if (action != SANE_ACTION_SET_VALUE || !value)
    return SANE_STATUS_INVAL;
  switch (option) {
    case kOptMode: {
      const char* text = static_cast<const char*>(value);
      if (std::strcmp(text, kModes[0]) == 0) {
        h->mode = Mode::Color;
      } else if (std::strcmp(text, kModes[1]) == 0) {
        h->mode = Mode::Gray;
      } else {
        debug(1, "mode \"%s\" is not one of Color, Gray", text);
        return SANE_STATUS_INVAL;
      }
      // The mode changes the format and the bytes per line, so the frontend must ask for the
      // parameters again.
      changed = SANE_INFO_RELOAD_PARAMS;
      break;
    }
    case kOptPreview:
    case kOptInteractive: {
      if (*word != SANE_FALSE && *word != SANE_TRUE)
        return SANE_STATUS_INVAL;
      (option == kOptPreview ? h->preview : h->interactive) = *word;
      break;
    }
    default: {
      SANE_Int v = *word;
      // An out-of-range corner is not refused but moved to the nearest limit and written back:
      // 20000 becomes 16384 and -5 becomes 0. SANE_INFO_INEXACT tells the frontend to look at the
      // value it really got.
      if (v < h->pixelRange.min || v > h->pixelRange.max) {
        v = v < h->pixelRange.min ? h->pixelRange.min : h->pixelRange.max;
        *word = v;
        changed |= SANE_INFO_INEXACT;
      }
      // Each corner is stored by itself, without comparing it to the opposite one, so a frontend
      // may set the four in any order.
      h->area[option - kOptTlX] = v;
      changed |= SANE_INFO_RELOAD_PARAMS;
      break;
    }
  }
  if (info)
    *info = changed;
  return SANE_STATUS_GOOD;
}

// Exact while an image is held, an estimate before that. The estimate can differ from the next
// scan when the server delivers another image size.
ZORVI_EXPORT SANE_Status sane_zorvi_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  Handle* h = handleOf(handle);
  if (!h || !params)
    return SANE_STATUS_INVAL;
  std::uint32_t width = 0, height = 0;
  Mode mode = h->mode;
  if (h->scanning) {
    width = h->frame.width;
    height = h->frame.height;
    mode = h->frame.mode;
  } else {
    // Before the scan: the area cut from a frame of the last image's size.
    const std::uint32_t fw = h->state.width ? h->state.width : kMaxPixels;
    const std::uint32_t fh = h->state.height ? h->state.height : kMaxPixels;
    const Area area = clampArea(wantedArea(*h), fw, fh);
    width = static_cast<std::uint32_t>(area.right - area.left);
    height = static_cast<std::uint32_t>(area.bottom - area.top);
  }
  params->format = mode == Mode::Color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  params->last_frame = SANE_TRUE;
  params->depth = 8;
  params->pixels_per_line = static_cast<SANE_Int>(width);
  // Lines have no padding: 640 pixels take 1920 bytes in color and 640 in gray.
  params->bytes_per_line = static_cast<SANE_Int>(width * (mode == Mode::Color ? 3 : 1));
  // In SANE, -1 means that the number of lines is not known yet. That is the answer until a first
  // image has left its height in the state.
  params->lines = h->scanning || h->state.height ? static_cast<SANE_Int>(height) : -1;
  return SANE_STATUS_GOOD;
}

ZORVI_EXPORT SANE_Status sane_zorvi_start(SANE_Handle handle) {
  Handle* h = handleOf(handle);
  if (!h)
    return SANE_STATUS_INVAL;
  if (h->scanning)
    dropImage(*h);  // the previous image was not read to its end
  // A cancel left over from an earlier round must be cleared before acquire(), or this round would
  // end at once. The event needs it as well as the flag, because it stays set until reset.
  h->cancelRequested = false;
  h->cancelEvent.reset();
  h->nonBlocking = false;
  debug(2, "start: %s, %s%s", h->mode == Mode::Color ? "Color" : "Gray",
        h->interactive ? "interactive" : "not interactive", h->preview ? ", preview" : "");
  const SANE_Status status = acquire(*h);
  if (status != SANE_STATUS_GOOD) {
    debug(2, "start: %s", statusName(status));
    return status;
  }
  // A cancel may arrive after the last step that looks for one. The finished image is then dropped
  // here; scanning is still false, so clearing the frame is enough.
  if (h->cancelRequested) {
    h->frame = Frame{};
    return SANE_STATUS_CANCELLED;
  }
  h->readOffset = 0;
  h->scanning = true;
  // Makes the descriptor readable for as long as the image is held. sane_read does not consume the
  // count with each block; dropImage() clears it at the end.
  if (h->selectFd >= 0) {
    const std::uint64_t one = 1;
    (void)::write(h->selectFd, &one, sizeof one);
  }
  debug(2, "start: %ux%u ready", h->frame.width, h->frame.height);
  return SANE_STATUS_GOOD;
}

// Hands out the image in blocks. For 100000 bytes and a max_length of 32768 it returns three full
// blocks, then 1696 bytes, then SANE_STATUS_EOF, which also drops the image. Further calls give
// EOF again, since scanning is false.
ZORVI_EXPORT SANE_Status sane_zorvi_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length,
                                         SANE_Int* length) {
  Handle* h = handleOf(handle);
  if (length)
    *length = 0;
  if (!h || !data || !length || max_length < 0)
    return SANE_STATUS_INVAL;
  // Comes before the scanning test, so after a cancel each read reports SANE_STATUS_CANCELLED,
  // even once the image is gone, until the next sane_start clears the flag.
  if (h->cancelRequested) {
    dropImage(*h);
    return SANE_STATUS_CANCELLED;
  }
  if (!h->scanning)
    return SANE_STATUS_EOF;
  const std::size_t left = h->frame.bytes.size() - h->readOffset;
  if (left == 0) {
    dropImage(*h);
    return SANE_STATUS_EOF;
  }
  const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(max_length));
  std::memcpy(data, h->frame.bytes.data() + h->readOffset, n);
  h->readOffset += n;
  *length = static_cast<SANE_Int>(n);
  return SANE_STATUS_GOOD;
}

ZORVI_EXPORT void sane_zorvi_cancel(SANE_Handle handle) {
  Handle* h = handleOf(handle);
  if (!h)
    return;
  // Only flags: this may run in a signal handler or beside sane_start. The
  // image is dropped by the next sane_read or sane_start.
  h->cancelRequested = true;
  // Set after the flag, so a wait that this event ends finds the flag already true.
  h->cancelEvent.set();
}

ZORVI_EXPORT SANE_Status sane_zorvi_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  Handle* h = handleOf(handle);
  if (!h || !h->scanning)
    return SANE_STATUS_INVAL;
  // The image is in memory: reads never block, either way.
  h->nonBlocking = non_blocking == SANE_TRUE;
  return SANE_STATUS_GOOD;
}

// Available only while an image is held. The handle keeps ownership and closes the descriptor in
// sane_close; the frontend should only poll it, because reading it would take away the signal.
ZORVI_EXPORT SANE_Status sane_zorvi_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  Handle* h = handleOf(handle);
  if (!h || !fd || !h->scanning)
    return SANE_STATUS_INVAL;
  if (h->selectFd < 0)
    return SANE_STATUS_UNSUPPORTED;
  *fd = h->selectFd;
  return SANE_STATUS_GOOD;
}
