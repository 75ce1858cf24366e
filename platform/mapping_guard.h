#pragma once
// Guarded access to memory that another process can take away: a shared block
// or an event file of another process may be truncated (or its pages may not be
// allocatable on a full file system) while we touch it, which the kernel reports
// as SIGBUS. While a MappingGuard lives, a SIGBUS inside its range maps zero
// pages over the whole range and marks the guard failed, so the access finishes
// (reading zeros, writing into private pages) and the caller sees failed()
// afterwards instead of dying. Faults outside every guarded range go to the
// handler that was installed before (by default: the process ends as before).
//
// Thread rule: a guard may be made on any thread; each guard belongs to the
// thread that made it and is not shared.
#include <cstddef>

namespace zorvi::platform {

class MappingGuard {
 public:
  /// Guards [base, base + length): the range must be one whole mapping (the
  /// replacement pages stand in for all of it).
  MappingGuard(void* base, std::size_t length);
  ~MappingGuard();
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;

  /// True once an access inside the range faulted; the range holds zero pages
  /// of this process from then on.
  bool failed() const;

 private:
  int slot_ = -1;  // -1: every slot was taken, the range is not guarded
};

}  // namespace zorvi::platform
