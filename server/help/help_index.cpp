/*
 * Turns the text of the two help tables into lists of entries, working on string views and copying
 * a field only when its line is accepted. Both parsers share one line walker and one tab splitter,
 * then check field count, text and target. A line that fails any check is recorded by number and
 * the walk goes on. The target check is public because the help set applies it again before it
 * builds a path.
 */
#include "server/help/help_index.h"

#include <optional>

namespace zorvi::server::help {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Carriage return counts as blank, so a table saved with CRLF line ends parses like one with LF.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

/// Text of a title or keyword: not empty, no control characters.
bool isValidText(std::string_view s) {
  if (s.empty() || s.size() > kMaxKeywordLength) {
    return false;
  }
  for (char c : s) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and accented
    // titles would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

/// Splits a line at its tabs; empty fields between tabs are kept.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.push_back(trim(line.substr(start)));
      return out;
    }
    out.push_back(trim(line.substr(start, tab - start)));
    start = tab + 1;
  }
}

/// Calls `onLine(number, line)` for each line that is no comment and not blank.
template <class OnLine>
void forEachLine(std::string_view text, OnLine onLine) {
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view raw =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // The untrimmed line is passed on because trimming also eats tabs: with its empty first field
    // lost, a three-field line would pass for one with two.
    onLine(number, raw);
  }
}

std::optional<int> parseDepth(std::string_view s) {
  if (s.size() != 1 || s[0] < '0' || s[0] > '9') {
    return std::nullopt;
  }
  const int depth = s[0] - '0';
  return depth <= kMaxContentsDepth ? std::optional<int>(depth) : std::nullopt;
}

}  // namespace

bool isValidTarget(std::string_view target) {
  const std::size_t hash = target.find('#');
  const std::string_view page = target.substr(0, hash);
  constexpr std::string_view kSuffix = ".html";
  // The strict size test refuses a bare ".html", which has no name before the suffix.
  if (page.size() <= kSuffix.size() || page.substr(page.size() - kSuffix.size()) != kSuffix ||
      page.front() == '.') {
    return false;
  }
  for (char c : page) {
    if (!isNameChar(c) && c != '.') {
      return false;
    }
  }
  if (page.find("..") != std::string_view::npos) {
    return false;
  }
  if (hash == std::string_view::npos) {
    return true;
  }
  const std::string_view anchor = target.substr(hash + 1);
  if (anchor.empty()) {
    return false;
  }
  for (char c : anchor) {
    if (!isNameChar(c)) {
      return false;
    }
  }
  return true;
}

Parsed<IndexEntry> parseIndex(std::string_view text) {
  Parsed<IndexEntry> result;
  forEachLine(text, [&](int number, std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    if (f.size() != 2 || !isValidText(f[0]) || !isValidTarget(f[1])) {
      result.skippedLines.push_back(number);
      return;
    }
    result.entries.push_back(IndexEntry{std::string(f[0]), std::string(f[1])});
  });
  return result;
}

Parsed<ContentsEntry> parseContents(std::string_view text) {
  Parsed<ContentsEntry> result;
  int previousDepth = -1;
  forEachLine(text, [&](int number, std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    const std::optional<int> depth = f.size() == 3 ? parseDepth(f[0]) : std::nullopt;
    // Starting from -1, the first topic must have depth 0. A skipped line leaves previousDepth
    // alone: for depths 0, 2, 1 the 2 is skipped and the 1 is measured against the 0 and kept.
    if (!depth || *depth > previousDepth + 1 || !isValidText(f[1]) || !isValidTarget(f[2])) {
      result.skippedLines.push_back(number);
      return;
    }
    previousDepth = *depth;
    result.entries.push_back(ContentsEntry{*depth, std::string(f[1]), std::string(f[2])});
  });
  return result;
}

}  // namespace zorvi::server::help
