/*
 * Gives processes numbered windows that can be tested, sent to and posted to across process
 * borders. A window is a file whose lock shows that its owner lives and whose text names the
 * owner's socket. A sender reads that file, connects and writes one packet; the owner's listener
 * thread checks and queues it, and the dispatching thread runs the handler and sends the reply.
 * The registry's mutex guards the window table, the enabled flags and the queue, and handlers run
 * without it. Calling fd() or dispatch() marks the calling thread as the dispatching one.
 */
#include "platform/window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/detail/named_object.h"
#include "platform/error.h"
#include "platform/named_event.h"
#include "platform/runtime_dir.h"

namespace zorvi::platform {

namespace {

// ---- Wire format ------------------------------------------------------------
// One SOCK_SEQPACKET connection per message: the sender writes one Packet, the
// owner answers a sent message with one Reply. Anything else is dropped.

constexpr std::uint32_t kPacketMagic = 0x4D57495A;  // "ZIWM"
constexpr std::uint16_t kWireVersion = 1;
// The owner accepts only the first two kinds and a sender only the third, so a reply is never
// taken for a request.
enum : std::uint16_t { kKindSend = 1, kKindPost = 2, kKindReply = 3 };

// Travels as raw bytes, so the fields must leave no padding: 4 + 2 + 2 + 4 + 4 + 8 + 8 = 32. The
// receiver drops any other size or version.
struct Packet {
  std::uint32_t magic;
  std::uint16_t version;
  std::uint16_t kind;
  std::uint32_t window;
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
};
static_assert(sizeof(Packet) == 32);

// The reserved field fills the four bytes before value, so there is no hidden padding: 4 + 2 + 2 +
// 4 + 4 + 8 = 24.
struct Reply {
  std::uint32_t magic;
  std::uint16_t version;
  std::uint16_t kind;
  std::int32_t status;  // 0, or errno (ENOENT: the window is gone)
  std::uint32_t reserved;
  std::int64_t value;
};
static_assert(sizeof(Reply) == 24);

constexpr std::string_view kKind = "win";
// Connections that have not delivered their packet yet; beyond this the oldest
// is dropped, so idle connections cannot lock others out.
constexpr std::size_t kMaxConnections = 1024;
// After accept failed for want of descriptors or memory, the listener leaves
// the socket alone this long instead of spinning on it.
constexpr int kAcceptBackOffMs = 100;

// Eight hex digits with leading zeros, so 0x1A2B gives 00001a2b. Creating, reading and testing a
// window must all use this name to reach the same file.
std::string windowName(Hwnd window) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", window);
  return name;
}

// The kernel's id of the calling thread, compared with dispatchThread to tell whether the caller
// is the one that dispatches.
pid_t threadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Uses the credentials the kernel recorded for the peer, not anything the peer sent. If they
// cannot be read, the peer counts as another user.
bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred &&
         cred.uid == geteuid();
}

std::int32_t peerPid(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return 0;
  return static_cast<std::int32_t>(cred.pid);
}

// The path needs a terminating zero, which the memset supplies. With the 108 bytes of sun_path on
// Linux, a path of 107 bytes fits and one of 108 is refused.
bool socketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path)
    return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Never waits and ignores failure, since the sender may have given up and closed its end.
