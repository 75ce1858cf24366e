/*
 * Stores sequence images on disk under names that are still free, and looks up whether a series
 * already exists. An image is first written in full to a hidden temporary file in the target
 * folder; then a free name is claimed and the temporary file is renamed over the claim. A failed
 * step removes what the earlier ones created and returns nullopt. The environment class passes the
 * sequencer's calls on to these functions and to the system clocks.
 */
#include "server/recording/sequence_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "orbelin/image_file.h"
#include "orbelin/types.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

// Combined with the process id in temporary names, so that parallel writes, in this process or
// another, do not share a temporary file.
std::atomic<unsigned> g_temporaryCounter{0};

bool endsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<std::wstring> firstMatchingFile(const std::wstring& directory,
                                              const std::wstring& prefix,
                                              const std::wstring& extension) {
  std::error_code ec;
  // An empty directory means the current one.
  const fs::path folder = directory.empty() ? fs::path(".") : fs::path(Orbelin::toUtf8(directory));
  // Directory entries come in no fixed order; the set sorts them, which makes the result
  // repeatable.
  std::set<std::wstring> names;
  const std::wstring tail = L"." + extension;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = Orbelin::toWide(it->path().filename().string());
    // The length test keeps prefix and tail from sharing characters: with prefix "a.b" and
    // extension "b", the name "a.b" passes both comparisons but has 3 characters where 3 + 2 are
    // needed, so it is refused. Case matters in both comparisons.
    if (name.size() >= prefix.size() + tail.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        endsWith(name, tail) && it->is_regular_file(ec)) {
      names.insert(name);
    }
  }
  if (names.empty()) {
    return std::nullopt;
  }
  // The order is by character, not by number: "img_10.bmp" comes before "img_2.bmp". The name is
  // returned without its folder.
  return *names.begin();
}

std::optional<std::wstring> writeImageNoReplace(const std::wstring& path, const CImage& image,
                                                SequenceFileType type, int jpegQuality) {
  const Orbelin::smart_ptr<Orbelin::MemBuffer> buffer = image.getMemBuffer();
  if (!buffer || path.empty()) {
    return std::nullopt;
  }
  const std::string target = Orbelin::toUtf8(path);
  const fs::path targetPath(target);
  const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
  // The temporary file must be in the target's folder, as the later rename works only within one
  // file system. For "img_1.bmp", process 4242 and counter 0 the name is ".img_1.bmp.part4242-0";
  // it does not end in ".bmp", so firstMatchingFile passes over it when looking for bmp files.
  const fs::path temporary =
      folder / ("." + targetPath.filename().string() + ".part" + std::to_string(::getpid()) + "-" +
                std::to_string(g_temporaryCounter.fetch_add(1)));
  Orbelin::Error error;
  if (type == SequenceFileType::Jpeg) {
    error = Orbelin::saveToFileJPEG(*buffer, temporary.string(), std::clamp(jpegQuality, 1, 100));
  } else {
    const Orbelin::tColorformatEnum colour = buffer->getColorformat();
    error = Orbelin::saveToFileBMP(
        *buffer, temporary.string(),
        colour == Orbelin::eRGB8 || colour == Orbelin::eY800 ? Orbelin::eRGB8 : Orbelin::eRGB24,
        false);
  }
  // A failed save may have left part of a file, so the temporary name is removed here as well.
  if (error.isError()) {
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  const std::string stem = targetPath.stem().string();
  const std::string ext = targetPath.extension().string();
  // The first round tries the name as asked, later ones add the number before the extension. If
  // "shot.bmp" and "shot_2.bmp" exist, the third round claims "shot_3.bmp". After 99999 taken
  // names the write fails.
  for (int n = 1; n < 100000; ++n) {
    const fs::path candidate =
        n == 1 ? targetPath : folder / (stem + "_" + std::to_string(n) + ext);
    // The name is claimed first (an existing file is never touched), then the finished
    // file takes the place of the empty claim.
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name is worth another number; an error such as a missing permission would
      // meet the next candidate too, so the loop ends.
      if (errno == EEXIST) {
        continue;
      }
      break;
    }
    ::close(fd);
    // The rename replaces the empty claim in one step. If it fails, the claim is removed, or an
    // empty image file would stay behind and block the name.
    if (::rename(temporary.c_str(), candidate.c_str()) == 0) {
      return Orbelin::toWide(candidate.string());
    }
    ::unlink(candidate.c_str());
    break;
  }
  ::unlink(temporary.c_str());
  return std::nullopt;
}

std::int64_t FileSystemSequencerEnvironment::steadyMs() {
  // The start point of this clock is arbitrary, so only differences between two readings have a
  // meaning. Setting the system time does not disturb them.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::time_t FileSystemSequencerEnvironment::calendarNow() {
  // Wall-clock time, which can jump when the system time is changed; durations belong to steadyMs.
  return std::time(nullptr);
}

std::optional<std::wstring> FileSystemSequencerEnvironment::firstSeriesFile(
    const std::wstring& directory, const std::wstring& prefix, const std::wstring& extension) {
  return firstMatchingFile(directory, prefix, extension);
}

bool FileSystemSequencerEnvironment::createDirectoryTree(const std::wstring& path) {
  return server::CreateDirectoryTree(path);
}

std::optional<std::wstring> FileSystemSequencerEnvironment::writeImage(const std::wstring& path,
                                                                       const CImage& image,
                                                                       SequenceFileType type,
                                                                       int jpegQuality) {
  return writeImageNoReplace(path, image, type, jpegQuality);
}

}  // namespace zorvi::server
