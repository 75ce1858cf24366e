/*
 * Loads a help set from its folder and answers which pages and keywords it has. The constructor
 * does all table reading: it stops at once if the contents page is missing, otherwise it parses
 * each table and keeps the entries whose page exists as a file. Later lookups use these lists, but
 * urlFor() checks the disk again on each call.
 */
#include "server/help/help_set.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "server/help/help_contexts.h"

namespace zorvi::server::help {
namespace {

// The tables are a few kilobytes; anything far larger is not one of them.
constexpr qint64 kMaxTableBytes = 1 << 20;

// A missing, oversized or empty file gives the same empty array, which parses to a table without
// entries.
QByteArray readTable(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTableBytes) {
    return {};
  }
  return file.read(kMaxTableBytes);
}

}  // namespace

CHelpSet::CHelpSet(const QString& folder) : folder_(folder) {
  const QDir dir(folder_);
  usable_ = QFileInfo(dir.filePath(QString::fromLatin1(kContentsPage))).isFile();
  if (!usable_) {
    return;
  }
  const QByteArray indexText = readTable(dir.filePath(QString::fromLatin1(kIndexFile)));
  for (IndexEntry& entry :
       parseIndex(std::string_view(indexText.data(), indexText.size())).entries) {
    if (hasPage(entry.target)) {
      index_.push_back(std::move(entry));
    }
  }
  // A stable sort keeps keywords that differ only in case in file order, so targetForKeyword()
  // finds the one written first.
  std::stable_sort(index_.begin(), index_.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return QString::fromStdString(a.keyword).compare(QString::fromStdString(b.keyword),
                                                     Qt::CaseInsensitive) < 0;
  });
  const QByteArray contentsText = readTable(dir.filePath(QString::fromLatin1(kContentsFile)));
  int droppedBelow = -1;  // depth of a dropped topic whose children go with it
  for (ContentsEntry& entry :
       parseContents(std::string_view(contentsText.data(), contentsText.size())).entries) {
    // If a topic at depth 1 is dropped, a following depth 2 goes too, and the next depth 1 ends
    // the gap. This keeps each depth at most one above the topic before it, as the contents tree
    // needs.
    if (droppedBelow >= 0 && entry.depth > droppedBelow) {
      continue;
    }
    droppedBelow = -1;
    if (!hasPage(entry.target)) {
      droppedBelow = entry.depth;
      continue;
    }
    contents_.push_back(std::move(entry));
  }
}

QString CHelpSet::product() const {
  return QFileInfo(folder_).fileName();
}

bool CHelpSet::hasPage(const std::string& target) const {
  // The check comes before any path is built, so a target with a folder or ".." in it never
  // reaches the disk.
  if (!isValidTarget(target)) {
    return false;
  }
  const std::string_view page = pageFile(target);
  return QFileInfo(
             QDir(folder_).filePath(QString::fromUtf8(page.data(), static_cast<int>(page.size()))))
      .isFile();
}

QUrl CHelpSet::urlFor(const QString& target) const {
  const std::string t = target.toStdString();
  if (!usable_ || !hasPage(t)) {
    return {};
  }
  const qsizetype hash = target.indexOf(QLatin1Char('#'));
  // The anchor is set apart as the fragment, since fromLocalFile() would take '#' as part of the
  // file name.
  QUrl url = QUrl::fromLocalFile(QDir(folder_).filePath(hash < 0 ? target : target.left(hash)));
  if (hash >= 0) {
    url.setFragment(target.mid(hash + 1));
  }
  return url;
}

QString CHelpSet::targetForKeyword(const QString& keyword) const {
  for (const IndexEntry& entry : index_) {
    if (QString::fromStdString(entry.keyword).compare(keyword, Qt::CaseInsensitive) == 0) {
      return QString::fromStdString(entry.target);
    }
  }
  return {};
}

}  // namespace zorvi::server::help