// MSG_NOSIGNAL then keeps SIGPIPE from ending the owner.
void sendReply(int connection, int status, std::intptr_t value) {
  Reply reply{kPacketMagic, kWireVersion, kKindReply, status, 0, static_cast<std::int64_t>(value)};
  (void)::send(connection, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- This process's windows and its receiving side ---------------------------

struct WindowEntry {
  int fd = -1;  // holds the window's liveness lock
  std::string path;
  // Shared, so that a caller can copy the pointer under the mutex and run the handler after
  // unlocking, even if the window is destroyed meanwhile. Null when the window has no handler.
  std::shared_ptr<const MessageHandler> handler;
};

// For a sent message the entry owns the open connection, and whoever takes the entry out of the
// queue has to close it.
struct Pending {
  Message message;
  int connection = -1;  // -1 for posted messages
};

// Set when the registry of this library copy is gone (process exit, or the
// library unloaded): Window objects destroyed later leave their files alone.
std::atomic<bool> gRegistryGone{false};

// The listener thread reads listenFd_ and stopFd_ without the mutex. That holds because both are
// set before the thread starts and closed only after it has been joined.
class Registry {
 public:
  ~Registry();

  // Not recursive: eventFd(), startListening() and queueMessage() lock it themselves and must be
  // called without it.
  std::mutex mutex;
  std::unordered_map<Hwnd, WindowEntry> windows;
  // Also holds handles of other processes' windows. A handle without an entry counts as enabled.
  std::unordered_map<Hwnd, bool> enabled;
  std::deque<Pending> queue;
  // Counted apart because the limit applies to posts only; a sent message is queued however many
  // posts wait.
  std::size_t postedInQueue = 0;  // entries of `queue` without a connection
  // Zero until fd() or dispatch() is first called. No thread has that id, so until then no handler
  // is called directly by a send.
  std::atomic<pid_t> dispatchThread{0};

  int eventFd();
  /// Starts the listening socket and its thread once; the socket's name, or
  /// empty with *error set.
  std::string startListening(int* error);
  /// Queues a message; false (nothing queued) for a posted message beyond
  /// kMaxPostedMessages.
  bool queueMessage(const Message& message, int connection);

 private:
  void run();
  void handlePacket(int connection);
  void sweepStaleSockets(const std::string& folder);

  int eventFd_ = -1;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::string socketName_;
  std::string socketPath_;
  std::thread thread_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The order matters: the flag first, so that windows destroyed later leave the maps alone, then
// the end of the thread, and only then the closing of the descriptors it polls.
Registry::~Registry() {
  gRegistryGone.store(true);
  if (thread_.joinable()) {
    // The written value makes stopFd_ readable, which wakes run() even from a poll without time
    // limit.
    const std::uint64_t one = 1;
    (void)::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  if (stopFd_ >= 0)
    ::close(stopFd_);
  // These senders are still waiting. Closing without a reply ends their wait with an error instead
  // of leaving them blocked.
  for (const Pending& pending : queue) {
    if (pending.connection >= 0)
      ::close(pending.connection);
  }
  if (eventFd_ >= 0)
    ::close(eventFd_);
  // The window files' descriptors stay open on purpose: released windows (the
  // stand-ins of host windows) must outlive this library copy.
}

// Created on first use and then kept, so an event loop can hold on to the descriptor. It is
// non-blocking so that dispatch() can read it even when nothing is waiting.
int Registry::eventFd() {
  std::lock_guard lock(mutex);
  if (eventFd_ < 0)
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return eventFd_;
}

bool Registry::queueMessage(const Message& message, int connection) {
  // Fetched before the lock below, because eventFd() takes the same mutex.
  const int fd = eventFd();
  {
    std::lock_guard lock(mutex);
    // With 10000 posts waiting, the next one is refused before anything changes. The counter must
    // rise only for posts really queued, since dispatch() lowers it once for each post it takes
    // out.
    if (connection < 0) {
      if (postedInQueue >= kMaxPostedMessages)
        return false;
      ++postedInQueue;
    }
    queue.push_back(Pending{message, connection});
  }
  // Written after the push, so that a dispatcher woken by it finds the message. Several writes add
  // up in the counter, and one read clears them together.
  const std::uint64_t one = 1;
  (void)::write(fd, &one, sizeof one);
  return true;
}

void Registry::sweepStaleSockets(const std::string& folder) {
  // Sockets of processes that died without cleaning up: nobody listens on them
  // any more, so a connect is refused. Called with the folder lock held.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "sock.", 5) != 0)
      continue;
    const std::string path = folder + "/" + entry->d_name;
    sockaddr_un address{};
    if (!socketAddress(path, &address))
      continue;
    // Non-blocking, so that a live owner with a full backlog cannot hold up the sweep. Only a
    // refusal deletes the file; a live owner just sees a connection without a packet and drops it.
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
      continue;
    if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED)
      ::unlink(path.c_str());
    ::close(probe);
  }
  ::closedir(dir);
}

// The mutex is held throughout, so two windows created at once cannot start two listeners. An
// error return leaves listenFd_ negative, and a later call tries again from the start.
std::string Registry::startListening(int* error) {
  std::lock_guard lock(mutex);
  if (listenFd_ >= 0)
    return socketName_;
  const RuntimeDir dir = runtimeDir();
  if (!dir.ok()) {
    *error = dir.error;
    return {};
  }
  // The random part keeps a process that was given a dead one's pid from meeting its leftover
  // socket file, on which bind would fail.
  std::uint64_t random = 0;
  (void)getrandom(&random, sizeof random, 0);
  char name[64];
  std::snprintf(name, sizeof name, "sock.%d.%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(random));
  const std::string path = dir.path.string() + "/" + name;
  sockaddr_un address{};
  if (!socketAddress(path, &address)) {
    *error = ENAMETOOLONG;
    return {};
  }
  {
    // The sweep is mere housekeeping: if the folder lock cannot be had it is skipped, and
    // listening goes ahead.
    detail::FolderLock folderLock(dir.path.string());
    if (folderLock.ok())
      sweepStaleSockets(dir.path.string());
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return {};
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    *error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return {};
  }
  // Needed before the thread starts: run() polls it from the first pass, and the destructor has no
  // other means to end the thread.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    *error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return {};
  }
  // A value of 0 or more marks listening as started, so it is set only after the socket and the
  // stop event both exist.
  listenFd_ = fd;
  socketName_ = name;
  socketPath_ = path;
  thread_ = std::thread([this] { run(); });
  return socketName_;
}

// Slot 0 of the poll set is the stop event, slot 1 the listener, and from slot 2 on come
// connections that still owe a packet. Handlers never run on this thread, so a slow one does not
// hold up accepting.
void Registry::run() {
  std::vector<int> connections;  // oldest first
  std::vector<pollfd> fds;
  bool backingOff = false;
  for (;;) {
    fds.clear();
    fds.push_back(pollfd{stopFd_, POLLIN, 0});
    // While backing off, the listening socket is left out (-1 is not polled).
    fds.push_back(pollfd{backingOff ? -1 : listenFd_, POLLIN, 0});
    for (int connection : connections)
      fds.push_back(pollfd{connection, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), backingOff ? kAcceptBackOffMs : -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].revents)
      break;
    // Only a poll that timed out, so 100 ms without any event, brings the listener back into the
    // set.
    if (backingOff && ready == 0)
      backingOff = false;
    // The silent connections are collected in their old order, so the front stays the oldest.
    // Hang-ups and errors go to handlePacket too, which closes them; left in the set, they would
    // wake poll again and again.
    std::vector<int> still;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        handlePacket(fds[i].fd);  // consumes the connection
      } else {
        still.push_back(fds[i].fd);
      }
    }
    connections.swap(still);
    if (fds[1].revents & POLLIN) {
      // Accepts until accept4 fails, normally because nobody is waiting any more, which the
      // non-blocking listener reports at once.
      for (;;) {
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            backingOff = true;
          break;
        }
        if (!peerIsSameUser(connection)) {
          ::close(connection);
          continue;
        }
        // With 1024 silent connections in the list, the next one accepted pushes out the first,
        // and the list stays at 1024.
        if (connections.size() >= kMaxConnections) {
          // Still silent after all the others: the oldest goes.
          ::close(connections.front());
          connections.erase(connections.begin());
        }
        connections.push_back(connection);
      }
    }
  }
  for (int connection : connections)
    ::close(connection);
}

