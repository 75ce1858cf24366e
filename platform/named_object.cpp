/*
 * Gives names to files that count as existing only while some open descriptor holds a lock on
 * them. openNamed joins a held file or builds a fresh one under a temporary name and renames it
 * into place; closeNamed removes the name when no other holder is left. Both do this under a
 * FolderLock, which keeps openers and closers of the same folder apart. The hold itself is a
 * shared lock on the object's file, taken by holdLock and detected by othersHold, and the kernel
 * drops it when a process dies. liveness uses the same test without joining.
 */
#include "platform/detail/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/runtime_dir.h"

namespace zorvi::platform::detail {

namespace {

// Counted after escaping, where one character can take three: a name of 67 slashes becomes 201
// characters and is refused with ENAMETOOLONG.
constexpr std::size_t kMaxEscaped = 200;

bool plainChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" _-.+,()=", c) != nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::uint64_t randomBits() {
  std::uint64_t value = 0;
  // The fallback is less random, but the value only has to make a temporary name unique, and
  // O_EXCL in openNamed refuses one that is taken.
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(getpid());
  }
  return value;
}

// Device and inode together identify a file. lstat does not follow a symbolic link, so a link
// placed at the path does not match the file it points to.
bool sameFile(const std::string& path, int fd) {
  struct stat a {
  }, b{};
  return ::lstat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

// Turns "a/b" into "a%2Fb", so a slash in a name cannot lead into another folder. The percent sign
// is escaped too, as %25, which lets unescapeName tell it from an escape.
std::string escapeName(std::string_view name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (plainChar(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string unescapeName(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // Both digits must be present and valid, or the percent sign is copied as it stands. "%2F"
    // gives 2 * 16 + 15 = 47, the slash.
    if (escaped[i] == '%' && i + 2 < escaped.size() && hexValue(escaped[i + 1]) >= 0 &&
        hexValue(escaped[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(escaped[i + 1]) * 16 + hexValue(escaped[i + 2]));
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

// Each FolderLock opens the lock file itself, and flock belongs to that open description, so two
// threads of one process exclude each other as well. Taking a second one for the same folder while
// holding the first would therefore block forever.
FolderLock::FolderLock(const std::string& folder) {
  const std::string path = folder + "/.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR)
      continue;
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0)
    ::close(fd_);  // closing drops the flock
}

// Takes a shared lock on the whole file, since a length of 0 reaches to its end. It belongs to the
// open description, so closing another descriptor of the same file elsewhere in the process does
// not drop it, as it would with classic fcntl locks.
bool holdLock(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

// Asks whether a write lock would be possible, without taking one. Any shared lock of another
// description stands in its way, while a lock held through fd itself does not count.
bool othersHold(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
    return false;
  return lock.l_type != F_UNLCK;
}

// Opens a description of its own, so objects held by the calling process also count as live. It
// takes no folder lock, and the answer can be outdated as soon as it returns.
Liveness liveness(const std::string& path) {
  // Non-blocking: a FIFO put in an object's place must not hold the tester.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Out of descriptors or memory says nothing about the object.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR)
      return Liveness::Unknown;
    return Liveness::Absent;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Liveness::Absent;  // not one of our objects
  }
  const bool live = othersHold(fd);
  ::close(fd);
  return live ? Liveness::Live : Liveness::Absent;
}

bool isLive(const std::string& path) {
  return liveness(path) == Liveness::Live;
}

// An empty result means failure, with the reason in *error. Kind "event" and name "a/b" give the
// file event.a%2Fb in the runtime folder.
std::string namedPath(std::string_view kind, std::string_view name, int* error) {
  const RuntimeDir dir = runtimeDir();
  if (!dir.ok()) {
    *error = dir.error;
    return {};
  }
  if (name.empty()) {
    *error = EINVAL;
    return {};
  }
  const std::string escaped = escapeName(name);
  if (escaped.size() > kMaxEscaped) {
    *error = ENAMETOOLONG;
    return {};
  }
  *error = 0;
  return dir.path.string() + "/" + std::string(kind) + "." + escaped;
}

NamedFile openNamed(std::string_view kind, std::string_view name, OpenMode mode,
                    const std::function<int(int fd)>& init) {
  NamedFile result;
  result.path = namedPath(kind, name, &result.error);
  if (result.path.empty())
    return result;
  const std::string folder = result.path.substr(0, result.path.rfind('/'));

  FolderLock lock(folder);
  if (!lock.ok()) {
    result.error = lock.error();
    return result;
  }

  const int existing = ::open(result.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (existing >= 0) {
    struct stat info {};
    if (::fstat(existing, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(existing);
      result.error = EINVAL;  // something else took the name: not an object of ours
      return result;
    }
    if (othersHold(existing)) {
      if (mode == OpenMode::CreateNew) {
        ::close(existing);
        result.error = EEXIST;
        return result;
      }
      // A holder that closes meanwhile waits in closeNamed for the folder lock and then sees this
      // lock, so it leaves the name in place.
      if (!holdLock(existing)) {
        result.error = errno;
        ::close(existing);
        return result;
      }
      result.fd = existing;
      return result;
    }
    // Nobody holds it: its last holder died without closing. The name is free.
    ::unlink(result.path.c_str());
    ::close(existing);
  } else if (errno != ENOENT) {
    result.error = errno;
    return result;
  }
  // A leftover file of a dead holder ends here too: it was removed above, and the caller gets
  // ENOENT as if it had never been there.
  if (mode == OpenMode::OpenExisting) {
    result.error = ENOENT;
    return result;
  }

  char temp[64];
  std::snprintf(temp, sizeof temp, "/.new.%016llx", static_cast<unsigned long long>(randomBits()));
  const std::string tempPath = folder + temp;
  const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  int error = init ? init(fd) : 0;
  // The lock is taken before the rename because liveness does not wait for the folder lock; an
  // object visible under its name but not yet held would look absent to it.
  if (error == 0 && !holdLock(fd))
    error = errno;
  // RENAME_NOREPLACE gives EEXIST if something took the name without using the folder lock,
  // instead of silently replacing it.
  if (error == 0 &&
      ::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, result.path.c_str(), RENAME_NOREPLACE) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(tempPath.c_str());
    ::close(fd);
    result.error = error;
    return result;
  }
  result.fd = fd;
  result.created = true;
  return result;
}

void closeNamed(const std::string& path, int fd) {
  if (fd < 0)
    return;
  const std::string folder = path.substr(0, path.rfind('/'));
  {
    FolderLock lock(folder);
    // fd must still be open here, as it keeps the inode from being reused while sameFile compares.
    // If the path now leads to a different file, that one is left alone.
    if (lock.ok() && !othersHold(fd) && sameFile(path, fd))
      ::unlink(path.c_str());
  }
  ::close(fd);
}

}  // namespace zorvi::platform::detail
