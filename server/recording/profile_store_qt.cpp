/*
 * Connects the wide-string profile interface to profile functions that work with QString, and
 * finds default folders for recordings and pictures. Each store method converts its arguments,
 * forwards the call and hands back the result, so the class holds no state of its own. The folder
 * lookup is independent of the store.
 */
#include "server/recording/profile_store_qt.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include "server/framework/profile.h"

namespace zorvi::server {
namespace {

QString q(const std::wstring& text) {
  return QString::fromStdWString(text);
}

// The folder of a standard location, created when missing; empty when there is none.
QString usableFolder(QStandardPaths::StandardLocation location) {
  const QString path = QStandardPaths::writableLocation(location);
  if (path.isEmpty()) {
    return {};
  }
  if (!QDir().mkpath(path)) {
    return {};
  }
  return path;
}

}  // namespace

int QtProfileStore::getInt(const std::wstring& section, const std::wstring& entry,
                           int defaultValue) const {
  return getProfileInt(q(section), q(entry), defaultValue);
}

std::wstring QtProfileStore::getString(const std::wstring& section, const std::wstring& entry,
                                       const std::wstring& defaultValue) const {
  // The default passes through the same conversion as a stored value, so callers get a wide string
  // either way.
  return getProfileString(q(section), q(entry), q(defaultValue)).toStdWString();
}

bool QtProfileStore::writeInt(const std::wstring& section, const std::wstring& entry, int value) {
  return writeProfileInt(q(section), q(entry), value);
}

bool QtProfileStore::writeString(const std::wstring& section, const std::wstring& entry,
                                 const std::wstring& value) {
  return writeProfileString(q(section), q(entry), q(value));
}

IProfileStore& applicationProfile() {
  // Built on the first call and kept until the process ends; callers share it and must not delete
  // it.
  static QtProfileStore store;
  return store;
}

std::wstring defaultFolder(DefaultFolder which) {
  QString path = usableFolder(which == DefaultFolder::Videos ? QStandardPaths::MoviesLocation
                                                             : QStandardPaths::PicturesLocation);
  if (path.isEmpty()) {
    // Also reached when the preferred folder is known but could not be created.
    path = usableFolder(QStandardPaths::DocumentsLocation);
  }
  if (path.isEmpty()) {
    path = QDir::homePath();
  }
  if (path.isEmpty()) {
    return {};
  }
  if (!path.endsWith(QLatin1Char('/'))) {
    // The separator lets callers append a file name directly.
    path += QLatin1Char('/');
  }
  return path.toStdWString();
}

}  // namespace zorvi::server
