// The library's one export, DS_Entry, and the module state behind it: the
// session, the client thread and the way notifications reach the host through
// the source manager.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

/// A source manager's entry, with the handle that keeps its library loaded
/// while we call it.
struct ManagerEntry {
  void* library = nullptr;
  DSMENTRYPROC entry = nullptr;

  ManagerEntry() = default;
  ManagerEntry(const ManagerEntry&) = delete;
  ManagerEntry& operator=(const ManagerEntry&) = delete;
  ~ManagerEntry() {
    if (library != nullptr)
      dlclose(library);
  }
  /// Takes `handle` when it exports DSM_Entry; closes it otherwise.
  bool take(void* handle) {
    if (handle == nullptr)
      return false;
    void* symbol = dlsym(handle, "DSM_Entry");
    if (symbol == nullptr) {
      dlclose(handle);
      return false;
    }
    library = handle;
    entry = reinterpret_cast<DSMENTRYPROC>(symbol);
    return true;
  }
};

/// Every object loaded in the process, by the name it was loaded with (a full
/// path when the host gave one); "" is the program itself.
std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(
            info->dlpi_name != nullptr ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

/// The source manager that loaded us: whichever loaded object exports
/// DSM_Entry, however the host loaded it (by name, "libtwaindsm.so.2", or a full
/// path from a folder the loader never searches). ZORVI_DSM_LIBRARY names the
/// library instead (tests, and hosts that load the source without a manager).
bool findSourceManager(ManagerEntry& found) {
  const char* named = std::getenv("ZORVI_DSM_LIBRARY");
  if (named != nullptr && *named != '\0') {
    void* library = dlopen(named, RTLD_NOW | RTLD_NOLOAD);
    return found.take(library != nullptr ? library : dlopen(named, RTLD_NOW));
  }
  for (const std::string& name : loadedObjects()) {
    // (Loaded already: RTLD_NOLOAD only takes another reference.)
    if (found.take(dlopen(name.empty() ? nullptr : name.c_str(), RTLD_NOW | RTLD_NOLOAD)))
      return true;
  }
  return found.take(dlopen("libtwaindsm.so", RTLD_NOW)) ||
         found.take(dlopen("libtwaindsm.so.2", RTLD_NOW));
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
    // The flag first: a client that sees the event set finds the flag set too.
    cancel_.store(true);
    pf::NamedEvent event =
        pf::NamedEvent::create(link::kClientCancelEventName, pf::EventReset::Manual);
    if (event.valid())
      event.set();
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
    ManagerEntry manager;
    if (!findSourceManager(manager)) {
      pf::outputDebugString(msg == MSG_XFERREADY
                                ? "NotifyHost: no source manager (DSM_Entry) in this process, "
                                  "MSG_XFERREADY not sent\n"
                                : "NotifyHost: no source manager (DSM_Entry) in this process, "
                                  "MSG_CLOSEDSREQ not sent\n");
      return;
    }
    TW_IDENTITY source = session_.sourceIdentity();
    TW_IDENTITY app = session_.appIdentity();
    manager.entry(&source, &app, DG_CONTROL, DAT_NULL, msg, nullptr);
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
