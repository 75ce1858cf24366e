/*
 * Starts and stops the camera backends, opens devices through them and tells listeners when the
 * set of devices changes. init picks the backends from the environment, starts them and then
 * launches one notifier thread; exit undoes this in reverse. Two locks divide the state: mutex_
 * guards the backends and the initialized flag, listenerMutex_ guards the listeners and the flags
 * that drive the notifier. A backend's change callback just sets a flag, and the notifier thread
 * makes the calls to the listeners.
 */
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "orbelin/orbelin.h"
#include "orbelin/src/internal.h"

namespace Orbelin {

namespace {
std::mutex factoryMutex;
// The function object is allocated and not freed, so it outlasts static destruction. Callers hold
// factoryMutex while they use the reference.
std::function<std::unique_ptr<Backend::IBackend>()>& realCameraFactory() {
  static auto* factory = new std::function<std::unique_ptr<Backend::IBackend>()>;
  return *factory;
}

/// The backend of the real cameras: the kernel's V4L2 devices, or what a test installed.
std::unique_ptr<Backend::IBackend> makeRealCameraBackend() {
  {
    // The lock stays held while an installed factory runs, so that factory must not call
    // setRealCameraBackendFactory. A null result from it is returned as it is, without trying
    // V4L2.
    std::lock_guard lock(factoryMutex);
    if (realCameraFactory())
      return realCameraFactory()();
  }
#ifdef ORBELIN_WITH_V4L2
  return Backend::createV4L2Backend();
#else
  return nullptr;
#endif
}
}  // namespace

void Backend::setRealCameraBackendFactory(std::function<std::unique_ptr<IBackend>()> factory) {
  std::lock_guard lock(factoryMutex);
  realCameraFactory() = std::move(factory);
}

namespace detail {

Library& Library::instance() {
  static Library* library = new Library;  // lives to the end of the process
  return *library;
}

bool Library::init() {
  std::lock_guard lock(mutex_);
  if (initialized_)
    return true;
  std::vector<std::unique_ptr<Backend::IBackend>> backends;
  const char* cameras = std::getenv("ZORVI_CAMERAS");
  // An unset and an empty variable mean the same: simulate only if no real camera is found. "none"
  // turns simulation off, and other text adds simulated cameras beside the real ones.
  const bool simExplicit = cameras != nullptr && *cameras != '\0';
  const bool simOff = simExplicit && std::strcmp(cameras, "none") == 0;
  const char* real = std::getenv("ZORVI_REAL_CAMERAS");
  if (real == nullptr || std::strcmp(real, "0") != 0) {
    if (auto v4l2 = makeRealCameraBackend())
      backends.push_back(std::move(v4l2));
  }
  bool needSim = !simOff;
  if (needSim && !simExplicit) {
    // The built-in simulated cameras stand in when no real camera is connected.
    for (auto& b : backends) {
      if (!b->enumerate().empty())
        needSim = false;
    }
  }
  if (needSim) {
    auto sim = Backend::createSimBackend();
    if (!sim)
      return false;  // the sim backend recorded why (malformed description)
    backends.push_back(std::move(sim));
  }
  {
    // Must precede start, since a backend may report a change as soon as it runs. A quit_ left
    // true by an earlier exit would also end the new notifier at once.
    std::lock_guard l(listenerMutex_);
    quit_ = false;
    pending_ = false;
  }
  for (auto& b : backends) {
    Error e = b->start([this] { devicesChanged(); });
    if (e.isError()) {
      // Stops just the backends started before the one that failed. backends_ has not been
      // assigned yet, so the library stays uninitialized.
      for (auto& started : backends) {
        if (started == b)
          break;
        started->stop();
      }
      setLastError(e);
      return false;
    }
  }
  backends_ = std::move(backends);
  notifier_ = std::thread([this] { notifierLoop(); });
  initialized_ = true;
  setLastError(Error());
  return true;
}

void Library::exit() {
  std::vector<std::unique_ptr<Backend::IBackend>> backends;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_)
      return;
    initialized_ = false;
    // Moving the backends out lets mutex_ go before they are stopped. From here on devices() finds
    // none and open() reports that the library is not initialized.
    backends = std::move(backends_);
  }
  for (auto& b : backends)
    b->stop();
  {
    // Set under the lock, so the notifier cannot miss it between testing its condition and going
    // to sleep.
    std::lock_guard l(listenerMutex_);
    quit_ = true;
  }
  listenerCv_.notify_all();
  if (notifier_.joinable())
    notifier_.join();
  // Devices still open keep their backend objects alive through their own state; the
  // backends are destroyed here, after their watch stopped.
  backends.clear();
}

