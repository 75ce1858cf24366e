/*
 * Adapts the wide-string store interface to the QString profile functions, converting names and
 * values on the way in and out. The store has no state of its own, so each call goes straight to
 * the application's settings.
 */
#include "server/framework/profile_store_qt.h"

#include <QString>

#include "server/framework/profile.h"

namespace zorvi::server {
namespace {

QString q(const std::wstring& text) {
  return QString::fromStdWString(text);
}

}  // namespace

int QtProfileStore::getInt(const std::wstring& section, const std::wstring& entry,
                           int defaultValue) const {
  return getProfileInt(q(section), q(entry), defaultValue);
}

std::optional<std::wstring> QtProfileStore::findString(const std::wstring& section,
                                                       const std::wstring& entry) const {
  // A missing entry reads as the null string; a stored empty value as an empty one.
  const QString value = getProfileString(q(section), q(entry), QString());
  // Testing isEmpty() instead would report stored empty texts as missing, and getString() would
  // then replace them with its default.
  if (value.isNull())
    return std::nullopt;
  return value.toStdWString();
}

bool QtProfileStore::writeInt(const std::wstring& section, const std::wstring& entry, int value) {
  return writeProfileInt(q(section), q(entry), value);
}

bool QtProfileStore::writeString(const std::wstring& section, const std::wstring& entry,
                                 const std::wstring& value) {
  return writeProfileString(q(section), q(entry), q(value));
}

// The store is built on the first call and lives until the process ends; callers get a reference
// and must not delete it.
IProfileStore& applicationProfile() {
  static QtProfileStore store;
  return store;
}

}  // namespace zorvi::server
