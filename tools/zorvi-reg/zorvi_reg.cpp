// zorvi-reg: the registry from the command line.
//
//   zorvi-reg get    <hive> <key> <name>
//   zorvi-reg set    <hive> <key> <name> dword|sz|binary <data>
//   zorvi-reg delete <hive> <key> <name>
//
// <hive> is HKCU / HKEY_CURRENT_USER or HKLM / HKEY_LOCAL_MACHINE; <key> is a
// backslash-separated path ("Software\Kelvaro\Zorvi Image Server 2.2"); an
// empty <name> is the key's default value. `get` prints a dword in decimal, a
// string as it stands and binary data as hex bytes, each followed by a newline.
// dword data is decimal or 0x-prefixed hex; binary data is hex bytes, blanks
// between them allowed.
//
// Exit codes: 0 done; 1 no such key or value; 2 bad command line; 3 the key or
// value cannot be written (or read); 4 the stored value is damaged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"

using namespace zorvi::platform;

namespace {

// Unscoped, so the values convert to the int that main returns. The numbers are the command's
// visible result, so renumbering them changes what callers see.
enum Exit { kOk = 0, kMissing = 1, kUsage = 2, kFailed = 3, kDamaged = 4 };

// Returns kUsage so that a caller can print and leave in one statement. A null message prints the
// synopsis alone.
int usage(const char* message = nullptr) {
  if (message)
    std::fprintf(stderr, "zorvi-reg: %s\n", message);
  std::fprintf(stderr,
               "usage: zorvi-reg get    <HKCU|HKLM> <key> <name>\n"
               "       zorvi-reg set    <HKCU|HKLM> <key> <name> dword|sz|binary <data>\n"
               "       zorvi-reg delete <HKCU|HKLM> <key> <name>\n");
  return kUsage;
}

// Matches whole names and is case-sensitive, so "hkcu" gives nullopt and main reports a bad
// command line.
std::optional<Hive> parseHive(std::string_view text) {
  if (text == "HKCU" || text == "HKEY_CURRENT_USER")
    return Hive::CurrentUser;
  if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE")
    return Hive::LocalMachine;
  return std::nullopt;
}

// Accepts digits alone: a sign, a blank or a trailing letter gives nullopt. A leading zero does
// not mean octal, so "010" is 10, while "0x1F" is 31. A bare "0x" is too short for the prefix
// test, stays decimal and fails at the 'x'.
std::optional<std::uint32_t> parseDword(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base)
      return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so value is at most 0xFFFFFFFF before the next step and the 64-bit
    // product cannot wrap, however long the input. "4294967295" passes; "4294967296" fails on its
    // last digit.
    if (value > 0xFFFFFFFFull)
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Collects hex digits in pairs; high holds the first digit of an unfinished byte, or -1 between
// bytes. "01 ff 3a" and "01ff3a" give the same three bytes. Empty text gives an empty vector,
// which is a valid value and not the same as nullopt.
std::optional<std::vector<std::uint8_t>> parseBinary(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      // A blank may separate bytes but not split one: "0 1" is refused.
      if (high >= 0)
        return std::nullopt;
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0)
      return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      // For "3a", high is 3 and digit is 10, so the byte is 3 * 16 + 10 = 58.
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // An odd number of digits, as in "01f", leaves half a byte over.
  if (high >= 0)
    return std::nullopt;
  return bytes;
}

// Prints the reason and turns an errno value into the exit code; whatever is neither ENOENT nor
// EBADMSG becomes kFailed.
int failure(const char* what, const std::string& key, int error) {
  std::fprintf(stderr, "zorvi-reg: %s %s: %s\n", what, key.c_str(), errorText(error).c_str());
  if (error == ENOENT)
    return kMissing;
  if (error == EBADMSG)
    return kDamaged;
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The three commands share hive, key and name, so five entries including the program name are
  // the minimum; each command then checks its exact count.
  if (argc < 5)
    return usage();
  const std::string command = argv[1];
  const auto hive = parseHive(argv[2]);
  if (!hive)
    return usage("the hive must be HKCU or HKLM");
  const std::string keyPath = argv[3];
  const std::string name = argv[4];
  const std::string where = std::string(argv[2]) + "\\" + keyPath + " value \"" + name + "\"";

  if (command == "get") {
    if (argc != 5)
      return usage();
    const RegistryKey key = RegistryKey::open(*hive, keyPath, RegistryKey::Query);
    if (!key.valid())
      return failure("cannot open", std::string(argv[2]) + "\\" + keyPath, key.error());
    const auto value = key.query(name);
    if (!value)
      return failure("cannot read", where, key.error());
    switch (value->type) {
      case ValueType::Dword:
        std::printf("%u\n", value->dword);
        break;
      case ValueType::String:
        // Written by length, so a zero byte inside the string does not cut the output short.
        std::fwrite(value->string.data(), 1, value->string.size(), stdout);
        std::fputc('\n', stdout);
        break;
      case ValueType::Binary:
        // The blank goes before every byte except the first, which gives "01 ff 3a", a form that
        // parseBinary reads back. An empty value prints a bare newline.
        for (std::size_t i = 0; i < value->binary.size(); ++i)
          std::printf(i ? " %02x" : "%02x", value->binary[i]);
        std::fputc('\n', stdout);
        break;
    }
    // stdout may be buffered, so a write error such as a full disk may first show up here; without
    // the flush the command could report success for lost output.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
  }

  if (command == "set") {
    if (argc != 7)
      return usage();
    const std::string type = argv[5];
    const std::string data = argv[6];
    // At most one of these is filled; both empty means sz. The data is parsed before the key is
    // opened, so a bad command line returns without touching the registry.
    std::optional<std::uint32_t> dword;
    std::optional<std::vector<std::uint8_t>> binary;
    if (type == "dword") {
      dword = parseDword(data);
      if (!dword)
        return usage("a dword is a number from 0 to 4294967295 (decimal or 0x hex)");
    } else if (type == "binary") {
      binary = parseBinary(data);
      if (!binary)
        return usage("binary data are hex bytes such as \"01 ff 3a\"");
    } else if (type != "sz") {
      return usage("the type must be dword, sz or binary");
    }
    RegistryKey key =
        RegistryKey::open(*hive, keyPath, RegistryKey::Query | RegistryKey::Write, true);
    if (!key.valid())
      return failure("cannot open", std::string(argv[2]) + "\\" + keyPath, key.error());
    // Tests whether the optional holds a value, not the number in it, so a dword of 0 is still
    // written as a dword.
    const bool written = dword    ? key.setDword(name, *dword)
                         : binary ? key.setBinary(name, *binary)
                                  : key.setString(name, data);
    // failure() would turn ENOENT into kMissing, which means no such key or value. A failed write
    // has to exit with kFailed, so EIO takes its place.
    if (!written)
      return failure("cannot write", where, key.error() == ENOENT ? EIO : key.error());
    return kOk;
  }

  if (command == "delete") {
    if (argc != 5)
      return usage();
    RegistryKey key = RegistryKey::open(*hive, keyPath, RegistryKey::Query | RegistryKey::Write);
    if (!key.valid())
      return failure("cannot open", std::string(argv[2]) + "\\" + keyPath, key.error());
    // Here the error goes through unchanged, so ENOENT does end in kMissing, unlike in set.
    if (!key.deleteValue(name))
      return failure("cannot delete", where, key.error());
    return kOk;
  }
  return usage(("unknown command " + command).c_str());
}
