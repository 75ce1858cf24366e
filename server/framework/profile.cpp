/*
 * Reads and writes the user's settings through a QSettings object opened afresh for each access.
 * The typed getters and writers funnel into read() and write(), which use key() to turn section
 * and entry into a path: both names are escaped first, then matched without case against what the
 * file already holds. Escaping has to come first because stored names are in escaped form.
 */
#include "server/framework/profile.h"

#include <QSettings>
#include <QVariant>

namespace zorvi::server {
namespace {

// QSettings can't be copied; returning the temporary directly works because C++17 builds it in the
// caller's variable.
QSettings settings() {
  return QSettings(QString::fromLatin1(kProfileOrganisation),
                   QString::fromLatin1(kProfileApplication));
}

// The key of section/entry as the file spells it (or as given when new).
QString key(QSettings& s, const QString& section, const QString& entry) {
  const QString group = matchProfileName(s.childGroups(), escapeProfileName(section));
  // childKeys() lists only the current group, so the group is entered for the lookup. It must be
  // left again, since the returned path already starts with the group.
  s.beginGroup(group);
  const QString name = matchProfileName(s.childKeys(), escapeProfileName(entry));
  s.endGroup();
  return group + QLatin1Char('/') + name;
}

QVariant read(const QString& section, const QString& entry) {
  QSettings s = settings();
  return s.value(key(s, section, entry));
}

bool write(const QString& section, const QString& entry, const QVariant& value) {
  QSettings s = settings();
  s.setValue(key(s, section, entry), value);
  // Flushes now, so that a failed write to storage shows in the status returned below.
  s.sync();
  return s.status() == QSettings::NoError;
}

}  // namespace

QString escapeProfileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    // The percent sign is escaped too, so a name spelled "a%2Fb" becomes "a%252Fb" and can't
    // collide with "a/b", stored as "a%2Fb".
    if (c == QLatin1Char('%')) {
      out += QLatin1String("%25");
    } else if (c == QLatin1Char('/')) {
      out += QLatin1String("%2F");
    } else if (c == QLatin1Char('\\')) {
      out += QLatin1String("%5C");
    } else {
      out += c;
    }
  }
  return out;
}

QString unescapeProfileName(const QString& stored) {
  QString out;
  out.reserve(stored.size());
  for (qsizetype i = 0; i < stored.size(); ++i) {
    // Near the end the view is shorter than three characters, so a trailing "%2" matches no code
    // and is copied as it is.
    const QStringView code = QStringView(stored).mid(i, 3);
    if (code.compare(QLatin1String("%25"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('%');
    } else if (code.compare(QLatin1String("%2F"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('/');
    } else if (code.compare(QLatin1String("%5C"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('\\');
    } else {
      out += stored[i];
      continue;
    }
    // Together with the loop's ++i this skips the whole code, so a decoded '%' is not read again:
    // "%252F" gives "%2F", not "/".
    i += 2;
  }
  return out;
}

QString matchProfileName(const QStringList& existing, const QString& wanted) {
  for (const QString& name : existing) {
    if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
      return name;
    }
  }
  return wanted;
}

int getProfileInt(const QString& section, const QString& entry, int defaultValue) {
  const QVariant v = read(section, entry);
  if (!v.isValid()) {
    return defaultValue;
  }
  // A stored value that does not convert to a number, such as "abc", gives the default, just like
  // a missing one.
  bool ok = false;
  const int value = v.toInt(&ok);
  return ok ? value : defaultValue;
}

bool writeProfileInt(const QString& section, const QString& entry, int value) {
  return write(section, entry, value);
}

QString getProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue) {
  const QVariant v = read(section, entry);
  return v.isValid() ? v.toString() : defaultValue;
}

bool writeProfileString(const QString& section, const QString& entry, const QString& value) {
  return write(section, entry, value);
}

std::optional<QByteArray> getProfileBinary(const QString& section, const QString& entry) {
  const QVariant v = read(section, entry);
  // The type is checked because toByteArray() would also convert a text, which must not pass as
  // binary data.
  if (!v.isValid() || v.typeId() != QMetaType::QByteArray) {
    return std::nullopt;
  }
  return v.toByteArray();
}

bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value) {
  return write(section, entry, value);
}

}  // namespace zorvi::server