bool Library::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

std::vector<Library::Device> Library::devices() {
  std::lock_guard lock(mutex_);
  std::vector<Device> out;
  for (auto& b : backends_) {
    for (auto& info : b->enumerate())
      out.push_back({b->name(), info});
  }
  return out;
}

std::unique_ptr<Backend::IDevice> Library::open(const std::string& backend, const std::string& key,
                                                Backend::IDeviceEvents* events, Error& error) {
  std::lock_guard lock(mutex_);
  if (!initialized_) {
    error = Error(eNOT_INITIALIZED);
    return nullptr;
  }
  for (auto& b : backends_) {
    if (b->name() == backend)
      return b->open(key, events, error);
  }
  error = Error(eDEVICE_NOT_FOUND, "no backend " + backend);
  return nullptr;
}

int Library::addChangeListener(std::function<void()> fn) {
  std::lock_guard l(listenerMutex_);
  int id = nextId_++;
  listeners_[id] = std::move(fn);
  return id;
}

// On return the listener is no longer running, so its captured data may be destroyed. The
// exception is a call from the notifier thread itself, which returns at once because waiting for
// its own callback would never end.
void Library::removeChangeListener(int id) {
  std::unique_lock l(listenerMutex_);
  listeners_.erase(id);
  if (std::this_thread::get_id() == notifierId_)
    return;
  listenerCv_.wait(l, [&] { return calling_ != id; });
}

void Library::devicesChanged() {
  {
    std::lock_guard l(listenerMutex_);
    pending_ = true;
  }
  listenerCv_.notify_all();
}

void Library::notifierLoop() {
  std::unique_lock l(listenerMutex_);
  notifierId_ = std::this_thread::get_id();
  for (;;) {
    listenerCv_.wait(l, [&] { return quit_ || pending_; });
    if (quit_)
      break;
    // Cleared before the calls, so a change reported during them starts another round. Several
    // changes reported before this point are merged into one round.
    pending_ = false;
    // The lock is dropped during each call and the map may change meanwhile. Hence the ids are
    // copied, each is looked up again, and the function is copied so that it survives its own
    // removal.
    std::vector<int> ids;
    for (auto& [id, fn] : listeners_)
      ids.push_back(id);
    for (int id : ids) {
      auto it = listeners_.find(id);
      if (it == listeners_.end())
        continue;
      auto fn = it->second;
      calling_ = id;
      l.unlock();
      fn();
      l.lock();
      calling_ = 0;
      listenerCv_.notify_all();
    }
  }
  // Thread ids can be reused, so a stale one could make removeChangeListener skip its wait on
  // another thread.
  notifierId_ = std::thread::id();
}

}  // namespace detail

bool InitLibrary() {
  return detail::Library::instance().init();
}
void ExitLibrary() {
  detail::Library::instance().exit();
}
bool isLibraryInitialized() {
  return detail::Library::instance().initialized();
}

int addDeviceChangeListener(std::function<void()> changed) {
  return detail::Library::instance().addChangeListener(std::move(changed));
}
void removeDeviceChangeListener(int id) {
  detail::Library::instance().removeChangeListener(id);
}

}  // namespace Orbelin
