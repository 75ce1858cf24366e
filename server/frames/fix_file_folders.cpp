/*
 * Lists the fix-file folders in search order, so a file beside the program wins over one in the
 * user's data folder.
 */
#include "server/frames/fix_file_folders.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace zorvi::server {

std::vector<std::string> deviceFixFileFolders() {
  std::vector<std::string> folders;
  const QString program = QCoreApplication::applicationDirPath();
  // An empty path would otherwise become "/", the root folder.
  if (!program.isEmpty())
    folders.push_back(program.toStdString() + "/");
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (!data.isEmpty())
    folders.push_back(data.toStdString() + "/");
  return folders;
}

}  // namespace zorvi::server
