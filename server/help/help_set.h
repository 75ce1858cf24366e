#pragma once
// One help set on disk: a folder of HTML pages with its contents page
// ("contents.html"), its keyword table ("help.index") and its contents tree
// ("help.contents"). Read once; GUI thread only.
#include <QString>
#include <QUrl>
#include <vector>

#include "server/help/help_index.h"

namespace zorvi::server::help {

class CHelpSet {
 public:
  static constexpr const char* kContentsPage = "contents.html";
  static constexpr const char* kIndexFile = "help.index";
  static constexpr const char* kContentsFile = "help.contents";

  /// Reads the set in `folder`. The set is usable when the folder holds its
  /// contents page; a missing or broken table leaves that table (or its bad
  /// lines) out.
  explicit CHelpSet(const QString& folder);

  bool usable() const { return usable_; }
  const QString& folder() const { return folder_; }
  /// The product the set is written for: the folder's name ("Zorvi TWAIN").
  QString product() const;

  /// Keywords sorted case-insensitively; entries whose page is missing are left out.
  const std::vector<IndexEntry>& index() const { return index_; }
  /// Topics whose page is missing are left out (with the topics below them).
  const std::vector<ContentsEntry>& contents() const { return contents_; }

  /// The file URL of "page[#anchor]", or an empty URL when the page is not in the set.
  QUrl urlFor(const QString& target) const;
  /// The target of the first keyword that equals `keyword` (case-insensitive), or empty.
  QString targetForKeyword(const QString& keyword) const;

 private:
  bool hasPage(const std::string& target) const;

  QString folder_;
  bool usable_ = false;
  std::vector<IndexEntry> index_;
  std::vector<ContentsEntry> contents_;
};

}  // namespace zorvi::server::help
