#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
  RuntimeDir result;
  result.path = path;
  return result;
}

}  // namespace zorvi::platform
