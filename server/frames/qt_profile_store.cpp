/*
 * Connects the frame code's wide-string profile interface to the program's Qt-based profile
 * functions, converting the strings on the way in and out. It also lists the folders to search for
 * fix files.
 */
#include "server/frames/qt_profile_store.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "server/framework/profile.h"

namespace zorvi::server {

std::optional<std::wstring> QtProfileStore::getString(const std::wstring& section,
                                                      const std::wstring& key) const {
  // A missing key reads as the null string; a stored empty value as an empty one.
  const QString value =
      getProfileString(QString::fromStdWString(section), QString::fromStdWString(key), QString());
  // Tests for null rather than empty, so that a stored empty text is still returned as a value and
  // only a missing key gives nothing.
  if (value.isNull())
    return std::nullopt;
  return value.toStdWString();
}

bool QtProfileStore::writeString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& value) {
  return writeProfileString(QString::fromStdWString(section), QString::fromStdWString(key),
                            QString::fromStdWString(value));
}

std::vector<std::string> deviceFixFileFolders() {
  std::vector<std::string> folders;
  const QString program = QCoreApplication::applicationDirPath();
  // Skipping an empty path keeps the root folder "/" out of the search.
  if (!program.isEmpty())
    folders.push_back(program.toStdString() + "/");
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (!data.isEmpty())
    folders.push_back(data.toStdString() + "/");
  return folders;
}

}  // namespace zorvi::server
