#include "platform/runtime_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/detail/named_object.h"
#include "platform/error.h"

namespace zorvi::platform {

namespace {

std::filesystem::path chooseFolder() {
  if (const char* own = std::getenv("ZORVI_RUNTIME_DIR"); own && *own)
    return own;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / "zorvi";
  return "/tmp/zorvi-" + std::to_string(geteuid());
}

RuntimeDir refuse(const std::filesystem::path& path, int error, std::string message) {
  RuntimeDir result;
  result.error = error;
  result.message = "runtime folder " + path.string() + ": " + std::move(message);
  setLastError(error);
  return result;
}

/// Removes the object files whose holders are all gone (their owners died or
/// ended without closing, as a host process with its stand-in windows does).
/// Under the folder lock, so that nobody opens a name while it goes.
void sweepDeadObjects(const std::filesystem::path& folder) {
  detail::FolderLock lock(folder.string());
  if (!lock.ok())
    return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "win.", 4) != 0 && std::strncmp(name, "event.", 6) != 0 &&
        std::strncmp(name, "map.", 4) != 0 && std::strncmp(name, ".new.", 5) != 0) {
      continue;
    }
    const std::string path = (folder / name).string();
    // (Non-blocking: whatever lies there, a look must not wait.)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      continue;
    struct stat info {};
    const bool dead = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !detail::othersHold(fd);
    ::close(fd);
    if (dead)
      ::unlink(path.c_str());
  }
  ::closedir(dir);
}

/// Each folder is swept once per process, the first time it is used. (Plain
/// numbers, nothing on the heap: this code lives in a library that the host
/// unloads, and may run while the process ends.)
void sweepOnce(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::uint64_t swept[32];
  static std::size_t count = 0;
  const std::uint64_t hash = std::hash<std::string>{}(folder.string());
  {
    std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < count; ++i) {
      if (swept[i] == hash)
        return;
    }
    swept[count % 32] = hash;
    count = count < 32 ? count + 1 : 32;
  }
  sweepDeadObjects(folder);
}

}  // namespace

RuntimeDir runtimeDir() {
  const std::filesystem::path path = chooseFolder();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT)
      return refuse(path, errno, errorText(errno));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return refuse(path, errno, "cannot be created: " + errorText(errno));
    if (::lstat(path.c_str(), &info) != 0)
      return refuse(path, errno, errorText(errno));
  }
  if (!S_ISDIR(info.st_mode))
    return refuse(path, ENOTDIR, "is not a folder (or is a link)");
  if (info.st_uid != geteuid())
    return refuse(path, EPERM,
                  "belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
                      std::to_string(geteuid()) + ")");
  if ((info.st_mode & 077) != 0)
    return refuse(path, EACCES, "is open to group or others (mode must be 0700)");
  sweepOnce(path);
  RuntimeDir result;
  result.path = path;
  return result;
}

}  // namespace zorvi::platform
