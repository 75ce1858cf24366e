// The help sets as the build ships them beside the program: every page, link,
// anchor, index keyword, contents topic and context id leads somewhere that exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "server/help/help_contexts.h"
#include "server/help/help_index.h"

namespace zorvi::server::help {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the bytes arrive unchanged. A file that can't be opened gives an empty
// string and no error, so callers have to notice missing content themselves, as the entry count
// for help.index does.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The anchors are a set because they are only looked up; the links keep their order and repeats.
struct Page {
  std::string html;
  std::set<std::string> anchors;
  std::vector<std::string> links;
};

/// The pages of one shipped set, with their anchors and links.
class HelpSetTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs before each test and reads the whole set again. A failed ASSERT here also keeps the test
  // body from running, so the tests can rely on a loaded folder.
  void SetUp() override {
    const char* bin = std::getenv("ZORVI_BIN_DIR");
    // Must come before the path is built, because a path can't be made from a null pointer.
    ASSERT_NE(bin, nullptr);
    folder_ = fs::path(bin) / "help" / GetParam();
    ASSERT_TRUE(fs::is_directory(folder_)) << folder_;
    // The group around name|id doesn't capture, so match 1 is the attribute value. The re
    // delimiter is needed because the pattern itself contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    const std::regex anchor(R"re((?:name|id)="([^"]*)")re");
    const std::regex link(R"re(href="([^"]*)")re");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      if (entry.path().extension() != ".html") {
        continue;
      }
      Page page;
      // Stored before the searches, since the regex iterators point into this string and it must
      // stay unchanged while they run.
      page.html = readFile(entry.path());
      for (auto it = std::sregex_iterator(page.html.begin(), page.html.end(), anchor);
           it != std::sregex_iterator(); ++it) {
        page.anchors.insert((*it)[1]);
      }
      for (auto it = std::sregex_iterator(page.html.begin(), page.html.end(), link);
           it != std::sregex_iterator(); ++it) {
        page.links.push_back((*it)[1]);
      }
      // Keyed by the bare file name, the same form a target has before its '#'.
      pages_[entry.path().filename().string()] = std::move(page);
    }
  }

  /// Empty when `target` names an existing page (and anchor), else what is wrong.
  std::string problem(const std::string& target) const {
    if (!isValidTarget(target)) {
      return "not a page of the set";
    }
    const auto hash = target.find('#');
    // Without a '#', hash is npos and substr returns the whole target. For
    // camera-window.html#trigger the page is camera-window.html and the anchor trigger.
    const auto page = pages_.find(target.substr(0, hash));
    if (page == pages_.end()) {
      return "no such page";
    }
    // The npos test has to come first: npos + 1 wraps to 0, and the whole target would be looked
    // up as an anchor.
    if (hash != std::string::npos && page->second.anchors.count(target.substr(hash + 1)) == 0) {
      return "no such anchor";
    }
    return {};
  }

  fs::path folder_;
  std::map<std::string, Page> pages_;
};

TEST_P(HelpSetTest, EveryLinkLeadsToAPageAndAnchorOfTheSet) {
  // Guards against a pass on an empty or half-filled folder, where the loop would find nothing to
  // complain about.
  ASSERT_GT(pages_.size(), 20u);
  for (const auto& [name, page] : pages_) {
    for (const std::string& target : page.links) {
      // Every href counts, so a link to an outside address fails as well: isValidTarget refuses
      // it.
      EXPECT_EQ(problem(target), "") << name << " links to " << target;
    }
  }
}

TEST_P(HelpSetTest, EveryContextIdOpensAnExistingPage) {
  for (const ContextPage& entry : contextPages()) {
    EXPECT_EQ(problem(std::string(entry.page)), "") << "context " << entry.id;
  }
}

TEST_P(HelpSetTest, IndexAndContentsReadWithoutSkipsAndLeadToPages) {
  const Parsed<IndexEntry> index = parseIndex(readFile(folder_ / "help.index"));
  EXPECT_TRUE(index.skippedLines.empty());
  // An unreadable or empty index also has no skipped lines, so only this count reveals it.
  EXPECT_GT(index.entries.size(), 40u);
  for (const IndexEntry& entry : index.entries) {
    EXPECT_EQ(problem(entry.target), "") << "keyword " << entry.keyword;
  }
  const Parsed<ContentsEntry> contents = parseContents(readFile(folder_ / "help.contents"));
  EXPECT_TRUE(contents.skippedLines.empty());
  std::set<std::string> listed;
  for (const ContentsEntry& entry : contents.entries) {
    EXPECT_EQ(problem(entry.target), "") << "topic " << entry.title;
    // The anchor is cut off, so a topic that points into a page counts as listing that page.
    listed.insert(entry.target.substr(0, entry.target.find('#')));
  }
  // Every page can be found from the contents tree and from the contents page.
  const Page& contentsPage = pages_.at("contents.html");
  std::set<std::string> linkedFromContents;
  for (const std::string& target : contentsPage.links) {
    linkedFromContents.insert(target.substr(0, target.find('#')));
  }
  for (const auto& [name, page] : pages_) {
    EXPECT_EQ(listed.count(name), 1u) << name << " is missing from help.contents";
    // The contents page must be listed in help.contents like the others, but needn't link to
    // itself.
    if (name != "contents.html") {
      EXPECT_EQ(linkedFromContents.count(name), 1u) << name << " is missing from contents.html";
    }
  }
}

TEST_P(HelpSetTest, PagesAreWrittenForThisSetOnly) {
  const std::string product = GetParam();
  // Each set is checked for the name of the other one, so a third set would need more than this
  // two-way choice.
  const std::string other = product == "Zorvi TWAIN" ? "Zorvi Tarvel" : "Zorvi TWAIN";
  for (const auto& [name, page] : pages_) {
    // A single '@' anywhere in a page fails, so the help text can't use that character for
    // anything else.
    EXPECT_EQ(page.html.find('@'), std::string::npos) << name << ": a name was not filled in";
    EXPECT_EQ(page.html.find("<!--twain"), std::string::npos) << name;
    EXPECT_EQ(page.html.find("<!--tarvel"), std::string::npos) << name;
    EXPECT_EQ(page.html.find(other), std::string::npos) << name << " names " << other;
    EXPECT_NE(page.html.find("<title>"), std::string::npos) << name;
  }
  EXPECT_NE(pages_.at("contents.html").html.find(product + " Help"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sets, HelpSetTest, ::testing::Values("Zorvi TWAIN", "Zorvi Tarvel"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // Drops the six characters of "Zorvi ", giving the suffixes TWAIN and
                           // Tarvel, because GoogleTest doesn't allow blanks in test names. A set
                           // name shorter than six characters would make substr throw.
                           return std::string(param.param).substr(6);
                         });

}  // namespace
}  // namespace zorvi::server::help
