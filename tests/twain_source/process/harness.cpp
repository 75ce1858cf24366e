/*
 * Gives process tests a private environment, child processes on pipes and readers for the logs and
 * registry values they leave behind. A PrivateNamespace has to exist before a Child or the fake
 * server is forked, because a child copies the environment as it stands at that moment. The server
 * script names a pidfile and a log; stopFakeServer reads the first and serverLog the second.
 * Answers from the host come back through Child::ask as single lines, which field and numberField
 * then take apart.
 */
#include "tests/twain_source/process/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/registry.h"
#include "server_link/protocol.h"

namespace zorvi::twain::testing {

namespace fs = std::filesystem;
namespace pf = zorvi::platform;

// base_ is declared before the variables, so root() is already valid when file() builds their
// paths. The script is written at once, which gives a server started without further entries its
// pidfile and log.
PrivateNamespace::PrivateNamespace()
    : debugLog_("ZORVI_DEBUG_LOG", file("debug.log").string()),
      dsmLog_("ZORVI_TEST_DSM_LOG", file("dsm.log").string()),
      serverScript_("ZORVI_FAKE_SERVER_SCRIPT", file("server.script").string()),
      dsmLibrary_("ZORVI_DSM_LIBRARY", std::nullopt) {
  writeServerScript({});
}

// Runs before the members are destroyed, so the pidfile can still be read. This also ends a server
// that the data source started, which no Child would collect.
PrivateNamespace::~PrivateNamespace() {
  stopFakeServer(*this);
}

std::string PrivateNamespace::messageBoxes() const {
  return readFile(base_.messageBoxLog());
}
std::string PrivateNamespace::debugLines() const {
  return readFile(file("debug.log"));
}
std::string PrivateNamespace::serverLog() const {
  return readFile(file("server.log"));
}

// Each call replaces the whole script, so entries of an earlier call are gone. Values are written
// as they are, one entry to a line.
void PrivateNamespace::writeServerScript(const std::map<std::string, std::string>& entries) const {
  std::ofstream out(file("server.script"));
  out << "pidfile=" << file("server.pid").string() << "\n";
  out << "log=" << file("server.log").string() << "\n";
  for (const auto& [key, value] : entries)
    out << key << "=" << value << "\n";
}

// A file that cannot be opened gives an empty string, the same as an empty file. stopFakeServer
// and waitForText count on this while a file does not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  const std::string text = readFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

fs::path binDir() {
  const char* dir = std::getenv("ZORVI_BIN_DIR");
  // A variable that is set but empty counts as unset.
  if (dir != nullptr && *dir != '\0')
    return fs::path(dir);
  // The test programs live in the same folder as the programs they start.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

// ---- Child ------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv) {
  signal(SIGPIPE, SIG_IGN);  // a child that died is seen as a failed answer
  int toChild[2], fromChild[2];
  // Close-on-exec keeps these ends out of later children. A second child holding a copy of in_
  // would stop the first from seeing the end of its input.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Our own stdin may be closed (ctest), so the pipe ends can be 0 or 1:
    // move them out of the way before they take their places.
    const int input = fcntl(toChild[0], F_DUPFD, 3);
    const int output = fcntl(fromChild[1], F_DUPFD, 3);
    // dup2 leaves close-on-exec off on 0 and 1, so they outlive the exec. The copies at 3 and
    // above lack the flag too and are closed by hand.
    dup2(input, 0);
    dup2(output, 1);
    close(input);
    close(output);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // No search through PATH takes place, so argv[0] must be a path.
    execv(args[0], args.data());
    // _exit skips the exit handlers and stream buffers copied from the test, which would otherwise
    // run or be flushed twice.
    _exit(127);
  }
  // The parent drops the child's ends. With fromChild[1] still open here, the read in ask would
  // not report the end when the child dies.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

Child::~Child() {
  finish();
}

std::string Child::ask(const std::string& line, int timeoutMs) {
  if (in_ < 0)
    return {};
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string answer = buffer_.substr(0, newline);
      // Text after the newline stays in buffer_ for the next call.
      buffer_.erase(0, newline + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return {};
    pollfd fd{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
      continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0)
      return {};
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// The exit code, or -1 when a signal ended the child, as after the kill below. Resetting pid_
// makes a second call, such as the destructor's, return -1 at once.
int Child::finish(int timeoutMs) {
  if (pid_ <= 0)
    return -1;
  if (in_ >= 0) {
    (void)!write(in_, "quit\n", 5);
    close(in_);
    in_ = -1;
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (out_ >= 0)
    close(out_);
  out_ = -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
std::vector<std::string> hostCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{(binDir() / "zorvi-test-host").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}
}  // namespace

Host::Host(const std::vector<std::string>& arguments) : Child(hostCommand(arguments)) {}

// The key must start a word: in "rc=0 msg=XFERREADY", "msg" gives "XFERREADY". The first match
// wins, and a value ends at white space.
std::string field(const std::string& answer, const std::string& key) {
  std::istringstream in(answer);
  std::string word;
  while (in >> word) {
    if (word.rfind(key + "=", 0) == 0)
      return word.substr(key.size() + 1);
  }
  return {};
}

// -9999 marks a missing or empty field, so it differs from a real 0.
long numberField(const std::string& answer, const std::string& key) {
  const std::string text = field(answer, key);
  return text.empty() ? -9999 : std::strtol(text.c_str(), nullptr, 10);
}

// ---- Fake server ------------------------------------------------------------------------

pid_t startFakeServer() {
  const std::string program = (binDir() / "zorvi-fake-server").string();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stopFakeServer(const PrivateNamespace& ns) {
  const std::string text = readFile(ns.file("server.pid"));
  const pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
  // An absent pidfile parses as 0. Passing 0 or a negative number to kill would signal a whole
  // process group.
  if (pid <= 0)
    return;
  kill(pid, SIGKILL);
  // Collected when it is our own child; a server that the data source started
  // is nobody's child here (waitpid fails at once).
  waitpid(pid, nullptr, 0);
}

// The deadline is tested before the file is read, so a timeoutMs of 0 returns false without
// looking.
bool waitForText(const fs::path& file, const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(file).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Matches do not overlap: "aa" is counted once in "aaa". The search advances by the length of
// text, which must therefore not be empty.
int countOf(const std::string& haystack, const std::string& text) {
  int n = 0;
  for (std::size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

// ---- Registry ---------------------------------------------------------------------------

namespace {
pf::RegistryKey key(pf::Hive hive) {
  return pf::RegistryKey::open(hive, link::kRegistryKey,
                               pf::RegistryKey::Write | pf::RegistryKey::Query, true);
}
}  // namespace

void setUserDword(const std::string& name, std::uint32_t value) {
  if (!key(pf::Hive::CurrentUser).setDword(name, value))
    throw std::runtime_error("registry");
}
void setUserString(const std::string& name, const std::string& value) {
  if (!key(pf::Hive::CurrentUser).setString(name, value))
    throw std::runtime_error("registry");
}
void setMachineString(const std::string& name, const std::string& value) {
  if (!key(pf::Hive::LocalMachine).setString(name, value))
    throw std::runtime_error("registry");
}
// A missing key, a missing value and a stored 0 all give false.
bool userValueIsNonZero(const std::string& name) {
  pf::RegistryKey k =
      pf::RegistryKey::open(pf::Hive::CurrentUser, link::kRegistryKey, pf::RegistryKey::Query);
  if (!k.valid())
    return false;
  const auto v = k.queryDword(name);
  return v && *v != 0;
}

}  // namespace zorvi::twain::testing
