#pragma once
// The two small tables of a help set, read from text files beside its pages. No Qt.
//
// "help.index", one keyword per line:   keyword <TAB> page[#anchor]
// "help.contents", one topic per line:  depth <TAB> title <TAB> page[#anchor]
//
// Blank lines and lines starting with '#' are comments. The depth of a topic is
// 0 to kMaxContentsDepth and at most one more than the depth of the topic before
// it. A page is a plain file name of the help set (letters, digits, '-', '_',
// '.', ending in ".html", no folder); an anchor is letters, digits, '-' and '_'.
// A line that breaks these rules is skipped and its number reported; the rest of
// the file is still read.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::server::help {

inline constexpr int kMaxContentsDepth = 4;
inline constexpr std::size_t kMaxKeywordLength = 200;

struct IndexEntry {
  std::string keyword;
  std::string target;  // page[#anchor]
};

struct ContentsEntry {
  int depth = 0;
  std::string title;
  std::string target;  // page[#anchor]
};

template <class Entry>
struct Parsed {
  std::vector<Entry> entries;
  std::vector<int> skippedLines;  // 1-based numbers of the lines that were skipped
};

/// True for "page.html" and "page.html#anchor" as described above.
bool isValidTarget(std::string_view target);

/// The keyword table, in file order (the reader sorts it for display).
Parsed<IndexEntry> parseIndex(std::string_view text);

/// The contents tree as a flat list of topics with their depths, in file order.
Parsed<ContentsEntry> parseContents(std::string_view text);

}  // namespace zorvi::server::help
