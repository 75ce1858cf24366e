/*
 * Puts a question to the user, or settles it without one, and reports the outcome as a button id.
 * messageBox works out the default answer first and then tries the log, the helper program and
 * stderr in turn, so a helper that is absent, crashes or exits with a status that is no button of
 * the style still ends in that default. messageBoxButtons is the one table behind both the default
 * and the check of the helper's exit status. No state is kept between calls: the environment is
 * read anew, and messageBox restores the caller's errno before it returns.
 */
#include "platform/message_box.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/detail/write_all.h"

extern char** environ;

#ifndef ZORVI_INSTALL_BINDIR
#define ZORVI_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace zorvi::platform {

using detail::writeAll;

namespace {

constexpr const char* kHelperName = "zorvi-msgbox";

bool executable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Returns the first candidate that is an executable regular file, or an empty string. The fixed
// folders go before PATH, so a helper installed beside this module wins over one of the same name
// elsewhere.
std::string findHelper() {
  std::string candidates[4];
  // Beside the module that holds this code (the data source or the server),
  // beside the running program, in ZORVI_BIN_DIR, in the install folder.
  Dl_info info{};
  // dladdr names the module that contains this very function, which inside a plug-in is the shared
  // library and not the host program. A relative name is skipped, since it would depend on the
  // current folder of the host.
  if (::dladdr(reinterpret_cast<void*>(&findHelper), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/')
    candidates[0] = folderOf(info.dli_fname);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  if (n > 0)
    candidates[1] = folderOf(std::string(self, static_cast<std::size_t>(n)));
  if (const char* bin = std::getenv("ZORVI_BIN_DIR"); bin && *bin)
    candidates[2] = bin;
  candidates[3] = ZORVI_INSTALL_BINDIR;
  for (const std::string& folder : candidates) {
    if (folder.empty())
      continue;
    std::string path = folder + "/" + kHelperName;
    if (executable(path))
      return path;
  }
  if (const char* pathList = std::getenv("PATH")) {
    std::string list = pathList;
    std::size_t start = 0;
    // With "/a:/b" the first pass cuts out "/a" and moves start to 3; the second finds no colon,
    // takes the rest and stops.
    while (start <= list.size()) {
      const std::size_t end = list.find(':', start);
      const std::string folder = list.substr(start, end == std::string::npos ? end : end - start);
      if (!folder.empty() && folder[0] == '/') {
        std::string path = folder + "/" + kHelperName;
        if (executable(path))
          return path;
      }
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
  }
  return {};
}

bool displayPresent() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// Runs the helper and returns its answer, or 0 when it could not show the box.
int runHelper(const std::string& helper, std::string_view text, std::string_view caption,
              std::uint32_t style) {
  std::string styleText = std::to_string(style);
  std::string captionText(caption);
  std::string bodyText(text);
  std::string program = helper;
  char* argv[] = {program.data(), styleText.data(), captionText.data(), bodyText.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return 0;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A helper killed by a signal has no exit status and counts as a box that was not shown.
  if (r != pid || !WIFEXITED(status))
    return 0;
  const int answer = WEXITSTATUS(status);
  // Only a status that is a button of this style is an answer: for MbYesNo, 6 and 7 pass, while 2
  // or 127 give 0 and send the caller to its fallback.
  for (int button : messageBoxButtons(style)) {
    if (button == answer)
      return answer;
  }
  return 0;
}

}  // namespace

std::vector<int> messageBoxButtons(std::uint32_t style) {
  // The low four bits select the set. A value without a case, such as 0x6, gives OK alone, so the
  // list is never empty and messageBoxDefaultAnswer can index it.
  switch (style & 0xF) {
    case MbOkCancel:
      return {IdOk, IdCancel};
    case MbAbortRetryIgnore:
      return {IdAbort, IdRetry, IdIgnore};
    case MbYesNoCancel:
      return {IdYes, IdNo, IdCancel};
    case MbYesNo:
      return {IdYes, IdNo};
    case MbRetryCancel:
      return {IdRetry, IdCancel};
    default:
      return {IdOk};
  }
}

int messageBoxDefaultAnswer(std::uint32_t style) {
  const std::vector<int> buttons = messageBoxButtons(style);
  // Bits 8 to 11 hold the zero-based default button. 0x103 (MbYesNoCancel with MbDefButton2) gives
  // index 1, so IdNo; 0x204 asks for a third button that MbYesNo lacks and falls back to index 0,
  // IdYes.
  std::size_t index = (style >> 8) & 0xF;
  if (index >= buttons.size())
    index = 0;
  return buttons[index];
}

std::string escapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative, count as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

int messageBox(std::string_view text, std::string_view caption, std::uint32_t style) {
  const int saved = errno;
  const int fallback = messageBoxDefaultAnswer(style);
  if (const char* log = std::getenv("ZORVI_MESSAGEBOX_LOG"); log && *log) {
    char styleText[32];
    std::snprintf(styleText, sizeof styleText, "0x%08X", style);
    const std::string record = "caption=" + escapeLogText(caption) + "\tstyle=" + styleText +
                               "\ttext=" + escapeLogText(text) +
                               "\tanswer=" + std::to_string(fallback) + "\n";
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);  // one whole record at a time, also across processes
      writeAll(fd, record);
      ::close(fd);
    }
    // A log that cannot be opened loses only the record; the answer stays the default and no box
    // appears.
    errno = saved;
    return fallback;
  }
  if (displayPresent()) {
    const std::string helper = findHelper();
    if (!helper.empty()) {
      const int answer = runHelper(helper, text, caption, style);
      if (answer != 0) {
        errno = saved;
        return answer;
      }
    }
  }
  writeAll(STDERR_FILENO, std::string(caption) + ": " + std::string(text) + "\n");
  errno = saved;
  return fallback;
}

}  // namespace zorvi::platform