// Owns the connection from here on and closes it on each path but one: a sent message that is
// queued takes the connection with it.
void Registry::handlePacket(int connection) {
  // The 16 spare bytes make a slightly long packet show as a length other than 32. One that
  // exceeds even those is cut and flagged with MSG_TRUNC.
  alignas(Packet) unsigned char buffer[sizeof(Packet) + 16];
  iovec io{buffer, sizeof buffer};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  ssize_t n;
  do {
    n = ::recvmsg(connection, &header, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  Packet packet{};
  if (n != static_cast<ssize_t>(sizeof(Packet)) || (header.msg_flags & MSG_TRUNC)) {
    ::close(connection);  // truncated, oversized or no packet at all: no effect
    return;
  }
  std::memcpy(&packet, buffer, sizeof packet);
  if (packet.magic != kPacketMagic || packet.version != kWireVersion ||
      (packet.kind != kKindSend && packet.kind != kKindPost) || packet.window == 0) {
    ::close(connection);
    return;
  }
  bool known = false;
  bool hasHandler = false;
  {
    // This lookup only decides whether to queue. The window can still be destroyed before its
    // turn, so dispatch() looks it up again.
    std::lock_guard lock(mutex);
    const auto found = windows.find(packet.window);
    known = found != windows.end();
    hasHandler = known && found->second.handler;
  }
  // Answered here without the queue, so a window without handler replies even while the
  // dispatching thread is busy. A post gets no answer in either case.
  if (!known || !hasHandler) {
    if (packet.kind == kKindSend)
      sendReply(connection, known ? 0 : ENOENT, 0);
    ::close(connection);
    return;
  }
  // Built before the branches below, because peerPid() needs the connection open and a post closes
  // it.
  const Message message{packet.window, packet.message, static_cast<std::uintptr_t>(packet.wParam),
                        static_cast<std::intptr_t>(packet.lParam), peerPid(connection)};
  if (packet.kind == kKindPost) {
    ::close(connection);
    (void)queueMessage(message, -1);  // a post beyond the queue's limit is dropped
  } else {
    // Cannot be refused, as the limit covers posts only. The connection now belongs to the queue
    // and must not be closed here.
    queueMessage(message, connection);
  }
}

struct WindowFile {
  bool live = false;
  std::string socket;  // empty: the window has no handler
};

WindowFile readWindowFile(Hwnd window, int* error) {
  WindowFile result;
  const std::string path = detail::namedPath(kKind, windowName(window), error);
  if (path.empty())
    return result;
  // Non-blocking, and only a regular file: a FIFO or device put in its place
  // must not hold the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // ELOOP means that O_NOFOLLOW met a symbolic link, which counts as no window.
  if (fd < 0) {
    *error = errno == ENOENT || errno == ELOOP ? ENOENT : errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = EINVAL;
    return result;
  }
  // At most 511 bytes are read, which leaves room for the zero that the string functions below
  // rely on.
  char text[512];
  ssize_t n;
  do {
    n = ::pread(fd, text, sizeof text - 1, 0);
  } while (n < 0 && errno == EINTR);
  // Tested on the descriptor the text came from, so text and lock belong to the same file even if
  // the name is reused meanwhile.
  result.live = detail::othersHold(fd);
  ::close(fd);
  // A file whose lock nobody holds was left by a dead owner and counts as no window, whatever its
  // text says.
  if (!result.live || n <= 0) {
    result.live = false;
    *error = ENOENT;
    return result;
  }
  text[n] = '\0';
  const char* line = std::strstr(text, "\nsocket ");
  if (!line) {
    result.live = false;
    *error = EINVAL;
    return result;
  }
  // Skips the eight matched characters: the newline, the word socket and the space. From the line
  // "socket sock.12.ab" the name sock.12.ab remains.
  line += 8;
  const char* end = std::strchr(line, '\n');
  result.socket.assign(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
  // A dash stands for no handler. Other names are appended to the runtime folder's path, so a
  // slash, which could lead out of it, is refused.
  if (result.socket == "-") {
    result.socket.clear();
  } else if (result.socket.find('/') != std::string::npos || result.socket.rfind("sock.", 0) != 0) {
    result.live = false;  // not a socket of ours in the runtime folder
    *error = EINVAL;
    return result;
  }
  *error = 0;
  return result;
}

// Connects to the owner of `window`; -1 with *error set, or -2 when the window
// has no handler (it answers 0 itself).
int connectOwner(Hwnd window, int* error) {
  const WindowFile file = readWindowFile(window, error);
  if (!file.live) {
    if (*error == 0)
      *error = ENOENT;
    return -1;
  }
  if (file.socket.empty())
    return -2;
  const RuntimeDir dir = runtimeDir();
  if (!dir.ok()) {
    *error = dir.error;
    return -1;
  }
  sockaddr_un address{};
  if (!socketAddress(dir.path.string() + "/" + file.socket, &address)) {
    *error = ENAMETOOLONG;
    return -1;
  }
  // Blocking, unlike the owner's sockets, because sendMessage() relies on recv to wait for the
  // reply.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  // The owner's end is checked as well, before any of the message is written to it.
  if (!peerIsSameUser(fd)) {
    *error = EACCES;
    ::close(fd);
    return -1;
  }
  return fd;
}

// The socket type keeps packet borders, so a packet arrives whole or not at all, and no loop for
// partial writes is needed.
bool sendPacket(int fd, std::uint16_t kind, Hwnd window, std::uint32_t message,
                std::uintptr_t wParam, std::intptr_t lParam, int* error) {
  const Packet packet{kPacketMagic,
                      kWireVersion,
                      kind,
                      window,
                      message,
                      static_cast<std::uint64_t>(wParam),
                      static_cast<std::int64_t>(lParam)};
  ssize_t n;
  do {
    n = ::send(fd, &packet, sizeof packet, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof packet)) {
    *error = n < 0 ? errno : EIO;
    return false;
  }
  return true;
}

// Kept at 64 bits, so that elapsed times can be taken by plain subtraction without regard to the
// wrap that tickCount() has.
std::uint64_t monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint32_t randomHandle() {
  std::uint32_t value = 0;
  (void)getrandom(&value, sizeof value, 0);
  // 0x00010000 .. 0x7FFFFFFE: never 0, never mistaken for -1 by a reader of a
  // REG_DWORD, and positive as a signed 32-bit number.
  return 0x00010000u + value % (0x7FFFFFFFu - 0x00010000u);
}

}  // namespace

// ---- Window ---------------------------------------------------------------------

Window Window::create(MessageHandler handler) {
  Window window;
  Registry& reg = registry();
  std::string socket = "-";
  // Listening starts before the window file is written, because the file names the socket and a
  // sender may connect as soon as it can read it.
  if (handler) {
    int error = 0;
    socket = reg.startListening(&error);
    if (socket.empty()) {
      window.error_ = error;
      setLastError(error);
      return window;
    }
  }
  char content[256];
  std::snprintf(content, sizeof content, "zorvi-window 1\npid %d\nsocket %s\n",
                static_cast<int>(getpid()), socket.c_str());
  const std::string text = content;
  // A handle already in use shows as EEXIST from the exclusive creation. Another number is then
  // drawn, up to 64 times.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const Hwnd handle = randomHandle();
    auto file =
        detail::openNamed(kKind, windowName(handle), detail::OpenMode::CreateNew, [&text](int fd) {
          // A short write counts as failure, since readers would find no complete socket line.
          const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
          return n == static_cast<ssize_t>(text.size()) ? 0 : EIO;
        });
    if (file.error == EEXIST)
      continue;
    if (file.fd < 0) {
      window.error_ = file.error;
      setLastError(file.error);
      return window;
    }
    {
      // The entry keeps the descriptor open, as closing it would give up the lock and make the
      // window count as gone. The handler is moved only here, on the pass that returns, so retries
      // still have it.
      std::lock_guard lock(reg.mutex);
      WindowEntry entry;
      entry.fd = file.fd;
      entry.path = std::move(file.path);
      if (handler)
        entry.handler = std::make_shared<const MessageHandler>(std::move(handler));
      reg.windows[handle] = std::move(entry);
    }
    window.handle_ = handle;
    return window;
  }
  window.error_ = EEXIST;
  setLastError(EEXIST);
  return window;
}

// The source is left with handle 0, so its destructor unregisters nothing.
Window::Window(Window&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), error_(std::exchange(other.error_, 0)) {}

// The window held so far is unregistered first. Moving an object to itself must be skipped, or
// destroy() would end the window that is to be kept.
Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    destroy();
    handle_ = std::exchange(other.handle_, 0);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

Window::~Window() {
  destroy();
}

void Window::destroy() {
  // Cleared first, so a second destroy(), or the destructor after it, finds 0 and does nothing.
  const Hwnd handle = std::exchange(handle_, 0);
  if (handle == 0 || gRegistryGone.load())
    return;
  Registry& reg = registry();
  // Moved out under the lock and disposed of after it, so neither the file work nor the handler's
  // destructor runs with the mutex held.
  WindowEntry entry;
  {
    std::lock_guard lock(reg.mutex);
    const auto found = reg.windows.find(handle);
    if (found == reg.windows.end())
      return;
    entry = std::move(found->second);
    reg.windows.erase(found);
    reg.enabled.erase(handle);
  }
  detail::closeNamed(entry.path, entry.fd);
}

// Only this object forgets the handle. The registry keeps the entry, and its destructor leaves the
// locked descriptor open until the process ends.
Hwnd Window::release() {
  return std::exchange(handle_, 0);
}

WindowState windowState(Hwnd window) {
  if (window == 0)
    return WindowState::Gone;
  int error = 0;
  // A name that is invalid or too long cannot belong to a window, hence Gone. Other failures tell
  // nothing about the window and give Unknown.
  const std::string path = detail::namedPath(kKind, windowName(window), &error);
  if (path.empty())
    return error == ENAMETOOLONG || error == EINVAL ? WindowState::Gone : WindowState::Unknown;
  switch (detail::liveness(path)) {
    case detail::Liveness::Live:
      return WindowState::Exists;
    case detail::Liveness::Absent:
      return WindowState::Gone;
    case detail::Liveness::Unknown:
      break;
  }
  return WindowState::Unknown;
}

// Unknown gives false too, so a caller that acts on a window being gone has to ask windowState()
// instead.
bool isWindow(Hwnd window) {
  return windowState(window) == WindowState::Exists;
}

// Takes one of three ways: a local window without handler answers 0, the dispatching thread runs a
// local handler itself, and everything else goes through the socket, including sends from other
// threads of the owner.
SendResult sendMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  SendResult result;
  if (window == 0) {
    result.error = ENOENT;
    setLastError(result.error);
    return result;
  }
  if (!gRegistryGone.load()) {
    // A window of this process, sent from the thread that dispatches: call the
    // handler directly, as a send within one thread does.
    Registry& reg = registry();
    std::shared_ptr<const MessageHandler> handler;
    bool local = false;
    {
      std::lock_guard lock(reg.mutex);
      const auto found = reg.windows.find(window);
      if (found != reg.windows.end()) {
        local = true;
        handler = found->second.handler;
      }
    }
    if (local && !handler) {
      result.ok = true;
      return result;
    }
    // Waiting for a reply here would never end, since this very thread would have to dispatch the
    // message. A direct call also overtakes the messages already queued.
    if (local && reg.dispatchThread.load() == threadId()) {
      result.ok = true;
      result.value = (*handler)(Message{window, message, wParam, lParam, ::getpid()});
      return result;
    }
  }
  int error = 0;
  const int fd = connectOwner(window, &error);
  if (fd == -2) {
    result.ok = true;  // a window without handler answers 0
    return result;
  }
  if (fd < 0) {
    result.error = error;
    setLastError(error);
    return result;
  }
  if (!sendPacket(fd, kKindSend, window, message, wParam, lParam, &error)) {
    ::close(fd);
    result.error = error;
    setLastError(error);
    return result;
  }
  alignas(Reply) unsigned char buffer[sizeof(Reply) + 16];
  ssize_t n;
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  // Saved at once, because close may overwrite errno.
  const int recvError = n < 0 ? errno : 0;
  ::close(fd);
  Reply reply{};
  if (n != static_cast<ssize_t>(sizeof reply)) {
    // 0: the owner closed the connection without answering (it died while
    // handling, or it is going away).
    result.error = n == 0 ? ECONNRESET : (n < 0 ? recvError : EIO);
    setLastError(result.error);
    return result;
  }
  std::memcpy(&reply, buffer, sizeof reply);
  if (reply.magic != kPacketMagic || reply.version != kWireVersion || reply.kind != kKindReply) {
    result.error = EIO;
    setLastError(result.error);
    return result;
  }
  // ENOENT arrives here when the window was destroyed while the message waited in the owner's
  // queue.
  if (reply.status != 0) {
    result.error = reply.status;
    setLastError(result.error);
    return result;
  }
  result.ok = true;
  result.value = static_cast<std::intptr_t>(reply.value);
  return result;
}

