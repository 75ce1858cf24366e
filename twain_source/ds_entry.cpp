// The library's one export, DS_Entry, and the module state behind it: the
// session, the client thread and the way notifications reach the host through
// the source manager.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "server_link/protocol.h"
#include "twain/twain_defs.h"
#include "twain_source/client.h"
#include "twain_source/session.h"

namespace zorvi::twain {
namespace {

namespace pf = zorvi::platform;

/// The source manager's library; ZORVI_DSM_LIBRARY names another one (tests,
/// and hosts that load the source without a source manager).
const char* sourceManagerLibrary() {
  const char* name = std::getenv("ZORVI_DSM_LIBRARY");
  return name != nullptr && *name != '\0' ? name : "libtwaindsm.so";
}

class Module final : public SessionEnvironment {
 public:
  Module() : session_(*this) {}
  ~Module() override { session_.shutdown(); }

  Session& session() { return session_; }

  std::optional<std::uint32_t> readVendor() override {
    pf::RegistryKey key =
        pf::RegistryKey::open(pf::Hive::LocalMachine, link::kRegistryKey,
                              pf::RegistryKey::Write | pf::RegistryKey::Query, true);
    if (!key.valid()) {
      key =
          pf::RegistryKey::open(pf::Hive::LocalMachine, link::kRegistryKey, pf::RegistryKey::Query);
    }
    if (!key.valid())
      return std::nullopt;
    return key.queryDword(link::kValueVendor);
  }

  void writeVendor(std::uint32_t value) override {
    pf::RegistryKey key =
        pf::RegistryKey::open(pf::Hive::LocalMachine, link::kRegistryKey,
                              pf::RegistryKey::Write | pf::RegistryKey::Query, true);
    if (key.valid())
      key.setDword(link::kValueVendor, value);
  }

  bool startClient(TW_HANDLE hostWindow) override {
    stopClient(false);  // collect a thread that ended by itself
    cancel_.store(false);
    hooks_.session = &session_;
    hooks_.notifyHost = [this](TW_UINT16 msg) { notifyHost(msg); };
    hooks_.cancelRequested = &cancel_;
    try {
      thread_ = std::thread([this, hostWindow] { runClientThread(hooks_, hostWindow); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void stopClient(bool cancel) override {
    if (!thread_.joinable())
      return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      // The host answered one of our notifications by disabling or closing the
      // source inside its callback, on the client thread itself, which cannot wait
      // for itself. Ask it to stop, let it end on its own, and keep the library
      // loaded until then, in case the host unloads it before the thread is out.
      if (cancel) {
        cancel_.store(true);
        pf::NamedEvent event =
            pf::NamedEvent::create(link::kClientCancelEventName, pf::EventReset::Manual);
        if (event.valid())
          event.set();
      }
      keepLibraryLoaded();
      thread_.detach();
      return;
    }
    if (!cancel) {
      thread_.join();
      return;
    }
    pf::NamedEvent event =
        pf::NamedEvent::create(link::kClientCancelEventName, pf::EventReset::Manual);
    if (event.valid())
      event.set();
    cancel_.store(true);
    thread_.join();
    pf::outputDebugString("Thread Exit Event accepted\n");
    event.close();
  }

  /// Pins this library in the process for good (a detached client thread may still
  /// be running its code).
  static void keepLibraryLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) != 0 && info.dli_fname)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }

  void messageBox(std::string_view text, std::string_view caption, std::uint32_t style) override {
    pf::messageBox(text, caption, style);
  }

  void debug(std::string_view line) override { pf::outputDebugString(line); }

  /// Sends `msg` to the host through the source manager's DSM_Entry.
  void notifyHost(TW_UINT16 msg) {
    if (msg == MSG_XFERREADY)
      session_.markTransferReady();
    const char* name = sourceManagerLibrary();
    void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
      library = dlopen(name, RTLD_NOW);
    if (library == nullptr)
      return;
    auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry"));
    if (entry != nullptr) {
      TW_IDENTITY source = session_.sourceIdentity();
      TW_IDENTITY app = session_.appIdentity();
      entry(&source, &app, DG_CONTROL, DAT_NULL, msg, nullptr);
    }
    dlclose(library);
  }

 private:
  Session session_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  ClientHooks hooks_;
};

Module& module() {
  static Module instance;
  return instance;
}

}  // namespace
}  // namespace zorvi::twain

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* pOrigin,
                                                                     TW_UINT32 DG, TW_UINT16 DAT,
                                                                     TW_UINT16 MSG,
                                                                     TW_MEMREF pData) {
  return zorvi::twain::module().session().entry(pOrigin, DG, DAT, MSG, pData);
}
