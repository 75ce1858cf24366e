/*
 * Stores each registry key as a folder and each value as one small text file inside it.
 * RegistryKey::open turns a hive and a backslash path into a folder path and remembers the granted
 * access; later calls build file paths from that, with no descriptor held between them. Reads go
 * through readFile and parseValue, while the setters build text in the same format and hand it to
 * writeValue. The result of the latest operation stays in error_, which is why a const query can
 * change it.
 */
#include "platform/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/detail/named_object.h"
#include "platform/error.h"

#ifndef ZORVI_SYSCONF_DIR
#define ZORVI_SYSCONF_DIR "/etc/zorvi"
#endif

namespace zorvi::platform {

namespace {

constexpr std::size_t kMaxValueFile = 16u << 20;  // far above anything the system stores
constexpr char kValuePrefix = '@';  // escaped key names never start with '@' (it is escaped)

// A relative HOME is ignored, since the hive would then move with the working directory. The
// password entry's strings point into the local buffer, so the result must be copied into the
// returned string before the function ends.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// Creates the path one component at a time, like mkdir -p. For "/a/b" it tries "/a" and then
// "/a/b", and a component that exists already is no error. EEXIST also comes back for a plain
// file, so the final stat decides whether the result really is a folder.
int makeFolders(const std::filesystem::path& path, mode_t mode) {
  std::string partial;
  for (const auto& part : path) {
    if (part == "/") {
      partial = "/";
      continue;
    }
    if (!partial.empty() && partial.back() != '/')
      partial += '/';
    partial += part.string();
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
      return errno;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::string valueFile(std::string_view name) {
  return kValuePrefix + detail::escapeName(name);
}

// Returns 0 or an errno value; the content of *out counts only on 0. A symbolic link in the
// value's place makes open fail with ELOOP, which is reported as EBADMSG like other things that
// are not regular files.
int readFile(const std::filesystem::path& path, std::string* out) {
  // Non-blocking: a FIFO or device in a value's place is refused below (it is no
  // regular file) instead of holding the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return errno == ELOOP ? EBADMSG : errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return EBADMSG;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxValueFile) {
    ::close(fd);
    return EFBIG;
  }
  out->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0)
      break;
    out->append(buffer, static_cast<std::size_t>(n));
    // The size is checked again here because the file can grow after the fstat. Exactly 16 MiB is
    // still accepted.
    if (out->size() > kMaxValueFile) {
      ::close(fd);
      return EFBIG;
    }
  }
  ::close(fd);
  return 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Accepts decimal or 0x-prefixed hexadecimal with blanks around it, so "16" and " 0x10\n" both
// give 16. Signs, inner blanks and empty text give nullopt.
std::optional<std::uint32_t> parseDword(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return std::nullopt;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    // hexDigit serves both bases, so the comparison with base is what rejects 'a' in a decimal
    // number.
    const int digit = hexDigit(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base)
      return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    // Checked after every digit: value is at most 0xFFFFFFFF before the next step, so the 64-bit
    // product cannot overflow. 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFull)
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Parses one value file (the format is in docs/platform.md); nullopt when the
// file is not in that format.
static std::optional<RegistryValue> parseValue(const std::string& content) {
  // The first line names the type and everything after its newline is the body. A file without any
  // newline is therefore rejected, even if it holds a valid type name.
  const auto newline = content.find('\n');
  if (newline == std::string::npos)
    return std::nullopt;
  std::string_view type(content.data(), newline);
  if (!type.empty() && type.back() == '\r')
    type.remove_suffix(1);
  const std::string_view body(content.data() + newline + 1, content.size() - newline - 1);
  RegistryValue value;
  if (type == "dword") {
    const auto number = parseDword(body);
    if (!number)
      return std::nullopt;
    value.type = ValueType::Dword;
    value.dword = *number;
  } else if (type == "sz") {
    value.type = ValueType::String;
    value.string.assign(body);
    // Removes just the one newline that setString appends. A string that itself ends in a newline
    // is stored with two and comes back intact.
    if (!value.string.empty() && value.string.back() == '\n')
      value.string.pop_back();
  } else if (type == "binary") {
    value.type = ValueType::Binary;
    // Holds the first digit of a byte until its partner arrives; -1 means none is pending. "41"
    // gives 4 * 16 + 1 = 65, while "4 1" is refused because a blank may not split a pair.
    int high = -1;
    for (char c : body) {
      if (isBlank(c)) {
        if (high >= 0)
          return std::nullopt;  // a lone digit
        continue;
      }
      const int digit = hexDigit(c);
      if (digit < 0)
        return std::nullopt;
      if (high < 0) {
        high = digit;
      } else {
        value.binary.push_back(static_cast<std::uint8_t>(high * 16 + digit));
        high = -1;
      }
    }
    if (high >= 0)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  return value;
}

namespace {

/// The machine hive of the installation this code was loaded from, so that an
/// installed tree is self-contained: the first "etc/zorvi/registry" in the
/// folders above the module that holds this code (the data source in
/// lib/twain/zorvi, the server in libexec/zorvi, the tools in bin), /etc for a
/// module below /usr, else the folder the build was configured with.
std::filesystem::path machineHive() {
  std::filesystem::path module;
  Dl_info info{};
  // Looking up this function's own address finds the module that contains it, which may be a
  // library inside a foreign host program. The executable's path is used only when the loader
  // gives no absolute name; if that fails too, module stays empty and the loop below is skipped.
  if (dladdr(reinterpret_cast<void*>(&machineHive), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    module = info.dli_fname;
  } else {
    std::error_code error;
    module = std::filesystem::read_symlink("/proc/self/exe", error);
  }
  std::filesystem::path folder = module.parent_path();
  // Checks at most four folders, starting with the module's own. For /opt/z/lib/twain/zorvi/x the
  // fourth is /opt/z, and for a module at the same depth below /usr the fourth is /usr itself. The
  // root folder ends the search because it has no relative part.
  for (int up = 0; up < 4 && folder.has_relative_path(); ++up) {
    if (folder == "/usr")
      return "/etc/zorvi/registry";
    std::filesystem::path candidate = folder / "etc" / "zorvi" / "registry";
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error))
      return candidate;
    folder = folder.parent_path();
  }
  return std::filesystem::path(ZORVI_SYSCONF_DIR) / "registry";
}

}  // namespace

// The override applies to both hives and is tested first. An empty result means that no home
// folder was found for the user hive; RegistryKey::open turns it into ENOENT.
std::filesystem::path hiveRoot(Hive hive) {
  const char* name = hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
  if (const char* root = std::getenv("ZORVI_REGISTRY_ROOT"); root && *root)
    return std::filesystem::path(root) / name;
  if (hive == Hive::LocalMachine)
    return machineHive();
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::filesystem::path(config) / "zorvi" / "registry";
  const std::string home = homeFolder();
  if (home.empty())
    return {};
  return std::filesystem::path(home) / ".config" / "zorvi" / "registry";
}

RegistryKey RegistryKey::open(Hive hive, std::string_view path, unsigned access,
                              bool createIfMissing) {
  RegistryKey key;
  // Clearing dir_ is what makes the key invalid, since valid() looks at nothing else.
  auto fail = [&key](int error) {
    key.dir_.clear();
    key.error_ = error;
    setLastError(error);
    return key;
  };
  if (access == 0 || (access & ~unsigned(Query | Write)) != 0)
    return fail(EINVAL);
  if (createIfMissing && !(access & Write))
    return fail(EACCES);
  std::filesystem::path dir = hiveRoot(hive);
  if (dir.empty())
    return fail(ENOENT);
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = path.find('\\', start);
      const std::string_view part =
          path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (part.empty())
        return fail(EINVAL);  // "a\\\\b", a leading or trailing backslash
      // Each part is escaped on its own before it is joined, so the length limit applies to the
      // escaped name, which is the one that reaches the file system.
      const std::string escaped = detail::escapeName(part);
      if (escaped.size() > 250)
        return fail(ENAMETOOLONG);
      dir /= escaped;
      if (end == std::string_view::npos)
        break;
      start = end + 1;
    }
  }
  const bool machine = hive == Hive::LocalMachine;
  if (createIfMissing) {
    // User keys are private to their owner, while machine keys must be readable by other users.
    // The modes apply only to folders created here; existing ones keep theirs.
    if (const int error = makeFolders(dir, machine ? 0755 : 0700); error != 0)
      return fail(error);
  } else {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
      return fail(errno);
    if (!S_ISDIR(info.st_mode))
      return fail(ENOENT);
  }
  // AT_EACCESS tests with the effective user id, the one that later writes are judged by. Without
  // the flag the real id would be used.
  if ((access & Write) && ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0)
    return fail(errno);
  key.dir_ = std::move(dir);
  key.access_ = access;
  key.machine_ = machine;
  key.error_ = 0;
  return key;
}

std::optional<RegistryValue> RegistryKey::query(std::string_view name) const {
  if (!valid()) {
    error_ = EBADF;
    return std::nullopt;
  }
  if (!(access_ & Query)) {
    error_ = EACCES;
    return std::nullopt;
  }
  const std::string file = valueFile(name);
  if (file.size() > 250) {
    error_ = ENAMETOOLONG;
    return std::nullopt;
  }
  std::string content;
  if (const int error = readFile(dir_ / file, &content); error != 0) {
    error_ = error;
    setLastError(error);
    return std::nullopt;
  }
  auto value = parseValue(content);
  error_ = value ? 0 : EBADMSG;
  setLastError(error_);
  return value;
}

std::optional<std::uint32_t> RegistryKey::queryDword(std::string_view name) const {
  const auto value = query(name);
  if (!value)
    return std::nullopt;
  if (value->type != ValueType::Dword) {
    error_ = EINVAL;
    return std::nullopt;
  }
  return value->dword;
}

std::optional<std::string> RegistryKey::queryString(std::string_view name) const {
  const auto value = query(name);
  if (!value)
    return std::nullopt;
  if (value->type != ValueType::String) {
    error_ = EINVAL;
    return std::nullopt;
  }
  return value->string;
}

// All setters end here. Nothing touches the stored value until the rename, so a failure in any
// earlier step leaves the old value in place.
bool RegistryKey::writeValue(std::string_view name, const std::string& content) {
  auto fail = [this](int error) {
    error_ = error;
    setLastError(error);
    return false;
  };
  if (!valid())
    return fail(EBADF);
  if (!(access_ & Write))
    return fail(EACCES);
  const std::string file = valueFile(name);
  if (file.size() > 250)
    return fail(ENAMETOOLONG);
  // Write a temporary file beside the value and rename it over the value: a
  // reader opens either the old file or the new one, never a half-written one.
  std::string temp = (dir_ / ".tmp.XXXXXX").string();
  // Replaces the XXXXXX in temp with a unique suffix, so concurrent writers do not share a file.
  // It lies in the key's own folder because a rename cannot cross file systems.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return fail(errno);
  int error = 0;
  // mkostemp creates the file for its owner alone; fchmod sets the final mode regardless of the
  // umask.
  if (::fchmod(fd, machine_ ? 0644 : 0600) != 0)
    error = errno;
  const char* p = content.data();
  std::size_t left = content.size();
  while (error == 0 && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts before the rename
  // may go ahead.
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(temp.c_str(), (dir_ / file).c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  error_ = 0;
  return true;
}

bool RegistryKey::setDword(std::string_view name, std::uint32_t value) {
  return writeValue(name, "dword\n" + std::to_string(value) + "\n");
}

bool RegistryKey::setString(std::string_view name, std::string_view value) {
  std::string content = "sz\n";
  content.append(value);
  content += '\n';
  return writeValue(name, content);
}

bool RegistryKey::setBinary(std::string_view name, std::span<const std::uint8_t> value) {
  static const char digits[] = "0123456789abcdef";
  std::string content = "binary\n";
  for (std::size_t i = 0; i < value.size(); ++i) {
    content += digits[value[i] >> 4];
    content += digits[value[i] & 15];
    // Puts sixteen bytes on a line and ends the last line with a newline: 18 bytes give lines of
    // 16 and 2. An empty value is just the type line, which parseValue reads back as no bytes.
    content += (i % 16 == 15 || i + 1 == value.size()) ? '\n' : ' ';
  }
  return writeValue(name, content);
}

bool RegistryKey::deleteValue(std::string_view name) {
  if (!valid()) {
    error_ = EBADF;
    return false;
  }
  if (!(access_ & Write)) {
    error_ = EACCES;
    return false;
  }
  if (::unlink((dir_ / valueFile(name)).c_str()) != 0) {
    error_ = errno;
    setLastError(error_);
    return false;
  }
  error_ = 0;
  return true;
}

}  // namespace zorvi::platform