namespace {

bool isCancelled(NamedEvent* cancel) {
  // (A manual-reset event is looked at, not consumed, by a wait of 0 ms.)
  return cancel != nullptr && cancel->valid() && cancel->wait(0) == WaitResult::Signaled;
}

}  // namespace

SendResult sendMessageTimeout(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam, std::uint32_t timeoutMs, NamedEvent* cancel) {
  SendResult result;
  auto failWith = [&result](int error) {
    result.ok = false;
    result.error = error;
    setLastError(error);
    return result;
  };
  if (isCancelled(cancel))
    return failWith(ECANCELED);
  if (window == 0)
    return failWith(ENOENT);
  if (!gRegistryGone.load()) {
    // A window of this process without handler, or sent to from the thread
    // that dispatches: answered at once, as by sendMessage.
    Registry& reg = registry();
    // Only decided under the lock; sendMessage() looks the window up again, since the mutex must
    // be free while a handler runs. A handler called this way is not bounded by timeoutMs or
    // cancel.
    bool direct = false;
    {
      std::lock_guard lock(reg.mutex);
      const auto found = reg.windows.find(window);
      direct = found != reg.windows.end() &&
               (!found->second.handler || reg.dispatchThread.load() == threadId());
    }
    if (direct)
      return sendMessage(window, message, wParam, lParam);
  }
  const std::uint64_t start = monotonicMs();
  int error = 0;
  const int fd = connectOwner(window, &error);
  if (fd == -2) {
    result.ok = true;  // a window without handler answers 0
    return result;
  }
  if (fd < 0)
    return failWith(error);
  if (!sendPacket(fd, kKindSend, window, message, wParam, lParam, &error)) {
    ::close(fd);
    return failWith(error);
  }
  // The reply, looking at the cancel event between short slices of the wait.
  const std::uint64_t sliceMs = cancel != nullptr ? 10 : 1000;
  // Each pass waits for the smaller of the time left and the slice. With 25 ms and a cancel event
  // the polls last up to 10, 10 and 5 ms, then the time is up. With 0 the message is sent and
  // ETIMEDOUT follows at once.
  for (;;) {
    const std::uint64_t elapsed = monotonicMs() - start;
    if (elapsed >= timeoutMs) {
      ::close(fd);
      return failWith(ETIMEDOUT);
    }
    const std::uint64_t left = timeoutMs - elapsed;
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min(left, sliceMs)));
    // A hang-up counts as ready too; the recv below then returns 0, which becomes ECONNRESET.
    if (n > 0)
      break;
    if (n < 0 && errno != EINTR) {
      const int pollError = errno;
      ::close(fd);
      return failWith(pollError);
    }
    if (isCancelled(cancel)) {
      ::close(fd);
      return failWith(ECANCELED);
    }
  }
  alignas(Reply) unsigned char buffer[sizeof(Reply) + 16];
  ssize_t n;
  // Poll has already reported the socket ready. MSG_DONTWAIT makes sure that this recv cannot wait
  // beyond the time limit.
  do {
    n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  const int recvError = n < 0 ? errno : 0;
  ::close(fd);
  Reply reply{};
  if (n != static_cast<ssize_t>(sizeof reply))
    return failWith(n == 0 ? ECONNRESET : (n < 0 ? recvError : EIO));
  std::memcpy(&reply, buffer, sizeof reply);
  if (reply.magic != kPacketMagic || reply.version != kWireVersion || reply.kind != kKindReply)
    return failWith(EIO);
  if (reply.status != 0)
    return failWith(reply.status);
  result.ok = true;
  result.value = static_cast<std::intptr_t>(reply.value);
  return result;
}

