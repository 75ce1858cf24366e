#pragma once
// The application's registry profile: sections and values of the user's settings,
// kept with QSettings under the organisation "Kelvaro" and the application "Zorvi
// Image Server 2". Section and value names are those the program uses ("LastUsed",
// "WindowPositions", ...).
//
// The profile follows the rules of the registry it was designed for:
//  - section and value names are case-insensitive: "lastused" and "LastUsed" are one
//    section (the spelling found in the file wins; a new one is written as given);
//  - a value name is one name, whatever it contains: device names with '/' or '\' are
//    escaped so that they never become sub-sections;
//  - values are numbers, texts or binary blocks.
//
// Threads: user-interface thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace zorvi::server {

inline constexpr const char* kProfileOrganisation = "Kelvaro";
inline constexpr const char* kProfileApplication = "Zorvi Image Server 2";

int getProfileInt(const QString& section, const QString& entry, int defaultValue);
bool writeProfileInt(const QString& section, const QString& entry, int value);
QString getProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue = QString());
bool writeProfileString(const QString& section, const QString& entry, const QString& value);
/// The binary value; empty when there is none (or it is not binary).
std::optional<QByteArray> getProfileBinary(const QString& section, const QString& entry);
bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value);

// ---- The naming rules (pure) -------------------------------------------------------
/// The stored form of a value name: '%', '/' and '\' become "%25", "%2F" and "%5C".
QString escapeProfileName(const QString& name);
/// The name back from its stored form (unknown escapes are kept as they are).
QString unescapeProfileName(const QString& stored);
/// The spelling in `existing` that equals `wanted` ignoring case, else `wanted`.
QString matchProfileName(const QStringList& existing, const QString& wanted);

}  // namespace zorvi::server
