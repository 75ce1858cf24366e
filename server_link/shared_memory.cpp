/*
 * Creates or opens a named request block and gives bounds-checked access to its bytes. Both
 * constructors reduce the mapping's outcome to a view and a status, which the accessors and
 * callers then rely on.
 */
#include "server_link/shared_memory.h"

#include <cerrno>

namespace zorvi::link {

CMclSharedMemory::CMclSharedMemory(std::size_t maximumSize, std::string_view name) {
  m_mapping = platform::SharedMapping::create(name, maximumSize);
  m_view = m_mapping.data();
  m_created = m_mapping.created();
  // As after CreateFileMapping: an existing block is opened and mapped, but the
  // status records that it existed.
  m_status = m_mapping.error();
  // Without a view the status must not stay 0, so a mapping that reports no error still counts as
  // failed.
  if (!m_view && m_status == 0)
    m_status = EINVAL;
}

CMclSharedMemory::CMclSharedMemory(std::string_view name) {
  m_mapping = platform::SharedMapping::open(name);
  m_view = m_mapping.data();
  m_status = m_mapping.error();
  if (!m_view && m_status == 0)
    m_status = ENOENT;
}

CMclSharedMemory::~CMclSharedMemory() {
  m_view = nullptr;
  m_mapping.close();
}

GrabRequest* CMclSharedMemory::request() const {
  if (!m_view || size() < kHeaderSize)
    return nullptr;
  return static_cast<GrabRequest*>(m_view);
}

std::optional<std::span<std::uint8_t>> CMclSharedMemory::span(std::uint64_t offset,
                                                              std::uint64_t length) const {
  const std::uint64_t mapped = size();
  // The offset is checked first, so mapped - offset cannot wrap, and offset + length is never
  // computed.
  if (!m_view || offset > mapped || length > mapped - offset)
    return std::nullopt;
  return std::span<std::uint8_t>(static_cast<std::uint8_t*>(m_view) + offset,
                                 static_cast<std::size_t>(length));
}

std::optional<std::span<std::uint8_t>> CMclSharedMemory::dataArea(std::uint64_t offset,
                                                                  std::uint64_t length) const {
  // Adding the header size could wrap to a small offset that span() would accept.
  if (offset > UINT64_MAX - kHeaderSize)
    return std::nullopt;
  return span(kHeaderSize + offset, length);
}

}  // namespace zorvi::link
