#pragma once
// Everything that crosses between the data source and the image server: the
// request block, the commands and result codes, the two messages, the object and
// registry names, the command line and the time limits. Both deliverables compile
// this one definition.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvi::link {

// ---- Registry ---------------------------------------------------------------
inline constexpr const char* kRegistryKey = "Software\\Kelvaro\\Zorvi Image Server 2.2";
inline constexpr const char* kValueServerWindow = "HMWND";     // HKCU, REG_DWORD
inline constexpr const char* kValueStartTicks = "StartTicks";  // HKCU, REG_SZ "%u" (DWORD accepted)
inline constexpr const char* kValueStartTime = "StartTime";    // HKCU, REG_SZ "%u"
inline constexpr const char* kValueWaitIdleTicks = "WaitIdleTicks";  // HKCU, REG_DWORD
inline constexpr const char* kValueWaitAppTicks = "WaitAppTicks";    // HKCU, REG_DWORD
inline constexpr const char* kValueLoadPath = "LoadPath";            // HKLM, REG_SZ
inline constexpr const char* kValueVendor = "Vendor";                // HKLM, REG_DWORD

inline constexpr std::uint32_t kDefaultWaitIdleTicks = 10000;
inline constexpr std::uint32_t kDefaultWaitAppTicks = 10000;
inline constexpr std::size_t kLoadPathMax = 260;  // buffer, at most 259 characters
inline constexpr std::size_t kStartTicksTextMax = 30;

// ---- Command line -----------------------------------------------------------
inline constexpr const char* kCommandLineKeyword = "onlyClientStartsServer";
inline constexpr const char* kHostModeWordTwain = "TWAIN";
inline constexpr const char* kHostModeWordTarvel = "TVL";

enum HostMode : std::uint32_t { HostTarvel = 1, HostTwain = 2, HostOther = 3 };

// ---- Named objects ----------------------------------------------------------
inline constexpr const char* kStartEventName = "StartAppSyncObj";   // auto-reset
inline constexpr const char* kGrabEventName = "GrabSyncObj";        // client: manual-reset
inline constexpr const char* kSettingEventName = "SettingSyncObj";  // auto-reset
inline constexpr const char* kClientCancelEventName = "ClientCancelSyncObj";  // manual-reset
inline constexpr const char* kRequestBlockPrefix = "GRBSRVMEM";

/// "GRBSRVMEM" followed by the number right-aligned in 8 characters ("%s%8lu").
std::string requestBlockName(std::uint32_t requestNumber);

// ---- Messages ---------------------------------------------------------------
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t WM_GRBSRV_REQUEST = kWmUser + 1;    // wParam ticket, lParam number
inline constexpr std::uint32_t WM_GRBSRV_NEWID = kWmUser + 2;      // wParam ticket
inline constexpr std::uint32_t kWmStartHandshake = kWmUser + 205;  // server-internal
inline constexpr std::uint32_t kPollTimerId = 1166;
inline constexpr std::uint32_t kPollPeriodMs = 500;

// ---- Time limits ------------------------------------------------------------
inline constexpr std::uint32_t kStartWaitSliceMs = 1000;     // start event, waited in slices
inline constexpr std::uint32_t kClientPingPeriodMs = 1000;   // ping while the user decides
inline constexpr std::uint32_t kFrameWaitTries = 10;         // frame for a grab: tries ...
inline constexpr std::uint32_t kFrameWaitMs = 1000;          // ... of this long
inline constexpr std::uint32_t kApplySettingsIdleMs = 2000;  // idle processing after settings
inline constexpr std::uint32_t kAcquireImageTries = 10;      // image in the view at "Acquire!"
inline constexpr std::uint32_t kAcquireImageTryMs = 200;
// The client's sends are bounded: a server that does not answer in time counts
// as hung, and the client's cancel event cuts every wait but the closing one.
inline constexpr std::uint32_t kClientPingTimeoutMs = 900;       // ping: the server hangs
inline constexpr std::uint32_t kClientRequestTimeoutMs = 30000;  // any other command
inline constexpr std::uint32_t kClientCloseTimeoutMs = 1000;     // GRBSRV_CMD_CLOSE (not cancelled)

