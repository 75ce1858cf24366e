/*
 * Lists the machine's V4L2 capture nodes as library devices, opens one by its key and passes on
 * news of nodes that come and go. Enumeration tries to open each node, names the results as a
 * group and remembers them in a cache by node. Opening by key later draws on that cache, so a
 * device keeps the name it was last listed under. One mutex guards the cache and the change
 * callback. Node removals go to a registry that is also handed to opened devices.
 */
#include "orbelin/v4l2/v4l2_backend.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "orbelin/v4l2/capture_device.h"
#include "orbelin/v4l2/library_types.h"
#include "orbelin/v4l2/mapping.h"

namespace Orbelin::V4l2 {

namespace {

// What one enumeration learned about a node. The unique name stays empty until nameAll has seen
// the whole group, so infoOf must run after it.
struct Found {
  std::string node;
  std::string card;
  std::string bus;
  NodeInfo info;
  std::string unique;
};

/// QUERYCAP of an open node; the capabilities of this node (not of the whole
/// device) when the driver reports them.
bool queryCapture(Device& device, Found& found, int* error) {
  v4l2_capability cap{};
  int e = device.ioctl(VIDIOC_QUERYCAP, &cap);
  if (e) {
    if (error)
      *error = e;
    return false;
  }
  // device_caps is filled only when the driver sets V4L2_CAP_DEVICE_CAPS. The plain capabilities
  // cover all nodes of the device, so with them a camera's metadata node could pass the capture
  // test below.
  std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  found.card = cardText(cap.card, sizeof cap.card);
  found.bus = cardText(cap.bus_info, sizeof cap.bus_info);
  if (found.card.empty())
    found.card = cardText(cap.driver, sizeof cap.driver);
  // Capture nodes that stream; metadata, output and multi-planar nodes are not
  // for us.
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

Backend::DeviceInfo infoOf(const Found& f) {
  Backend::DeviceInfo info;
  info.name = widen(f.card);
  info.uniqueName = widen(f.unique);
  info.displayName = info.uniqueName;
  if (auto serial = serialNumberOf(f.info.usbSerial)) {
    info.hasSerial = true;
    info.serial = *serial;
  }
  info.key = deviceKey(f.node, f.bus);
  return info;
}

/// Unique names, told apart where two devices would share one: by the slot
/// when the serial numbers are equal, by a counter when even that is equal.
void nameAll(std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const auto& f : found)
    names.push_back(uniqueNameOf(f.card, f.info.usbSerial, f.bus));
  // Captures the list by reference, so it judges the serial-based names first and, after the
  // refill below, the names chosen in the first round.
  auto shared = [&](const std::string& u) { return std::count(names.begin(), names.end(), u) > 1; };
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Two devices both named "Cam 123" become "Cam usb-1" and "Cam usb-2": the empty serial makes
    // uniqueNameOf fall back to the bus information.
    found[i].unique = shared(names[i]) ? uniqueNameOf(found[i].card, "", found[i].bus) : names[i];
  }
  names.clear();
  for (const auto& f : found)
    names.push_back(f.unique);
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!shared(names[i]))
      continue;
    // The first of a group keeps its plain name and the next become "#2", "#3", so the suffix
    // follows listing order.
    int k = ++seen[names[i]];
    if (k > 1)
      found[i].unique = names[i] + "#" + std::to_string(k);
  }
}

class V4l2Backend final : public Backend::IBackend {
 public:
  explicit V4l2Backend(std::shared_ptr<System> system)
      : system_(std::move(system)), registry_(std::make_shared<DeviceRegistry>()) {}
  ~V4l2Backend() override { stop(); }

  std::string name() const override { return "v4l2"; }

  Error start(std::function<void()> devicesChanged) override {
    stop();
    {
      // Stored before the watch begins, so that an event arriving at once already finds its
      // callback.
      std::lock_guard lock(mutex_);
      changed_ = std::move(devicesChanged);
    }
    auto registry = registry_;
    watch_ = system_->watch([this, registry](const NodeEvent& e) {
      if (e.kind == NodeEvent::Kind::Removed)
        registry->nodeRemoved(e.node);
      std::function<void()> changed;
      {
        // The callback is copied under the lock and called outside it. If it calls enumerate(),
        // that takes the same non-recursive mutex and would deadlock otherwise.
        std::lock_guard lock(mutex_);
        changed = changed_;
      }
      if (changed)
        changed();
    });
    return {};
  }

