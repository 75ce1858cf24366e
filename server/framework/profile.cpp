#include "server/framework/profile.h"

#include <QSettings>

namespace zorvi::server {
namespace {
QSettings settings() {
  return QSettings(QString::fromLatin1(kProfileOrganisation),
                   QString::fromLatin1(kProfileApplication));
}
QString key(const QString& section, const QString& entry) {
  return section + '/' + entry;
}
}  // namespace

int getProfileInt(const QString& section, const QString& entry, int defaultValue) {
  const QVariant v = settings().value(key(section, entry));
  if (!v.isValid()) {
    return defaultValue;
  }
  bool ok = false;
  const int value = v.toInt(&ok);
  return ok ? value : defaultValue;
}

bool writeProfileInt(const QString& section, const QString& entry, int value) {
  QSettings s = settings();
  s.setValue(key(section, entry), value);
  s.sync();
  return s.status() == QSettings::NoError;
}

QString getProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue) {
  return settings().value(key(section, entry), defaultValue).toString();
}

bool writeProfileString(const QString& section, const QString& entry, const QString& value) {
  QSettings s = settings();
  s.setValue(key(section, entry), value);
  s.sync();
  return s.status() == QSettings::NoError;
}

QByteArray getProfileBinary(const QString& section, const QString& entry) {
  const QVariant v = settings().value(key(section, entry));
  return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value) {
  QSettings s = settings();
  s.setValue(key(section, entry), value);
  s.sync();
  return s.status() == QSettings::NoError;
}

}  // namespace zorvi::server