bool postMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == 0) {
    setLastError(ENOENT);
    return false;
  }
  if (!gRegistryGone.load()) {
    Registry& reg = registry();
    bool local = false;
    bool hasHandler = false;
    {
      std::lock_guard lock(reg.mutex);
      const auto found = reg.windows.find(window);
      local = found != reg.windows.end();
      hasHandler = local && found->second.handler;
    }
    // A local post goes straight into the queue without a packet. Without a handler it is dropped
    // and still counts as success, just as for a remote window.
    if (local) {
      if (hasHandler &&
          !reg.queueMessage(Message{window, message, wParam, lParam, ::getpid()}, -1)) {
        setLastError(ENOBUFS);
        return false;
      }
      return true;
    }
  }
  int error = 0;
  const int fd = connectOwner(window, &error);
  if (fd == -2)
    return true;
  if (fd < 0) {
    setLastError(error);
    return false;
  }
  // For a remote window, true means that the packet was written, not that the owner queued it.
  const bool sent = sendPacket(fd, kKindPost, window, message, wParam, lParam, &error);
  ::close(fd);
  if (!sent)
    setLastError(error);
  return sent;
}

// ---- MessageDispatcher ---------------------------------------------------------

MessageDispatcher& MessageDispatcher::instance() {
  static MessageDispatcher dispatcher;
  return dispatcher;
}

