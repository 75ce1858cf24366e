#pragma once
// The owner of one named request block and its view, used on both sides of the
// link. The data source creates the block (and must treat a name that exists
// already as a failure: status() is EEXIST then); the server opens it by name
// while it handles the request. A block is usable only when status() is 0 and
// it has a view. Every length read from a block is bounded by size(): use
// span()/dataArea() instead of raw pointer arithmetic.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/shared_mapping.h"
#include "server_link/protocol.h"

namespace zorvi::link {

class CMclSharedMemory {
 public:
  /// Data source: creates the block `name` of `maximumSize` bytes, read/write.
  CMclSharedMemory(std::size_t maximumSize, std::string_view name);
  /// Server: opens the existing block `name` with full access.
  explicit CMclSharedMemory(std::string_view name);
  virtual ~CMclSharedMemory();

  CMclSharedMemory(const CMclSharedMemory&) = delete;
  CMclSharedMemory& operator=(const CMclSharedMemory&) = delete;

  /// The view, nullptr when nothing is mapped.
  void* view() const { return m_view; }
  /// True when the block did not exist before (data source side).
  bool created() const { return m_created; }
  /// 0, or the errno of the failed step (EEXIST: the name existed already).
  int status() const { return m_status; }
  bool usable() const { return m_status == 0 && m_view != nullptr; }
  /// The real size of the view (may differ from what a creator asked for when
  /// the block existed already).
  std::size_t size() const { return m_mapping.size(); }

  /// The header, nullptr when the view is smaller than one.
  GrabRequest* request() const;
  /// Bytes [offset, offset + length) of the view, or nullopt when any part of
  /// that range lies outside it (also on overflow, or without a view).
  std::optional<std::span<std::uint8_t>> span(std::uint64_t offset, std::uint64_t length) const;
  /// The same, with `offset` counted from the start of the data area (72).
  std::optional<std::span<std::uint8_t>> dataArea(std::uint64_t offset, std::uint64_t length) const;
  /// Bytes of the data area that the view holds (0 when it is smaller than a header).
  std::size_t dataCapacity() const { return size() > kHeaderSize ? size() - kHeaderSize : 0; }

 private:
  // Fields in the order the block's owner has always had them: view, mapping,
  // created flag, status.
  void* m_view = nullptr;
  platform::SharedMapping m_mapping;
  bool m_created = false;
  int m_status = 0;
};

}  // namespace zorvi::link
