#pragma once
// Numbered and time-stamped file names for the video recorder and the image sequencer.
// A generator is a value: the settings pages edit a copy and assign it back.
// Thread rule: a generator is used by one thread at a time (the GUI thread).
#include <ctime>
#include <string>

#include "server/framework/profile_store.h"

namespace zorvi::server {

/// The profile section of the generator's values.
inline constexpr const wchar_t* kLastUsedSection = L"LastUsed";

class FileNameGen {
 public:
  FileNameGen() = default;
  explicit FileNameGen(std::wstring ownerKey) : key(std::move(ownerKey)) {}

  /// directory + prefix [+ index, at least 4 digits] [+ time stamp] + "." + extension.
  /// The time stamp is the current time plus timeOffset seconds in local time:
  /// " HH-MM-SS" (mode 0) or " yy-mm-dd HH-MM-SS" (mode 1); without realTime the time
  /// of day is the text "<TIME>". A '/' in the prefix becomes '_' (it would create
  /// folders).
  std::wstring BuildFileName(int timeOffset, const std::wstring& extension, bool realTime) const;
  /// The same at a given calendar time (instead of now).
  std::wstring BuildFileName(int timeOffset, const std::wstring& extension, bool realTime,
                             std::time_t now) const;

  /// Reads the five values "<key>_directory", "_prefix", "_useIndex", "_useTimeStamp",
  /// "_timeStampMode" of section "LastUsed"; a flag is true only when it is exactly 1.
  /// The index starts again at 1.
  void LoadFromProfile(const IProfileStore& profile, const std::wstring& defaultPrefix,
                       const std::wstring& defaultDirectory);
  /// Writes directory, prefix, useIndex, useTimeStamp and timeStampMode (flags 1/0).
  /// False when a value could not be written.
  bool SaveToProfile(IProfileStore& profile) const;

  /// The profile value name of a field: key + "_" + field.
  std::wstring valueName(const wchar_t* field) const { return key + L"_" + field; }

  std::wstring key;        ///< "vid" (recorder) or "seq" (sequencer)
  std::wstring directory;  ///< target folder, with its trailing '/'
  std::wstring prefix;
  bool useIndex = true;
  int index = 1;  ///< the next index; not kept in the profile
  bool useTimeStamp = false;
  int timeStampMode = 0;  ///< 0 time of day, 1 date and time, other: no stamp
};

/// The index as the names carry it: decimal, left-padded with '0' to 4 characters.
std::wstring formatFileIndex(int index);

/// The time stamp part (with its leading blank) for a mode at local time `when`;
/// empty for modes other than 0 and 1 or when the expansion fails.
std::wstring formatTimeStamp(int mode, bool realTime, std::time_t when);

/// Makes sure the folder exists, creating missing parent folders first. Trailing
/// separators are ignored; true when the folder exists afterwards (also when it
/// existed before). False for an empty path, a path whose last existing part is not a
/// folder, or a folder that cannot be created.
bool CreateDirectoryTree(const std::wstring& path);

}  // namespace zorvi::server
