/*
 * Maps a program name to a state file and moves the image size and settings bytes between that
 * file and memory. The empty path that stateFile gives without a home folder is accepted by both
 * loadState, which returns an empty state, and saveState, which reports an error. Loading fills
 * the state only after every check has passed, so a caller never gets half of one.
 */
#include "sane_backend/program_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "server_link/protocol.h"

namespace zorvi::sane {

namespace {

constexpr const char* kMagic = "zorvi-sane-state";

}  // namespace

std::string programName() {
  std::string name;
  std::ifstream comm("/proc/self/cmdline", std::ios::binary);
  // Arguments in cmdline are separated by NUL bytes, so reading up to the first one yields just
  // the name the program was started by.
  std::getline(comm, name, '\0');
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  return name.empty() ? "unknown" : name;
}

std::filesystem::path stateFile(std::string_view program) {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  std::string escaped;
  for (const char c : program) {
    const auto u = static_cast<unsigned char>(c);
    // A dot is kept only after another character: ".." becomes "%2E.", which cannot mean the
    // parent folder. The percent sign is escaped too, so an escaped name cannot collide with a
    // literal one.
    if (std::isalnum(u) || c == '_' || c == '-' || c == '+' || (c == '.' && !escaped.empty())) {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      escaped += hex;
    }
  }
  if (escaped.empty())
    escaped = "unknown";
  return base / "zorvi" / "sane" / (escaped + ".state");
}

ProgramState loadState(const std::filesystem::path& file) {
  ProgramState state;
  if (file.empty())
    return state;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return state;
  std::string first;
  if (!std::getline(in, first))
    return state;
  std::istringstream words(first);
  std::string magic;
  int version = 0;
  // Read as 64 bits so the range test catches a negative number: "-1" wraps to the largest 64-bit
  // value and is refused, not taken as a 32-bit width.
  std::uint64_t width = 0, height = 0;
  if (!(words >> magic >> version >> width >> height) || magic != kMagic || version != 1 ||
      width > 0xFFFFFFFFu || height > 0xFFFFFFFFu)
    return state;
  std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (text.size() > link::kMaxSettingsLength)
    return state;
  state.width = static_cast<std::uint32_t>(width);
  state.height = static_cast<std::uint32_t>(height);
  state.settings = std::move(text);
  return state;
}

bool saveState(const std::filesystem::path& file, const ProgramState& state, std::string& error) {
  if (file.empty()) {
    error = "no home folder for the state file";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    error = file.parent_path().string() + ": " + ec.message();
    return false;
  }
  // The temporary file sits in the target's folder, because rename cannot cross file systems.
  // mkstemp replaces the X characters in this string.
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string text = std::string(kMagic) + " 1 " + std::to_string(state.width) + " " +
                     std::to_string(state.height) + "\n";
  text.append(state.settings.begin(), state.settings.end());
  const char* at = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t written = ::write(fd, at, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    // A write may take only part of the data, so the loop continues from where it stopped.
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0)
    ok = false;
  if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
    error = file.string() + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zorvi::sane
