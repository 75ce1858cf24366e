#pragma once
// The sequencer's work on the file system: finding an existing series, writing one
// image without replacing a file and without leaving a partial one, and the
// environment that does both for real (the clock is the monotonic one). No Qt.
//
// Threads: writeImageNoReplace runs on the sequencer's writer thread; the rest on any
// thread.
#include <optional>
#include <string>

#include "server/camera/image.h"
#include "server/recording/sequencer.h"

namespace zorvi::server {

/// The first file name (sorted) in `directory` that starts with `prefix` and ends with
/// "." + extension; empty when there is none or the folder cannot be read.
std::optional<std::wstring> firstMatchingFile(const std::wstring& directory,
                                              const std::wstring& prefix,
                                              const std::wstring& extension);

/// Writes the image's library buffer as BMP (8 bits for grey buffers, else 24) or JPEG
/// into a temporary file beside `path` and moves it to `path`, or to "<stem>_2.<ext>",
/// "_3", ... when that name exists. Never replaces a file; on failure (disk full, no
/// permission, an image without a library buffer) nothing is left behind. Returns the
/// name written.
std::optional<std::wstring> writeImageNoReplace(const std::wstring& path, const CImage& image,
                                                SequenceFileType type, int jpegQuality);

/// The real clock, folders and files; the questions, messages and events are left to
/// the program (or a test).
class FileSystemSequencerEnvironment : public SequencerEnvironment {
 public:
  std::int64_t steadyMs() override;
  std::time_t calendarNow() override;
  std::optional<std::wstring> firstSeriesFile(const std::wstring& directory,
                                              const std::wstring& prefix,
                                              const std::wstring& extension) override;
  bool createDirectoryTree(const std::wstring& path) override;
  std::optional<std::wstring> writeImage(const std::wstring& path, const CImage& image,
                                         SequenceFileType type, int jpegQuality) override;
};

}  // namespace zorvi::server