// Has a side effect: the calling thread becomes the dispatching one, so this belongs on the thread
// that will call dispatch().
int MessageDispatcher::fd() const {
  Registry& reg = registry();
  reg.dispatchThread.store(threadId());
  return reg.eventFd();
}

int MessageDispatcher::dispatch() {
  Registry& reg = registry();
  reg.dispatchThread.store(threadId());
  const int eventFd = reg.eventFd();
  std::uint64_t count = 0;
  (void)::read(eventFd, &count, sizeof count);  // reset first: later arrivals set it again
  int handled = 0;
  // Runs until the queue is empty, so messages queued by the handlers are served in the same call.
  // Each entry is removed before its handler runs, so a nested dispatch() simply carries on with
  // the rest.
  for (;;) {
    Pending pending;
    std::shared_ptr<const MessageHandler> handler;
    {
      std::lock_guard lock(reg.mutex);
      if (reg.queue.empty())
        break;
      pending = reg.queue.front();
      reg.queue.pop_front();
      if (pending.connection < 0)
        --reg.postedInQueue;
      // Looked up now, not when queued: if the window has gone, a post is dropped and a sender
      // gets ENOENT. The copied pointer keeps the handler alive even if it destroys its own
      // window.
      const auto found = reg.windows.find(pending.message.window);
      if (found != reg.windows.end())
        handler = found->second.handler;
    }
    std::intptr_t value = 0;
    if (handler)
      value = (*handler)(pending.message);
    if (pending.connection >= 0) {
      sendReply(pending.connection, handler ? 0 : ENOENT, value);
      ::close(pending.connection);
    }
    // Messages whose window has gone are counted as well.
    ++handled;
  }
  return handled;
}

// ---- Input and foreground --------------------------------------------------------

bool enableWindow(Hwnd window, bool enable) {
  bool previous = true;
  if (!gRegistryGone.load()) {
    Registry& reg = registry();
    // Released at the end of this block, before postMessage() below takes the same mutex.
    std::lock_guard lock(reg.mutex);
    const auto found = reg.enabled.find(window);
    if (found != reg.enabled.end())
      previous = found->second;
    reg.enabled[window] = enable;
  }
  (void)postMessage(window, kWmEnable, enable ? 1 : 0, 0);
  return previous;
}

bool setForegroundWindow(Hwnd window) {
  if (!isWindow(window)) {
    setLastError(ENOENT);
    return false;
  }
  // True means that the post was accepted, also for a window without handler, where it has no
  // effect.
  return postMessage(window, kWmActivate, 1, 0);
}

}  // namespace zorvi::platform