  void stop() override {
    // Must happen before the lock is taken: a running event handler needs the mutex to finish, and
    // the raw this it holds must not outlive the backend.
    watch_.reset();  // no event runs after this
    std::lock_guard lock(mutex_);
    changed_ = nullptr;
  }

  std::vector<Backend::DeviceInfo> enumerate() override {
    std::vector<Found> found;
    for (const auto& node : system_->listNodes()) {
      int error = 0;
      auto device = system_->open(node, &error);
      Found f;
      f.node = node;
      if (!device) {
        // A device that takes one user at a time is listed as it was seen.
        std::lock_guard lock(mutex_);
        auto it = seen_.find(node);
        // Only a busy node that the previous enumeration listed is kept; with any other open error
        // the node drops out of the list.
        if (error == EBUSY && it != seen_.end())
          found.push_back(it->second);
        continue;
      }
      if (!queryCapture(*device, f, nullptr))
        continue;
      f.info = system_->nodeInfo(node);
      found.push_back(f);
    }
    nameAll(found);
    std::vector<Backend::DeviceInfo> out;
    std::lock_guard lock(mutex_);
    // Rebuilt from this round alone, which forgets unplugged nodes; busy ones survive because
    // their old entries were copied into found.
    seen_.clear();
    for (const auto& f : found) {
      seen_[f.node] = f;
      out.push_back(infoOf(f));
    }
    return out;
  }

  std::unique_ptr<Backend::IDevice> open(const std::string& key, Backend::IDeviceEvents* events,
                                         Error& error) override {
    std::string node = nodeOfKey(key);
    if (node.empty()) {
      error = Error(eDEVICE_NOT_FOUND, "no V4L2 device " + key);
      return nullptr;
    }
    int e = 0;
    auto device = system_->open(node, &e);
    if (!device) {
      switch (e) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
          error = Error(eDEVICE_NOT_FOUND, node + " is not connected");
          break;
        case EBUSY:
          error = Error(eDEVICE_IN_USE, node + " is in use by another program");
          break;
        case EACCES:
        case EPERM:
          error = Error(eBACKEND_ERROR,
                        "no permission to open " + node + " (is the user in the video group?)");
          break;
        default:
          error = Error(eBACKEND_ERROR, node + ": " + std::strerror(e));
      }
      return nullptr;
    }
    Found f;
    f.node = node;
    // A node path can be reused after a replug, so the bus information is read again and must
    // still give the caller's key.
    if (!queryCapture(*device, f, &e) || deviceKey(node, f.bus) != key) {
      error = Error(eDEVICE_NOT_FOUND, node + " is another device now");
      return nullptr;
    }
    Backend::DeviceInfo info;
    {
      std::lock_guard lock(mutex_);
      auto it = seen_.find(node);
      // The cached entry carries the name settled among all listed devices; it counts only if its
      // bus still matches the key.
      if (it != seen_.end() && deviceKey(node, it->second.bus) == key)
        info = infoOf(it->second);
    }
    // infoOf always fills in the key, so an empty one means no usable cache entry. The device is
    // then named on its own, without regard to others of the same name.
    if (info.key.empty()) {
      f.info = system_->nodeInfo(node);
      std::vector<Found> one{f};
      nameAll(one);
      info = infoOf(one[0]);
    }
    auto opened = CaptureDevice::open(std::move(device), node, info, events, registry_, error);
    if (!opened)
      return nullptr;
    return opened;
  }

 private:
  std::shared_ptr<System> system_;
  std::shared_ptr<DeviceRegistry> registry_;
  // Guards changed_ and seen_.
  std::mutex mutex_;
  std::function<void()> changed_;
  std::map<std::string, Found> seen_;
  std::unique_ptr<NodeWatch> watch_;
};

}  // namespace

std::string deviceKey(const std::string& node, const std::string& busInfo) {
  return node + "|" + busInfo;
}

std::string nodeOfKey(const std::string& key) {
  auto bar = key.find('|');
  // Splits at the first bar, so bus information may contain bars but a node path may not. A key
  // without a bar, or with nothing before it, gives an empty node.
  if (bar == std::string::npos || bar == 0)
    return {};
  return key.substr(0, bar);
}

std::unique_ptr<Backend::IBackend> createBackend(std::shared_ptr<System> system) {
  return std::make_unique<V4l2Backend>(std::move(system));
}

}  // namespace Orbelin::V4l2

namespace Orbelin::Backend {

std::unique_ptr<IBackend> createV4L2Backend() {
  return V4l2::createBackend(V4l2::kernelSystem());
}

}  // namespace Orbelin::Backend
