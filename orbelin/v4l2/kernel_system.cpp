// The device layer over the kernel: /dev/video* nodes, sysfs and inotify.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orbelin/v4l2/device.h"

namespace Orbelin::V4l2 {
namespace {

namespace fs = std::filesystem;

// One opened node together with an eventfd. poll() waits on both descriptors, so that interrupt()
// can end a wait from another thread. The object owns the two descriptors and closes them when
// destroyed.
class KernelDevice final : public Device {
 public:
  KernelDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  ~KernelDevice() override {
    ::close(wakeFd_);
    ::close(fd_);
  }

  // Returns 0 or the errno value, never -1. A call broken off by a signal is repeated, so callers
  // do not see EINTR.
  int ioctl(unsigned long request, void* arg) override {
    for (;;) {
      if (::ioctl(fd_, request, arg) == 0)
        return 0;
      if (errno != EINTR)
        return errno;
    }
  }

  // Failure is reported as nullptr instead of MAP_FAILED. The error is written only on failure,
  // and the pointer may be null.
  void* mmap(std::size_t length, off_t offset, int* error) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
    if (p == MAP_FAILED) {
      if (error)
        *error = errno;
      return nullptr;
    }
    return p;
  }

  void munmap(void* address, std::size_t length) override { ::munmap(address, length); }

  PollResult poll(int timeoutMs) override {
    // The order matters below: index 0 is the device, index 1 the wake descriptor.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, timeoutMs);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return PollResult::Error;
      }
      if (n == 0)
        return PollResult::Timeout;
      // Tested before the device, so an interrupt wins even when a frame is ready at the same
      // moment. The frame is not lost; the next poll() reports it.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading sets the eventfd counter back to 0; without it each later poll() would return at
        // once. Three interrupts before this point leave a count of 3 and yield a single
        // Interrupted.
        [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
        return PollResult::Interrupted;
      }
      // Comes before the POLLIN test because a driver can raise both bits together, and the error
      // has to win.
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return PollResult::Error;
      if (fds[0].revents & POLLIN)
        return PollResult::Ready;
      return PollResult::Timeout;
    }
  }

  // The count stays until poll() reads it, so an interrupt sent while nobody waits ends the next
  // wait. The write can only be refused when the counter is full, and then a wake-up is pending
  // anyway.
  void interrupt() override {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
  }

 private:
  int fd_;
  int wakeFd_;
};

// Gives an empty text when the file is missing, unreadable or empty, so callers need no check of
// their own. Only white space at the end is removed.
std::string readFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line))
    return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
    line.pop_back();
  return line;
}

// Watches the device folder with inotify on a thread of its own.
class InotifyWatch final : public NodeWatch {
 public:
  // Sets up everything that can fail before the object exists, and returns null after closing
  // whatever was already open. The thread therefore only runs with both descriptors valid.
  // Destroying the returned object ends the watch.
  static std::unique_ptr<InotifyWatch> start(const std::string& dir, NodeEventCallback callback) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
      return nullptr;
    if (inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) <
        0) {
      ::close(fd);
      return nullptr;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<InotifyWatch>(new InotifyWatch(dir, fd, wake, std::move(callback)));
  }

  ~InotifyWatch() override {
    // The order is fixed: wake the thread, wait for its end, then close the descriptors it polls.
    // As the thread cannot join itself, the watch must not be destroyed from inside its callback.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    ::close(fd_);
  }

 private:
  InotifyWatch(std::string dir, int fd, int wake, NodeEventCallback callback)
      : dir_(std::move(dir)), fd_(fd), wake_(wake), callback_(std::move(callback)) {
    // Started in the constructor body, after the members that run() uses have been initialised.
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    // Events are read in place through a cast pointer, hence the alignment. The size leaves room
    // for many events, each a header plus a padded name.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      // Ends the thread without reading what is still queued, so no callback starts once the stop
      // has been seen.
      if (fds[1].revents)
        return;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0)
        continue;
      for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
        // Advanced before any test, so that each continue below already stands at the next event.
        // An event whose padded name takes 16 bytes moves the position by 32, header included.
        pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events without a name, such as a queue overflow, concern no single node.
        if (event->len == 0 || pos > n)
          continue;
        // The name is padded with null bytes up to len, so its real length has to be searched for.
        std::string name(event->name, strnlen(event->name, event->len));
        if (!isVideoNodeName(name))
          continue;
        NodeEvent e;
        e.kind = (event->mask & (IN_CREATE | IN_MOVED_TO)) ? NodeEvent::Kind::Added
                                                           : NodeEvent::Kind::Removed;
        e.node = (fs::path(dir_) / name).string();
        // Runs on the watch thread, one event after the other; a slow callback holds up the events
        // behind it.
        callback_(e);
      }
    }
  }

  std::string dir_;
  int fd_;
  int wake_;
  NodeEventCallback callback_;
  std::thread thread_;
};

