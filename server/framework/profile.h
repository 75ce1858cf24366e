#pragma once
// The application's registry profile: sections and values of the user's
// settings, kept with QSettings under the organisation "Kelvaro" and the
// application "Zorvi Image Server 2". Section and value names are those the
// program uses ("LastUsed", "WindowPositions", ...).
#include <QByteArray>
#include <QString>

namespace zorvi::server {

inline constexpr const char* kProfileOrganisation = "Kelvaro";
inline constexpr const char* kProfileApplication = "Zorvi Image Server 2";

int getProfileInt(const QString& section, const QString& entry, int defaultValue);
bool writeProfileInt(const QString& section, const QString& entry, int value);
QString getProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue = QString());
bool writeProfileString(const QString& section, const QString& entry, const QString& value);
/// A binary value (empty when absent or not binary).
QByteArray getProfileBinary(const QString& section, const QString& entry);
bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value);

}  // namespace zorvi::server
