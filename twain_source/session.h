#pragma once
// The data source's session: the entry's steps, the two dispatch tables, the
// session states, the condition code and the identities. Everything that
// reaches outside the process (registry, client thread, message boxes) goes
// through SessionEnvironment, so that the tables run in a unit test as they
// run inside a host.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "twain/twain_defs.h"
#include "twain_source/capabilities.h"
#include "twain_source/host_bitmap.h"

namespace zorvi::twain {

class SessionEnvironment {
 public:
  virtual ~SessionEnvironment() = default;
  /// HKEY_LOCAL_MACHINE "Vendor"; nullopt when it cannot be read.
  virtual std::optional<std::uint32_t> readVendor() = 0;
  virtual void writeVendor(std::uint32_t value) = 0;
  /// Starts the client thread for the host window; false when it cannot be created.
  virtual bool startClient(TW_HANDLE hostWindow) = 0;
  /// Waits until the client thread has ended; with `cancel` it is told to stop
  /// first ("ClientCancelSyncObj"). No-op when no thread runs.
  virtual void stopClient(bool cancel) = 0;
  virtual void messageBox(std::string_view text, std::string_view caption, std::uint32_t style) = 0;
  virtual void debug(std::string_view line) = 0;
};

enum SourceStates : int {
  StateLoaded = 300,
  StateOpen = 400,
  StateEnabled = 500,
  StateXferReady = 600,
  StateTransferring = 700,
};

/// Splits the manufacturer at blanks and looks for the word "Adobe".
bool manufacturerIsAdobe(std::string_view manufacturer);

struct HostKindDecision {
  int hostKind = HostOrdinary;
  bool rewriteVendor = false;  // write "Vendor" = 0 back
};
/// Vendor 1 and 2 decide; any other value lets the manufacturer decide.
HostKindDecision decideHostKind(std::optional<std::uint32_t> vendor, std::string_view manufacturer);

/// The identity the source has before any open.
TW_IDENTITY initialSourceIdentity();

class Session {
 public:
  explicit Session(SessionEnvironment& environment);

  /// DS_Entry's steps.
  TW_UINT16 entry(const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data);

  // Used by the client thread.
  int state() const { return state_.load(); }
  /// MSG_XFERREADY is about to go out: a source that is enabled becomes ready
  /// to transfer. A transfer the host is in the middle of keeps its state.
  void markTransferReady();
  void setServerBusy() { serverBusy_.store(true); }
  CapabilityTable& capabilities() { return capabilities_; }
  HostImage& image() { return image_; }
  const TW_IDENTITY& sourceIdentity() const { return sourceIdentity_; }
  const TW_IDENTITY& appIdentity() const { return appIdentity_; }
  int hostKind() const { return hostKind_; }
  TW_UINT16 conditionCode() const { return conditionCode_; }

  /// Library unload: stop the client thread and free what the source holds.
  void shutdown();

  using Handler = TW_UINT16 (Session::*)(TW_UINT16 msg, TW_MEMREF data);
  struct Triplet {
    TW_UINT16 dat;
    Handler handler;
  };

 private:
  TW_UINT16 fail(TW_UINT16 code) {
    conditionCode_ = code;
    return TWRC_FAILURE;
  }
  bool inState(int low, int high) const {
    const int s = state_.load();
    return s >= low && s <= high;
  }

  TW_UINT16 identity(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 userInterface(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 capability(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 status(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 pendingXfers(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 setupMemXfer(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 xferGroup(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 imageInfo(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 imageLayout(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 imageMemXfer(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 imageNativeXfer(TW_UINT16 msg, TW_MEMREF data);

  TW_UINT16 open(const TW_IDENTITY* origin, TW_MEMREF data);
  TW_UINT16 close();
  TW_UINT16 enable(TW_MEMREF data);
  TW_UINT16 disable();

  static const Triplet kControlTriplets[];
  static const Triplet kImageTriplets[];

  SessionEnvironment& env_;
  std::atomic<int> state_{StateLoaded};
  std::atomic<bool> serverBusy_{false};
  TW_UINT16 conditionCode_ = TWCC_SUCCESS;
  TW_IDENTITY appIdentity_{};
  TW_IDENTITY sourceIdentity_;
  int hostKind_ = HostOrdinary;
  const TW_IDENTITY* origin_ = nullptr;  // of the call being handled
  CapabilityTable capabilities_;
  HostImage image_;
};

}  // namespace zorvi::twain
