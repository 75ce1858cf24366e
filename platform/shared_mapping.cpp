/*
 * Maps a named file into memory and ties the mapping and its descriptor to one movable object.
 * create and open obtain the descriptor from detail::openNamed and pass it to mapFile, which
 * either fills in a SharedMapping or releases the descriptor again. The descriptor stays open as
 * long as the view, and close() gives both back.
 */
#include "platform/shared_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/detail/named_object.h"
#include "platform/error.h"

namespace zorvi::platform {

namespace {

constexpr std::string_view kKind = "map";

}  // namespace

// Takes over fd: on failure it is closed here, on success the returned object owns it. A negative
// fd only carries error through. The view's length comes from the file and not from the caller, so
// create() with 4096 bytes on a live block of 8192 yields size() 8192.
SharedMapping SharedMapping::mapFile(int fd, std::string path, bool created, int error) {
  SharedMapping mapping;
  if (fd < 0) {
    mapping.error_ = error;
    setLastError(error);
    return mapping;
  }
  struct stat info {};
  void* view = MAP_FAILED;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (info.st_size <= 0) {
    error = EINVAL;
  } else {
    view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE,
                  MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
      error = errno;
  }
  if (view == MAP_FAILED) {
    detail::closeNamed(path, fd);
    mapping.error_ = error;
    setLastError(error);
    return mapping;
  }
  mapping.data_ = view;
  mapping.size_ = static_cast<std::size_t>(info.st_size);
  mapping.fd_ = fd;
  mapping.path_ = std::move(path);
  mapping.created_ = created;
  // Can be EEXIST on a valid mapping, so callers must test valid() and not error() to learn
  // whether they have a view.
  mapping.error_ = error;
  setLastError(error);
  return mapping;
}

SharedMapping SharedMapping::create(std::string_view name, std::size_t size) {
  if (size == 0)
    return mapFile(-1, {}, false, EINVAL);
  // Keeps the cast to off_t below from turning a huge size negative.
  if (size > static_cast<std::size_t>(std::numeric_limits<off_t>::max()))
    return mapFile(-1, {}, false, EFBIG);
  // The block's pages are reserved now, not left sparse: a full file system
  // makes the create fail (ENOSPC) instead of faulting whoever touches a page.
  auto file = detail::openNamed(kKind, name, detail::OpenMode::CreateOrOpen, [size](int fd) {
    // posix_fallocate returns the error number itself and does not set errno.
    return ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  });
  const int error = file.fd < 0 ? file.error : (file.created ? 0 : EEXIST);
  return mapFile(file.fd, std::move(file.path), file.created, error);
}

SharedMapping SharedMapping::open(std::string_view name) {
  auto file = detail::openNamed(kKind, name, detail::OpenMode::OpenExisting, nullptr);
  return mapFile(file.fd, std::move(file.path), false, file.fd < 0 ? file.error : 0);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      created_(std::exchange(other.created_, false)),
      error_(std::exchange(other.error_, 0)),
      path_(std::move(other.path_)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  // Without this test a self-move would close the mapping it is meant to keep.
  if (this != &other) {
    close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    created_ = std::exchange(other.created_, false);
    error_ = std::exchange(other.error_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

SharedMapping::~SharedMapping() {
  close();
}

// Safe to repeat: the null view and the -1 descriptor make a second call do nothing, which the
// destructor relies on after an explicit close or a move. created_ and error_ keep their values.
void SharedMapping::close() {
  if (data_)
    ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0)
    detail::closeNamed(path_, fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace zorvi::platform
