#pragma once
// Internal: the files behind named objects in the runtime folder.
//
// Every named object is one file "<kind>.<escaped name>" in the runtime folder.
// Each open handle holds a shared open-file-description lock (F_OFD_SETLK,
// F_RDLCK) on it; the kernel drops that lock with the last descriptor, also
// when the holder crashes. An object is live while someone holds the lock. A
// folder-wide lock (flock on ".lock") serialises create, open and last close,
// so that a name is never destroyed under a process that is opening it.
#include <functional>
#include <string>
#include <string_view>

namespace zorvi::platform::detail {

/// Escapes `name` into one safe file name component: letters, digits and
/// " _-.+,()=" stay, everything else (and a leading '.') becomes %XX. No
/// escaped name can be ".", "..", contain '/' or start with '.'.
std::string escapeName(std::string_view name);
/// The inverse of escapeName (invalid escapes are kept as they stand).
std::string unescapeName(std::string_view escaped);

/// Holds the runtime folder's lock while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

/// Takes the shared holder lock on `fd`.
bool holdLock(int fd);
/// True when another open file description holds a lock on the file of `fd`.
bool othersHold(int fd);
/// True while somebody holds the file at `path`.
bool isLive(const std::string& path);
/// The same, telling "cannot say" (out of descriptors) apart from "absent".
enum class Liveness { Absent, Live, Unknown };
Liveness liveness(const std::string& path);

enum class OpenMode { OpenExisting, CreateOrOpen, CreateNew };

struct NamedFile {
  int fd = -1;
  std::string path;
  bool created = false;
  int error = 0;  // 0, or errno; EEXIST with CreateNew when a live object has the name
};

/// Opens the live object `kind`.`name`, or creates it. A new file is prepared
/// by `init` (returns 0 or an errno value) before it becomes visible under its
/// name, so nobody ever sees it half made. A file left without holders (its
/// creator crashed) counts as absent and is replaced.
NamedFile openNamed(std::string_view kind, std::string_view name, OpenMode mode,
                    const std::function<int(int fd)>& init);

/// Closes a holder's descriptor; the last holder removes the name.
void closeNamed(const std::string& path, int fd);

/// The path a named object of this kind would have (empty when the runtime
/// folder is refused; errno-like value in *error).
std::string namedPath(std::string_view kind, std::string_view name, int* error);

}  // namespace zorvi::platform::detail
