/*
 * Answers TWAIN calls for one application at a time by running a state machine that moves between
 * loaded, open, enabled, transfer-ready and transferring. A call passes the origin check, is
 * looked up by data argument type in the table of its data group, and lands in a handler that
 * checks state, message and pointer before acting. Failures past the origin check leave a
 * condition code that the host fetches with a separate status call. A client thread shares the
 * state, the busy flag, the capability table and the image slot, so the order of state changes
 * around starting and stopping it matters.
 */
#include "twain_source/session.h"

#include <cstring>

#include "platform/message_box.h"

namespace zorvi::twain {

namespace {

template <std::size_t N>
void copyText(char (&to)[N], const char* text) {
  // Copying stops at N - 1 characters, so the last byte stays zero from the memset and a text that
  // is too long is cut but still terminated.
  std::memset(to, 0, N);
  std::strncpy(to, text, N - 1);
}

// Identity fields are fixed-size arrays that the host may fill to the last byte; strnlen keeps the
// view inside the field when there is no terminator.
std::string_view boundedText(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

}  // namespace

// Compares whole words, case-sensitively: "Adobe Systems" matches at its first word, while
// "AdobeX" and "adobe" do not.
bool manufacturerIsAdobe(std::string_view manufacturer) {
  std::size_t start = 0;
  while (start <= manufacturer.size()) {
    std::size_t end = manufacturer.find(' ', start);
    if (end == std::string_view::npos)
      end = manufacturer.size();
    if (manufacturer.substr(start, end - start) == "Adobe")
      return true;
    // Steps past the blank. After the last word, start becomes size + 1 and ends the loop; an
    // empty string is tried once as an empty word and gives false.
    start = end + 1;
  }
  return false;
}

HostKindDecision decideHostKind(std::optional<std::uint32_t> vendor,
                                std::string_view manufacturer) {
  HostKindDecision decision;
  const std::uint32_t value = vendor.value_or(0);
  if (value == 1 || value == 2) {
    decision.hostKind = static_cast<int>(value);
    return decision;
  }
  decision.hostKind = manufacturerIsAdobe(manufacturer) ? HostAdobe : HostOrdinary;
  // Asks for a reset only when a value was read and is neither 0, 1 nor 2: a vendor of 7 gives
  // true, 0 or an unreadable value gives false. The unreadable case is handled by open().
  decision.rewriteVendor = vendor.has_value() && value != 0;
  return decision;
}

TW_IDENTITY initialSourceIdentity() {
  TW_IDENTITY id{};
  id.Id = 0;
  id.Version.MajorNum = 2;
  id.Version.MinorNum = 2;
  id.Version.Language = TWLG_USA;
  id.Version.Country = TWCY_USA;
  copyText(id.Version.Info, "Version 2.2");
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 5;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
  copyText(id.Manufacturer, "Kelvaro");
  copyText(id.ProductFamily, "TWAIN");
  copyText(id.ProductName, "Zorvi TWAIN");
  return id;
}

// The row with the null handler ends the search in entry(), so it must stay last in both tables; a
// row placed after it would never be reached.
const Session::Triplet Session::kControlTriplets[] = {
    {DAT_IDENTITY, &Session::identity},         {DAT_USERINTERFACE, &Session::userInterface},
    {DAT_CAPABILITY, &Session::capability},     {DAT_STATUS, &Session::status},
    {DAT_PENDINGXFERS, &Session::pendingXfers}, {DAT_SETUPMEMXFER, &Session::setupMemXfer},
    {DAT_XFERGROUP, &Session::xferGroup},       {0, nullptr},
};

const Session::Triplet Session::kImageTriplets[] = {
    {DAT_IMAGEINFO, &Session::imageInfo},
    {DAT_IMAGELAYOUT, &Session::imageLayout},
    {DAT_IMAGEMEMXFER, &Session::imageMemXfer},
    {DAT_IMAGENATIVEXFER, &Session::imageNativeXfer},
    {0, nullptr},
};

Session::Session(SessionEnvironment& environment)
    : env_(environment), sourceIdentity_(initialSourceIdentity()) {}

TW_UINT16 Session::entry(const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                         TW_MEMREF data) {
  // 1. Only the recorded application may talk to the source. A call without an
  //    origin cannot be told apart from a foreign one.
  if (origin == nullptr)
    return TWRC_FAILURE;
  // Until an application is recorded its Id is 0 and any origin passes, which is what lets the
  // opening call through. This refusal leaves the condition code untouched.
  if (appIdentity_.Id != 0 && origin->Id != appIdentity_.Id)
    return TWRC_FAILURE;

  // 2. Host events are never ours: the user interface lives in the server.
  if (msg == MSG_PROCESSEVENT) {
    // MSG_NULL tells the host that there is no source message to act on for this event.
    if (data != nullptr)
      static_cast<TW_EVENT*>(data)->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }

  // 3. Triplets outside DG_CONTROL start with a clean condition code.
  if (dg != DG_CONTROL && dat != DAT_STATUS)
    conditionCode_ = TWCC_SUCCESS;

  // 4./5. Dispatch.
  const Triplet* table = nullptr;
  if (dg == DG_CONTROL) {
    table = kControlTriplets;
  } else if (dg == DG_IMAGE) {
    table = kImageTriplets;
  } else {
    return fail(TWCC_BADPROTOCOL);
  }
  for (const Triplet* row = table; row->handler != nullptr; ++row) {
    if (row->dat == dat) {
      // Handlers receive only message and data, so the origin travels through this member to
      // identity(), which passes it to open(). It is cleared afterwards because the pointer
      // belongs to the caller and is meaningful only during the call.
      origin_ = origin;
      const TW_UINT16 rc = (this->*(row->handler))(msg, data);
      origin_ = nullptr;
      return rc;
    }
  }
  return fail(TWCC_BADPROTOCOL);
}

void Session::markTransferReady() {
  // The compare-and-exchange changes the state only if it is still StateEnabled at that instant. A
  // late call from the client thread therefore cannot pull a source in StateOpen or
  // StateTransferring to StateXferReady.
  int expected = StateEnabled;
  state_.compare_exchange_strong(expected, StateXferReady);
}

void Session::shutdown() {
  // The client thread has to end first, since it can reach both the image slot and the capability
  // table that are freed next.
  env_.stopClient(true);
  image_.clear();
  capabilities_.release();
}

// ---- DG_CONTROL ------------------------------------------------------------------

TW_UINT16 Session::identity(TW_UINT16 msg, TW_MEMREF data) {
  switch (msg) {
    case MSG_GET:
      if (data == nullptr)
        return fail(TWCC_BADVALUE);
      std::memcpy(data, &sourceIdentity_, sizeof sourceIdentity_);
      return TWRC_SUCCESS;
    case MSG_OPENDS:
      return open(origin_, data);
    case MSG_CLOSEDS:
      return close();
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Session::open(const TW_IDENTITY* origin, TW_MEMREF data) {
  if (state_.load() != StateLoaded)
    return fail(TWCC_SEQERROR);
  if (appIdentity_.Id != 0)
    return fail(TWCC_MAXCONNECTIONS);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  // Recording the application's identity here is what makes entry() turn away other origins from
  // now on. The source's identity is taken from the host's block, so a later MSG_GET returns that
  // copy, including the Id it carries.
  std::memcpy(&appIdentity_, origin, sizeof appIdentity_);
  std::memcpy(&sourceIdentity_, data, sizeof sourceIdentity_);
  state_.store(StateOpen);

  const std::optional<std::uint32_t> vendor = env_.readVendor();
  // A value that could not be read is written as 0, so a later open that can read it finds 0 and
  // lets the manufacturer decide.
  if (!vendor)
    env_.writeVendor(0);
  const HostKindDecision decision = decideHostKind(
      vendor, boundedText(appIdentity_.Manufacturer, sizeof appIdentity_.Manufacturer));
  if (decision.rewriteVendor)
    env_.writeVendor(0);
  hostKind_ = decision.hostKind;
  // Needs the host kind, which in turn needs the recorded manufacturer, so this has to come after
  // both.
  capabilities_.build(hostKind_);
  return TWRC_SUCCESS;
}

TW_UINT16 Session::close() {
  if (!inState(StateOpen, StateTransferring))
    return fail(TWCC_SEQERROR);
  // A client thread still running reads the capability table: it is stopped
  // before the table goes.
  if (state_.load() >= StateEnabled) {
    // The exchange reads and clears the busy flag in one step. If it was set, the thread is only
    // waited for; otherwise it is told to cancel first.
    env_.stopClient(!serverBusy_.exchange(false));
  }
  // An Id of 0 reopens the origin check in entry(), so another application can open the source.
  appIdentity_.Id = 0;
  state_.store(StateLoaded);
  capabilities_.release();
  image_.clear();
  return TWRC_SUCCESS;
}

TW_UINT16 Session::userInterface(TW_UINT16 msg, TW_MEMREF data) {
  switch (msg) {
    case MSG_ENABLEDS:
      return enable(data);
    case MSG_DISABLEDS:
      return disable();
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Session::enable(TW_MEMREF data) {
  if (state_.load() != StateOpen)
    return fail(TWCC_SEQERROR);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
  // The state must be enabled before the thread starts: markTransferReady() acts only on
  // StateEnabled, so a quick image would otherwise go unannounced in the state. The busy flag is
  // cleared beforehand too, so that a report from the new thread is not wiped out.
  state_.store(StateEnabled);
  serverBusy_.store(false);
  if (!env_.startClient(ui->hParent)) {
    // Without a client thread nothing would ever be acquired: the enable fails
    // and the source stays open.
    env_.debug("\nCannot create the client thread!\n");
    state_.store(StateOpen);
    return fail(TWCC_LOWMEMORY);
  }
  // The client starts the same way whatever ShowUI says; TWRC_CHECKSTATUS tells a host that asked
  // for no user interface that its request was not met exactly.
  return ui->ShowUI == TW_FALSE ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
}

TW_UINT16 Session::disable() {
  if (!inState(StateEnabled, StateTransferring))
    return fail(TWCC_SEQERROR);
  if (serverBusy_.exchange(false)) {
    env_.messageBox("Image Server is busy!", "TWAIN", platform::MbOk | platform::MbTopmost);
    env_.stopClient(false);  // it ended by itself; this only collects it
  } else {
    env_.stopClient(true);
  }
  // Runs after the thread has ended, so no new bitmap can arrive while an unfinished transfer is
  // being wound up.
  image_.endTransfer();
  state_.store(StateOpen);
  return TWRC_SUCCESS;
}

TW_UINT16 Session::capability(TW_UINT16 msg, TW_MEMREF data) {
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  // Only a recorded application has a protocol; without one the table is empty
  // and every capability is simply unsupported.
  const bool oldProtocol =
      appIdentity_.Id != 0 && appIdentity_.ProtocolMajor <= 1 && appIdentity_.ProtocolMinor <= 5;
  // The old-protocol flag is set for an application announcing 1.5, but not for one announcing 1.9
  // or 2.2.
  return capabilities_.negotiate(msg, *static_cast<TW_CAPABILITY*>(data), conditionCode_,
                                 oldProtocol);
}

TW_UINT16 Session::status(TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_GET)
    return fail(TWCC_BADPROTOCOL);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  auto* status = static_cast<TW_STATUS*>(data);
  status->ConditionCode = conditionCode_;
  status->Reserved = 0;
  // Reading consumes the code: a second status call in a row reports success. Successful control
  // calls do not generally clear it, so an earlier failure can still be waiting here.
  conditionCode_ = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 Session::pendingXfers(TW_UINT16 msg, TW_MEMREF data) {
  auto* pending = static_cast<TW_PENDINGXFERS*>(data);
  switch (msg) {
    case MSG_GET:
      if (!inState(StateOpen, StateTransferring))
        return fail(TWCC_SEQERROR);
      if (pending == nullptr)
        return fail(TWCC_BADVALUE);
      pending->Count = 0;
      return TWRC_SUCCESS;
    case MSG_ENDXFER:
      // The count is written before the state check, so the host's block is filled even when the
      // call then fails. A null pointer is accepted here and for MSG_RESET, unlike for MSG_GET.
      if (pending != nullptr)
        pending->Count = 0;
      if (!inState(StateXferReady, StateTransferring))
        return fail(TWCC_SEQERROR);
      image_.endTransfer();
      // Ends in StateXferReady from either permitted state; going back to StateEnabled takes a
      // MSG_RESET, which is accepted only from here.
      state_.store(StateXferReady);
      return TWRC_SUCCESS;
    case MSG_RESET:
      if (state_.load() != StateXferReady)
        return fail(TWCC_SEQERROR);
      if (pending != nullptr)
        pending->Count = 0;
      state_.store(StateEnabled);
      return TWRC_SUCCESS;
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Session::setupMemXfer(TW_UINT16 msg, TW_MEMREF data) {
  if (!inState(StateOpen, StateXferReady))
    return fail(TWCC_SEQERROR);
  if (msg != MSG_GET)
    return fail(TWCC_BADPROTOCOL);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
  setup->MinBufSize = 16384;
  setup->MaxBufSize = 65535;
  setup->Preferred = 65535;
  return TWRC_SUCCESS;
}

TW_UINT16 Session::xferGroup(TW_UINT16 msg, TW_MEMREF data) {
  if (!inState(StateOpen, StateXferReady))
    return fail(TWCC_SEQERROR);
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_RESET:
      if (data == nullptr)
        return fail(TWCC_BADVALUE);
      *static_cast<TW_UINT32*>(data) = DG_IMAGE;
      return TWRC_SUCCESS;
    // Accepted without reading the data: the group remains DG_IMAGE, as the next query shows.
    case MSG_SET:
      return TWRC_SUCCESS;
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

// ---- DG_IMAGE ----------------------------------------------------------------------

TW_UINT16 Session::imageInfo(TW_UINT16 msg, TW_MEMREF data) {
  if (state_.load() != StateXferReady)
    return fail(TWCC_SEQERROR);
  if (msg != MSG_GET)
    return fail(TWCC_BADPROTOCOL);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  BitmapInfoHeader header{};
  // Only copies the header and leaves the bitmap in its slot, so the host can ask repeatedly
  // before it starts a transfer.
  if (!image_.header(header))
    return fail(TWCC_OPERATIONERROR);
  const auto [x, y] = capabilities_.currentResolution();
  if (!imageInfoFromHeader(header, x, y, *static_cast<TW_IMAGEINFO*>(data))) {
    return fail(TWCC_OPERATIONERROR);
  }
  return TWRC_SUCCESS;
}

TW_UINT16 Session::imageLayout(TW_UINT16 msg, TW_MEMREF data) {
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT: {
      if (data == nullptr)
        return fail(TWCC_BADVALUE);
      auto* layout = static_cast<TW_IMAGELAYOUT*>(data);
      // The frame is reported as all zeros whatever the image's size, and a frame sent with
      // MSG_SET is not stored.
      layout->Frame = TW_FRAME{};
      layout->DocumentNumber = 1;
      layout->PageNumber = 1;
      layout->FrameNumber = 1;
      return TWRC_SUCCESS;
    }
    case MSG_SET:
    case MSG_RESET:
      return TWRC_SUCCESS;
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Session::imageMemXfer(TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_GET)
    return fail(TWCC_BADPROTOCOL);
  // One snapshot serves both the check and the choice of first strip, so a state change in between
  // cannot make them disagree.
  const int s = state_.load();
  if (s != StateXferReady && s != StateTransferring)
    return fail(TWCC_SEQERROR);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
  const bool rgb = capabilities_.currentPixelType() == TWPT_RGB;
  // In state 600 the call starts a new transfer, and success moves to 700, where later calls
  // continue it. The failing cases leave the state alone, so a first call refused for its buffer
  // can be repeated as a first call.
  switch (image_.memoryStrip(s == StateXferReady, *xfer, rgb)) {
    case HostImage::StripStatus::NoImage:
      return fail(TWCC_OPERATIONERROR);
    case HostImage::StripStatus::NotStarted:
      return fail(TWCC_SEQERROR);
    case HostImage::StripStatus::BadBuffer:
      return fail(TWCC_BADVALUE);
    case HostImage::StripStatus::Done:
      // Needed even when the whole image fits into one strip; the state then stays at transferring
      // until the host ends the transfer.
      state_.store(StateTransferring);
      return TWRC_XFERDONE;
    case HostImage::StripStatus::Strip:
      break;
  }
  state_.store(StateTransferring);
  return TWRC_SUCCESS;
}

TW_UINT16 Session::imageNativeXfer(TW_UINT16 msg, TW_MEMREF data) {
  if (state_.load() != StateXferReady)
    return fail(TWCC_SEQERROR);
  if (msg != MSG_GET)
    return fail(TWCC_BADPROTOCOL);
  if (data == nullptr)
    return fail(TWCC_BADVALUE);
  // From here the block belongs to the host and the source must not free it. With an empty slot
  // the call fails and the state stays ready.
  platform::GlobalHandle bitmap = image_.takeNative();
  if (bitmap == nullptr)
    return fail(TWCC_OPERATIONERROR);
  *static_cast<TW_HANDLE*>(data) = bitmap;
  state_.store(StateTransferring);
  return TWRC_XFERDONE;
}

}  // namespace zorvi::twain