/// Request numbers: 0xF0000 plus a 16-bit counter that is incremented first.
inline constexpr std::uint32_t kRequestNumberBase = 0xF0000;

/// Return values of WM_GRBSRV_REQUEST (WM_GRBSRV_NEWID returns kReturnWrongTicket
/// or the next request number).
enum RequestReturn : std::intptr_t {
  kReturnHandled = 0,
  kReturnBusy = 1,
  kReturnWrongTicket = 4,
  kReturnNoBlock = 5,
  kReturnBadVersion = 11,
};

// ---- Commands and results ---------------------------------------------------
enum Command : std::uint16_t {
  GRBSRV_CMD_PING = 1,
  GRBSRV_CMD_BEGIN_SETTINGS = 2,
  GRBSRV_CMD_SETTINGS_LENGTH = 3,
  GRBSRV_CMD_GET_SETTINGS = 4,
  GRBSRV_CMD_SET_SETTINGS = 5,
  GRBSRV_CMD_GRAB = 6,
  GRBSRV_CMD_GET_IMAGE = 7,
  GRBSRV_CMD_GET_FORMAT = 8,
  GRBSRV_CMD_CLOSE = 9,
};

enum Result : std::uint32_t {
  kResultOk = 0,
  kResultCancelled = 2,
  kResultNoImage = 3,
  kResultNoFrame = 7,
  kResultNoDevice = 8,
  kResultSettingsNotApplied = 9,
};

inline constexpr std::uint32_t kProtocolVersion = 1;

// ---- Request block ----------------------------------------------------------
#pragma pack(push, 1)
/// The 72-byte header at the start of every request block. Little-endian.
struct GrabRequest {
  std::uint32_t ClientId;         // 0
  std::uint32_t StartTicks;       // 4
  std::uint16_t Command;          // 8
  std::uint16_t Unused10;         // 10
  std::uint32_t HostMode;         // 12
  std::uint32_t ProtocolVersion;  // 16
  std::uint32_t ParamA;           // 20
  std::uint32_t ParamB;           // 24
  std::uint32_t ParamC;           // 28
  std::uint32_t DataLength;       // 32
  std::uint32_t ImageWidth;       // 36  (client: settings text address slot)
  std::uint32_t ImageHeight;      // 40
  std::uint8_t ImageBits;         // 44
  std::uint8_t Unused45[3];       // 45
  std::uint32_t ImageSize;        // 48
  std::uint32_t ClientOwn52;      // 52  client bookkeeping (image), never touched by the server
  std::uint32_t ClientOwn56;      // 56  client bookkeeping (release), zeroed for commands 6 and 7
  std::uint32_t ClientOwn60;      // 60  client bookkeeping (block)
  std::uint32_t Result;           // 64  written by the server
  std::uint32_t ClientError;      // 68  the client's own error code, never touched by the server
};
#pragma pack(pop)

static_assert(sizeof(GrabRequest) == 72);
static_assert(offsetof(GrabRequest, StartTicks) == 4);
static_assert(offsetof(GrabRequest, Command) == 8);
static_assert(offsetof(GrabRequest, HostMode) == 12);
static_assert(offsetof(GrabRequest, ProtocolVersion) == 16);
static_assert(offsetof(GrabRequest, ParamA) == 20);
static_assert(offsetof(GrabRequest, ParamB) == 24);
static_assert(offsetof(GrabRequest, ParamC) == 28);
static_assert(offsetof(GrabRequest, DataLength) == 32);
static_assert(offsetof(GrabRequest, ImageWidth) == 36);
static_assert(offsetof(GrabRequest, ImageHeight) == 40);
static_assert(offsetof(GrabRequest, ImageBits) == 44);
static_assert(offsetof(GrabRequest, ImageSize) == 48);
static_assert(offsetof(GrabRequest, ClientOwn52) == 52);
static_assert(offsetof(GrabRequest, ClientOwn56) == 56);
static_assert(offsetof(GrabRequest, ClientOwn60) == 60);
static_assert(offsetof(GrabRequest, Result) == 64);
static_assert(offsetof(GrabRequest, ClientError) == 68);

