#pragma once
// Named shared memory blocks: the equivalent of named file mappings backed by the
// paging file. A block lives while at least one handle to it is open anywhere;
// closing the last handle (or the death of every holder) destroys it, so a block
// left behind by a crashed creator never blocks its name.
//
// Another process of the user can truncate a block under its mapping; code that
// touches a block another process made does it under a MappingGuard
// (mapping_guard.h).
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvi::platform {

class SharedMapping {
 public:
  /// Creates the block `name` with `size` bytes (zero-filled, its space reserved:
  /// ENOSPC when the file system cannot hold it) and maps it read/write.
  /// When a live block of that name exists already, that block is opened instead,
  /// created() is false and error() is EEXIST, as CreateFileMapping reports
  /// ERROR_ALREADY_EXISTS.
  static SharedMapping create(std::string_view name, std::size_t size);

  /// Opens and maps an existing live block; error() is ENOENT when there is none.
  static SharedMapping open(std::string_view name);

  SharedMapping() = default;
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  ~SharedMapping();

  /// Address of the mapped view, nullptr when nothing is mapped.
  void* data() const { return data_; }
  /// The real size of the mapped view; every length read from a block is
  /// checked against it.
  std::size_t size() const { return size_; }
  bool created() const { return created_; }
  /// errno of the failed step, EEXIST after create() met an existing block, else 0.
  int error() const { return error_; }
  bool valid() const { return data_ != nullptr; }

  /// Unmaps and closes; destroys the block when this was the last handle.
  void close();

 private:
  static SharedMapping mapFile(int fd, std::string path, bool created, int error);

  void* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
  bool created_ = false;
  int error_ = 0;
  std::string path_;
};

}  // namespace zorvi::platform
