/*
 * Gives a test its own folders, points the environment at them and puts everything back at the
 * end. PrivateNamespace saves the old variables before activate() overwrites them, and its
 * destructor restores them before it removes the tree; ScopedEnv does the same for a single
 * variable. The environment belongs to the whole process, so objects that set the same variable
 * have to end in the reverse order of their creation. readMessageBoxLog() turns the log that
 * programs leave in such a folder back into records.
 */
#include "tests/support/private_namespace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zorvi::test {

namespace {

// Keeps an unset variable (nullopt) apart from an empty one, so that restoring can unset it again.
std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

void putEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An ordinary character, or a lone backslash at the very end, is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      // i stands on the x here and the two hex digits follow it: \x41 gives 0x41, the letter A.
      // The condition above makes sure that both digits are inside the text.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // Another escaped character stands for itself, so a double backslash becomes one.
      out += c;
    }
  }
  return out;
}

}  // namespace

PrivateNamespace::PrivateNamespace() {
  std::string base = "/tmp";
  // TMPDIR counts only when it is absolute and at most 39 characters long; otherwise the folder
  // goes below /tmp.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/' && std::strlen(tmp) < 40)
    base = tmp;
  std::string pattern = base + "/zorvi-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = pattern;
  runtime_ = root_ / "run";
  registry_ = root_ / "registry";
  messageBoxLog_ = root_ / "messagebox.log";
  ::mkdir(runtime_.c_str(), 0700);
  ::mkdir(registry_.c_str(), 0700);
  for (const char* name : {"ZORVI_RUNTIME_DIR", "ZORVI_REGISTRY_ROOT", "ZORVI_MESSAGEBOX_LOG"})
    saved_.push_back(Saved{name, getEnv(name)});
  activate();
}

void PrivateNamespace::activate() const {
  putEnv("ZORVI_RUNTIME_DIR", runtime_.string());
  putEnv("ZORVI_REGISTRY_ROOT", registry_.string());
  putEnv("ZORVI_MESSAGEBOX_LOG", messageBoxLog_.string());
}

PrivateNamespace::~PrivateNamespace() {
  for (const Saved& saved : saved_)
    putEnv(saved.name, saved.value);
  removeTree(root_);
}

// old_ is read through name_, not through the parameter, which has been moved from by then. This
// relies on name_ being declared before old_.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  putEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  putEnv(name_, old_);
}

std::vector<MessageBoxRecord> readMessageBoxLog(const std::filesystem::path& log) {
  std::vector<MessageBoxRecord> records;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    MessageBoxRecord record;
    std::size_t start = 0;
    // A line is a row of key=value fields with tabs between them. Splitting before unescaping
    // keeps a tab inside a text, written as \t, from ending its field.
    while (start <= line.size()) {
      const std::size_t end = line.find('\t', start);
      const std::string field = line.substr(start, end == std::string::npos ? end : end - start);
      const std::size_t eq = field.find('=');
      if (eq != std::string::npos) {
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "caption")
          record.caption = unescape(value);
        // The style is written in hexadecimal, the answer below in decimal.
        if (key == "style")
          record.style = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        if (key == "text")
          record.text = unescape(value);
        if (key == "answer")
          record.answer = std::stoi(value);
      }
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Errors go into ec and are dropped, since destructors call this and must not throw.
void removeTree(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec))
    return;
  // Give back write and search rights that a test took away, then remove.
  ::chmod(path.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its rights back before the iterator steps into it. Links are left alone
    // because chmod follows them and would change a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path, ec);
}

}  // namespace zorvi::test