// ---- What each command keeps in ParamA, ParamB and ParamC ---------------------
// Commands 2 (begin settings) and 6 (grab), from the client.

/// The user decides at the server (ParamA not 0); for command 2: the device is still
/// to be started.
constexpr bool isInteractive(const GrabRequest& r) {
  return r.ParamA != 0;
}
constexpr void setInteractive(GrabRequest& r, bool interactive) {
  r.ParamA = interactive ? 1u : 0u;
}
/// The host window to disable while the server is in front (ParamB), when ParamC asks
/// for it; 0 when none.
constexpr std::uint32_t hostWindowToDisable(const GrabRequest& r) {
  return r.ParamC != 0 ? r.ParamB : 0u;
}
constexpr void setHostWindowToDisable(GrabRequest& r, std::uint32_t window) {
  r.ParamB = window;
  r.ParamC = window != 0 ? 1u : 0u;
}

// Replies of commands 2 and 3 (settings length).

/// The length of the current settings text (ParamA).
constexpr std::uint32_t settingsLength(const GrabRequest& r) {
  return r.ParamA;
}
constexpr void setSettingsLength(GrabRequest& r, std::uint32_t length) {
  r.ParamA = length;
}

// Reply of command 8 (get format).

struct ImageFormat {
  std::uint32_t bits = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
/// Bits per pixel (ParamA), width (ParamB) and height (ParamC) of the taken image.
constexpr ImageFormat imageFormat(const GrabRequest& r) {
  return {r.ParamA, r.ParamB, r.ParamC};
}
constexpr void setImageFormat(GrabRequest& r, const ImageFormat& format) {
  r.ParamA = format.bits;
  r.ParamB = format.width;
  r.ParamC = format.height;
}

inline constexpr std::size_t kHeaderSize = sizeof(GrabRequest);
inline constexpr std::size_t kBitmapInfoHeaderSize = 40;
inline constexpr std::size_t kGreyPaletteSize = 1024;
/// The longest settings text either side accepts (what a client reserves at most).
inline constexpr std::uint32_t kMaxSettingsLength = 16u << 20;

/// Bytes of one bitmap row: width x bits / 8 rounded up to a multiple of 4.
constexpr std::uint64_t bitmapRowLength(std::uint32_t width, std::uint32_t bits) {
  return ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
}

/// Size of the packed bitmap of command 7: rows + 40-byte header (+ 1024-byte
/// palette for 8 bits). 64 bits; exact for every format whose bitmap can fit
/// a block (see bitmapSizeFits for formats announced by the other side).
constexpr std::uint64_t bitmapSize(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  return bitmapRowLength(width, bits) * height + kBitmapInfoHeaderSize +
         (bits == 8 ? kGreyPaletteSize : 0);
}

/// True when the bitmap of a format can be computed without overflow and its
/// size fits the 32-bit ImageSize field (and so a block).
constexpr bool bitmapSizeFits(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  const std::uint64_t row = bitmapRowLength(width, bits);
  if (height != 0 && row > (0xFFFFFFFFull - kBitmapInfoHeaderSize - kGreyPaletteSize) / height)
    return false;
  return bitmapSize(width, height, bits) <= 0xFFFFFFFFull;
}

static_assert(bitmapRowLength(641, 24) == 1924);
static_assert(bitmapRowLength(642, 24) == 1928);

}  // namespace zorvi::link