// Takes both folders as parameters, so the same code can work on a directory tree other than the
// real one.
class KernelSystem final : public System {
 public:
  KernelSystem(std::string devDir, std::string sysDir)
      : devDir_(std::move(devDir)), sysDir_(std::move(sysDir)) {}

  std::vector<std::string> listNodes() override {
    std::vector<std::string> nodes;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(devDir_, ec)) {
      std::string name = entry.path().filename().string();
      if (isVideoNodeName(name))
        nodes.push_back(entry.path().string());
    }
    // Directory order is unspecified. Sorting by number puts video2 before video10, which sorting
    // by text would not.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
      return videoNodeNumber(a) < videoNodeNumber(b);
    });
    return nodes;
  }

  std::unique_ptr<Device> open(const std::string& node, int* error) override {
    // Non-blocking, so that fetching a frame returns EAGAIN when there is none and the waiting is
    // left to poll().
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (error)
        *error = errno;
      return nullptr;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      // Saved before the close below, which may change errno.
      if (error)
        *error = errno;
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<KernelDevice>(fd, wake);
  }

  NodeInfo nodeInfo(const std::string& node) override {
    NodeInfo info;
    std::string name = fs::path(node).filename().string();
    std::error_code ec;
    // For video0 this is class/video4linux/video0/device, a symbolic link that canonical()
    // resolves to the real device folder. If that fails, the info stays empty.
    fs::path link = fs::path(sysDir_) / "class" / "video4linux" / name / "device";
    fs::path device = fs::canonical(link, ec);
    if (ec)
      return info;
    info.devicePath = device.string();
    // The node hangs on a USB interface; the USB device that carries the
    // serial number is that interface's parent (a few levels at most).
    fs::path dir = device;
    // For a path ending in usb1/1-2/1-2:1.0 the first level has no idVendor and the second, 1-2,
    // does. A device that is not on USB keeps its path but has empty USB fields.
    for (int level = 0; level < 4 && !dir.empty(); ++level) {
      if (fs::exists(dir / "idVendor", ec)) {
        info.usbVendorId = readFirstLine(dir / "idVendor");
        info.usbProductId = readFirstLine(dir / "idProduct");
        info.usbSerial = readFirstLine(dir / "serial");
        break;
      }
      // The parent of the root is the root itself, so the walk has to stop here.
      if (dir == dir.root_path())
        break;
      dir = dir.parent_path();
    }
    return info;
  }

  std::unique_ptr<NodeWatch> watch(NodeEventCallback callback) override {
    return InotifyWatch::start(devDir_, std::move(callback));
  }

 private:
  std::string devDir_;
  std::string sysDir_;
};

}  // namespace

// Needs at least one digit, as all_of is true for an empty range: "video0" passes, "video" and
// "video1a" do not.
bool isVideoNodeName(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "video") != 0)
    return false;
  return std::all_of(name.begin() + 5, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int videoNodeNumber(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // 14 characters are "video" and nine digits; 999999999 still fits an int, so atoi cannot
  // overflow.
  if (!isVideoNodeName(name) || name.size() > 14)
    return -1;
  return std::atoi(name.c_str() + 5);
}

std::shared_ptr<System> kernelSystem() {
  return kernelSystem("/dev", "/sys");
}

std::shared_ptr<System> kernelSystem(std::string devDir, std::string sysDir) {
  return std::make_shared<KernelSystem>(std::move(devDir), std::move(sysDir));
}

}  // namespace Orbelin::V4l2
