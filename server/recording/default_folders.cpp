/*
 * Picks a folder for videos or pictures by trying standard locations in turn, creating the one it
 * settles on if needed. A location that is unknown or cannot be created counts as empty, which
 * sends defaultFolder on to the next choice.
 */
#include "server/recording/default_folders.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace zorvi::server {
namespace {

// The folder of a standard location, created when missing; empty when there is none.
QString usableFolder(QStandardPaths::StandardLocation location) {
  QString path = QStandardPaths::writableLocation(location);
  if (path.isEmpty()) {
    return {};
  }
  if (!QDir().mkpath(path)) {
    return {};
  }
  return path;
}

}  // namespace

std::wstring defaultFolder(DefaultFolder which) {
  QString path = usableFolder(which == DefaultFolder::Videos ? QStandardPaths::MoviesLocation
                                                             : QStandardPaths::PicturesLocation);
  if (path.isEmpty()) {
    path = usableFolder(QStandardPaths::DocumentsLocation);
  }
  if (path.isEmpty()) {
    // The last resort is taken as it is, without an attempt to create it.
    path = QDir::homePath();
  }
  if (path.isEmpty()) {
    return {};
  }
  // Checked first because a home folder of "/" would otherwise become "//".
  if (!path.endsWith(QLatin1Char('/'))) {
    path += QLatin1Char('/');
  }
  return path.toStdWString();
}

}  // namespace zorvi::server
