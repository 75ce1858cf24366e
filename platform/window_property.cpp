#include "platform/window_property.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/runtime_dir.h"

// The property table belongs to the process, not to the library copy that
// wrote it: the data source is unloaded and loaded again by its host, and each
// load brings a fresh copy of this code with fresh static variables. So the
// table is a plain C structure in anonymous memory that no library owns, and
// its address is kept in the process environment:
//
//   ZORVI_PROCESS_TABLE=<pid>:<address>:<cookie>
//
// A copy of this code finds the table through that variable. It trusts it only
// when the pid is its own (a child made by fork, or a program started with our
// environment, has another pid), when the memory at the address can be read
// (probed without touching it), and when the table there carries the magic
// number, the version and the random cookie of the variable. Otherwise it
// makes a new table. Process::start removes the variable from the environment
// of the programs it starts. The table is never freed; it vanishes with the
// process.

namespace zorvi::platform {

namespace {

constexpr const char* kVariable = "ZORVI_PROCESS_TABLE";
constexpr std::uint64_t kTableMagic = 0x454C42415450525AULL;  // "ZRPTABLE"
constexpr std::uint32_t kTableVersion = 1;
constexpr std::size_t kNameMax = 120;  // bytes, with the terminating NUL

struct PropEntry {
  std::uintptr_t window;
  std::uintptr_t value;
  char name[kNameMax];
};

struct StandInEntry {
  std::uintptr_t foreign;
  std::uint64_t folder;  // hash of the runtime folder the stand-in lives in
  std::uint32_t hwnd;
  std::uint32_t reserved;
};

struct ProcessTable {
  std::uint64_t magic;
  std::uint64_t cookie;
  std::uint32_t version;
  std::int32_t pid;
  pthread_mutex_t mutex;  // guards everything below
  PropEntry* props;
  std::uint32_t propCount;
  std::uint32_t propCapacity;
  StandInEntry* standIns;
  std::uint32_t standInCount;
  std::uint32_t standInCapacity;
};

void* mapAnonymous(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Reads `size` bytes at `address` without faulting when it is not mapped.
bool probeRead(const void* address, void* out, std::size_t size) {
  iovec local{out, size};
  iovec remote{const_cast<void*>(address), size};
  const ssize_t n = ::process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size))
    return true;
  if (n >= 0 || (errno != ENOSYS && errno != EPERM))
    return false;
  // process_vm_readv is not allowed here: a pipe gives EFAULT instead of a crash.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  const bool ok = ::write(pipeFds[1], address, size) == static_cast<ssize_t>(size) &&
                  ::read(pipeFds[0], out, size) == static_cast<ssize_t>(size);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  return ok;
}

ProcessTable* tableFromEnvironment() {
  const char* text = std::getenv(kVariable);
  if (!text)
    return nullptr;
  int pid = 0;
  unsigned long long address = 0, cookie = 0;
  if (std::sscanf(text, "%d:%llx:%llx", &pid, &address, &cookie) != 3)
    return nullptr;
  if (pid != getpid() || address == 0 || address % alignof(ProcessTable) != 0)
    return nullptr;
  auto* table = reinterpret_cast<ProcessTable*>(static_cast<std::uintptr_t>(address));
  ProcessTable copy;
  if (!probeRead(table, &copy, sizeof copy))
    return nullptr;
  if (copy.magic != kTableMagic || copy.version != kTableVersion || copy.cookie != cookie ||
      copy.pid != pid)
    return nullptr;
  return table;
}

ProcessTable* createTable() {
  auto* table = static_cast<ProcessTable*>(mapAnonymous(sizeof(ProcessTable)));
  if (!table)
    return nullptr;
  std::memset(static_cast<void*>(table), 0, sizeof *table);
  std::uint64_t cookie = 0;
  while (cookie == 0)
    (void)getrandom(&cookie, sizeof cookie, 0);
  table->magic = kTableMagic;
  table->cookie = cookie;
  table->version = kTableVersion;
  table->pid = getpid();
  pthread_mutex_init(&table->mutex, nullptr);
  char text[96];
  std::snprintf(text, sizeof text, "%d:%llx:%llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(table)),
                static_cast<unsigned long long>(cookie));
  ::setenv(kVariable, text, 1);
  return table;
}

std::mutex gResolveMutex;  // constant-initialised, no constructor runs
std::atomic<ProcessTable*> gTable{nullptr};
std::atomic<int> gTablePid{0};

ProcessTable* table() {
  ProcessTable* cached = gTable.load(std::memory_order_acquire);
  if (cached && gTablePid.load(std::memory_order_acquire) == getpid())
    return cached;
  std::lock_guard lock(gResolveMutex);
  ProcessTable* found = tableFromEnvironment();
  if (!found)
    found = createTable();
  if (!found)
    return nullptr;
  gTablePid.store(getpid(), std::memory_order_release);
  gTable.store(found, std::memory_order_release);
  return found;
}

class TableLock {
 public:
  explicit TableLock(ProcessTable* t) : table_(t) { pthread_mutex_lock(&table_->mutex); }
  ~TableLock() { pthread_mutex_unlock(&table_->mutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  ProcessTable* table_;
};

// Grows an array in anonymous memory; false when out of memory.
template <typename Entry>
bool grow(Entry*& entries, std::uint32_t count, std::uint32_t& capacity) {
  if (count < capacity)
    return true;
  const std::uint32_t next = capacity ? capacity * 2 : 64;
  auto* bigger = static_cast<Entry*>(mapAnonymous(sizeof(Entry) * next));
  if (!bigger)
    return false;
  if (entries) {
    std::memcpy(static_cast<void*>(bigger), entries, sizeof(Entry) * count);
    ::munmap(entries, sizeof(Entry) * capacity);
  }
  entries = bigger;
  capacity = next;
  return true;
}

// Property names compare as atoms do: without regard to ASCII case.
bool sameName(const char* stored, std::string_view name) {
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(stored[i]);
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (a == 0)
      return false;
    if (a >= 'A' && a <= 'Z')
      a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return stored[i] == 0;
}

PropEntry* findProp(ProcessTable* t, ForeignWindow window, std::string_view name) {
  for (std::uint32_t i = 0; i < t->propCount; ++i) {
    if (t->props[i].window == window && sameName(t->props[i].name, name))
      return &t->props[i];
  }
  return nullptr;
}

bool validName(std::string_view name) {
  return !name.empty() && name.size() < kNameMax && name.find('\0') == std::string_view::npos;
}

std::uint64_t folderHash(const std::string& folder) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : folder)
    hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

}  // namespace

bool setProp(ForeignWindow window, std::string_view name, std::uintptr_t value) {
  if (!validName(name)) {
    setLastError(EINVAL);
    return false;
  }
  ProcessTable* t = table();
  if (!t) {
    setLastError(ENOMEM);
    return false;
  }
  TableLock lock(t);
  if (PropEntry* entry = findProp(t, window, name)) {
    entry->value = value;
    return true;
  }
  if (!grow(t->props, t->propCount, t->propCapacity)) {
    setLastError(ENOMEM);
    return false;
  }
  PropEntry& entry = t->props[t->propCount++];
  entry.window = window;
  entry.value = value;
  std::memset(entry.name, 0, sizeof entry.name);
  std::memcpy(entry.name, name.data(), name.size());
  return true;
}

std::uintptr_t getProp(ForeignWindow window, std::string_view name) {
  if (!validName(name))
    return 0;
  ProcessTable* t = table();
  if (!t)
    return 0;
  TableLock lock(t);
  const PropEntry* entry = findProp(t, window, name);
  return entry ? entry->value : 0;
}

std::uintptr_t removeProp(ForeignWindow window, std::string_view name) {
  if (!validName(name))
    return 0;
  ProcessTable* t = table();
  if (!t)
    return 0;
  TableLock lock(t);
  PropEntry* entry = findProp(t, window, name);
  if (!entry)
    return 0;
  const std::uintptr_t value = entry->value;
  *entry = t->props[--t->propCount];
  return value;
}

Hwnd standInWindow(ForeignWindow window) {
  const RuntimeDir dir = runtimeDir();
  if (!dir.ok())
    return 0;
  const std::uint64_t folder = folderHash(dir.path.string());
  ProcessTable* t = table();
  if (!t)
    return 0;
  TableLock lock(t);
  for (std::uint32_t i = 0; i < t->standInCount; ++i) {
    const StandInEntry& entry = t->standIns[i];
    if (entry.foreign == window && entry.folder == folder)
      return entry.hwnd;
  }
  if (!grow(t->standIns, t->standInCount, t->standInCapacity))
    return 0;
  // Registered without a handler, and released: the window's descriptor stays
  // open until the process ends, whatever happens to this library copy.
  Window standIn = Window::create(nullptr);
  if (!standIn.valid())
    return 0;
  const Hwnd handle = standIn.release();
  t->standIns[t->standInCount++] = StandInEntry{window, folder, handle, 0};
  return handle;
}

}  // namespace zorvi::platform
