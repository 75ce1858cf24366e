/*
 * Composes file names from a folder, prefix, index and time stamp, stores those settings in a
 * profile, and creates folder trees. BuildFileName only joins text: it neither advances the index
 * nor looks at the disk. Loading and saving both form their value names from the key, so the key
 * has to be set before either and stay the same between them.
 */
#include "server/recording/file_name_gen.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "orbelin/types.h"

namespace zorvi::server {
namespace {

constexpr std::size_t kStampBufferSize = 128;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Ensures `path` (no trailing separator) is a folder.
bool createTree(const std::string& path) {
  if (path.empty()) {
    return true;  // the root of an absolute path
  }
  // An existing entry ends the recursion, so for "/a/b/c" with only "/a" present, "/a/b" is
  // created first and then "/a/b/c". An existing plain file fails here.
  if (exists(path)) {
    return isFolder(path);
  }
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) {
    return false;
  }
  if (!createTree(path.substr(0, cut))) {
    return false;
  }
  // Another process may create it meanwhile: an existing folder is success.
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(path));
}

}  // namespace

std::wstring formatFileIndex(int index) {
  std::wstring digits = std::to_wstring(index);
  // 7 becomes "0007", while 12345 keeps its five digits; names therefore sort by index only up to
  // 9999.
  if (digits.size() < 4) {
    digits.insert(0, 4 - digits.size(), L'0');
  }
  return digits;
}

std::wstring formatTimeStamp(int mode, bool realTime, std::time_t when) {
  const wchar_t* pattern = nullptr;
  if (mode == 0) {
    pattern = realTime ? L" %H-%M-%S" : L" <TIME>";
  } else if (mode == 1) {
    // Without realTime the date is still expanded, because wcsftime copies "<TIME>" through as
    // plain text.
    pattern = realTime ? L" %y-%m-%d %H-%M-%S" : L" %y-%m-%d <TIME>";
  } else {
    return {};
  }
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) {
    return {};
  }
  wchar_t buffer[kStampBufferSize];
  const std::size_t n = std::wcsftime(buffer, kStampBufferSize, pattern, &local);
  // wcsftime returns 0 when the result does not fit, and the buffer contents are then unspecified,
  // so they must not be read.
  return n == 0 ? std::wstring() : std::wstring(buffer, n);
}

std::wstring FileNameGen::BuildFileName(int timeOffset, const std::wstring& extension,
                                        bool realTime) const {
  return BuildFileName(timeOffset, extension, realTime, std::time(nullptr));
}

std::wstring FileNameGen::BuildFileName(int timeOffset, const std::wstring& extension,
                                        bool realTime, std::time_t now) const {
  std::wstring safePrefix = prefix;
  // Works on a copy, so the stored prefix keeps its text.
  std::replace(safePrefix.begin(), safePrefix.end(), L'/', L'_');
  std::wstring name = directory + safePrefix;
  if (useIndex) {
    name += formatFileIndex(index);
  }
  if (useTimeStamp) {
    // With directory "/v/", prefix "cam", index 7 and mode 0, the name at 14:05:09 is "/v/cam0007
    // 14-05-09.avi" for extension "avi".
    name += formatTimeStamp(timeStampMode, realTime, now + timeOffset);
  }
  name += L'.';
  name += extension;
  return name;
}

void FileNameGen::LoadFromProfile(const IProfileStore& profile, const std::wstring& defaultPrefix,
                                  const std::wstring& defaultDirectory) {
  directory = profile.getString(kLastUsedSection, valueName(L"directory"), defaultDirectory);
  prefix = profile.getString(kLastUsedSection, valueName(L"prefix"), defaultPrefix);
  // The defaults give index on and time stamp off; a stored 2 reads as off.
  useIndex = profile.getInt(kLastUsedSection, valueName(L"useIndex"), 1) == 1;
  useTimeStamp = profile.getInt(kLastUsedSection, valueName(L"useTimeStamp"), 0) == 1;
  timeStampMode = profile.getInt(kLastUsedSection, valueName(L"timeStampMode"), 0);
  index = 1;
}

bool FileNameGen::SaveToProfile(IProfileStore& profile) const {
  bool ok = profile.writeString(kLastUsedSection, valueName(L"directory"), directory);
  // The write stands before "&& ok" so that it still runs after an earlier one failed; swapping
  // the operands would skip the remaining values.
  ok = profile.writeString(kLastUsedSection, valueName(L"prefix"), prefix) && ok;
  ok = profile.writeInt(kLastUsedSection, valueName(L"useIndex"), useIndex ? 1 : 0) && ok;
  ok = profile.writeInt(kLastUsedSection, valueName(L"useTimeStamp"), useTimeStamp ? 1 : 0) && ok;
  ok = profile.writeInt(kLastUsedSection, valueName(L"timeStampMode"), timeStampMode) && ok;
  return ok;
}

bool CreateDirectoryTree(const std::wstring& path) {
  std::string narrow = Orbelin::toUtf8(path);
  if (narrow.empty()) {
    return false;
  }
  // Stops at one character so that "/" or "///" ends as "/" and not as an empty string.
  while (narrow.size() > 1 && narrow.back() == '/') {
    narrow.pop_back();
  }
  if (narrow == "/") {
    return true;
  }
  return createTree(narrow);
}

}  // namespace zorvi::server
