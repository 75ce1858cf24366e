#pragma once
// The server configuration file ("default.iscf" and the user's own files): the
// window placement record and its hexadecimal text, the file's document model with
// its reader and printer, the safe write over an old file and the configuration
// folder. Free of Qt; the main frame turns its windows into this model and back.
//
// Threads: none of its own; every function works on its arguments only (the folder
// lookup reads the environment).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace zorvi::server::config {

// ---------------------------------------------------------------------------
// Window placement record

struct PlacementPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PlacementPoint&) const = default;
};

struct PlacementRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const PlacementRect&) const = default;
};

/// Show commands of the record.
inline constexpr std::uint32_t kShowNormal = 1;
inline constexpr std::uint32_t kShowMinimized = 2;
inline constexpr std::uint32_t kShowMaximized = 3;

/// The 44-byte placement record, eleven little-endian 32-bit fields in this order.
struct WindowPlacement {
  std::uint32_t length = 44;
  std::uint32_t flags = 0;
  std::uint32_t showCmd = kShowNormal;
  PlacementPoint minPosition;
  PlacementPoint maxPosition;
  PlacementRect normalPosition;
  bool operator==(const WindowPlacement&) const = default;
};

inline constexpr std::size_t kPlacementBytes = 44;
inline constexpr std::size_t kPlacementHexChars = 2 * kPlacementBytes;

/// The record as 88 upper-case hexadecimal digits. A minimised window is stored as
/// shown normally, so that a file never starts the program minimised; the length
/// field is always written as 44.
std::string placementToHex(const WindowPlacement& placement);

/// Reads the 88-digit text. Anything else (another length, a character that is not a
/// hexadecimal digit, a length field other than 44) gives no placement.
std::optional<WindowPlacement> placementFromHex(std::string_view text);

/// Moves `rect` onto `screen`, shrinking it first where it is wider or taller than the
/// screen. A reversed rectangle is taken as empty at its left/top corner; an empty
/// screen leaves the rectangle as it is.
PlacementRect clampOntoScreen(const PlacementRect& rect, const PlacementRect& screen);

// ---------------------------------------------------------------------------
// Document model

/// Tool bars the file names, in the order they are written.
inline constexpr int kWrittenToolBars[] = {212, 215, 205, 203, 209, 208, 210, 211, 213};
inline constexpr int kMainToolBar = 212;

/// The tool bar a "reserved" value of a file selects (older ids included), or
/// nullopt for a value that selects none (the main tool bar 212 among them).
std::optional<int> toolBarForReserved(long long reserved);

struct DeviceEntry {
  /// The device state element ("device") as compact XML text, without the
  /// placement child.
  std::string state;
  /// The child frame's placement; unset when the file had none or an unreadable one.
  std::optional<WindowPlacement> placement;
  bool operator==(const DeviceEntry&) const = default;
};

struct ExternalDeviceEntry {
  std::string name;
  bool visible = false;
  /// The plug-in's element ("device") as compact XML text, whatever it wrote into it.
  std::string element;
  bool operator==(const ExternalDeviceEntry&) const = default;
};

struct ConfigurationFile {
  std::optional<WindowPlacement> mainPlacement;
  /// Visibility by tool bar id. Printing writes the ids of kWrittenToolBars present
  /// here, in that order, and the main tool bar always (visible unless this says
  /// otherwise); reading fills it through toolBarForReserved, so the main tool bar
  /// never comes from a file and a read model prints the same text again.
  std::map<int, bool> toolBars;
  /// Device windows, bottom of the window order first.
  std::vector<DeviceEntry> devices;
  std::vector<ExternalDeviceEntry> externalDevices;
  bool operator==(const ConfigurationFile&) const = default;

  enum class ParseStatus {
    ok,
    notReadable,         ///< too large or not XML: no message
    wrongRoot,           ///< no `marvanef` root or no "version": message 61222
    unsupportedVersion,  ///< "version" other than 1.0, 1.1, 1.2: message 61223
  };
  struct ParseResult;

  static ParseResult parse(std::string_view text);

  /// The file's text: root "version" "1.2", no XML declaration, byte-stable.
  std::string print() const;
};

struct ConfigurationFile::ParseResult {
  ParseStatus status = ParseStatus::notReadable;
  ConfigurationFile file;  ///< filled only when status is ok
};

/// The message a failed parse shows, or 0 when it shows none.
int messageFor(ConfigurationFile::ParseStatus status);

/// Texts longer than this are not read as a configuration.
inline constexpr std::size_t kMaxConfigurationBytes = 16u << 20;

/// Reads a whole file of at most kMaxConfigurationBytes; nullopt when it cannot be
/// opened or read or is larger.
std::optional<std::string> readConfigurationFile(const std::filesystem::path& path);

/// Element text helpers for the model's copied elements. `captureElement` hands a
/// fresh element named `name` to `fill` (a document's saveDeviceState, a plug-in's
/// save) and returns it as compact text. `withElement` parses such a text and hands
/// its root element to `use`; false (and `use` not called) when it is not an element.
std::string captureElement(const char* name,
                           const std::function<void(tinyxml2::XMLElement&)>& fill);
bool withElement(std::string_view text,
                 const std::function<void(const tinyxml2::XMLElement&)>& use);

// ---------------------------------------------------------------------------
// Files and folder

/// Replaces `path` with `text`: written to a new file in the same folder, flushed
/// to the disk and renamed over the old one. False on any error, with the old file
/// as it was and no temporary file left. An old file's permission bits are kept.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view text);

inline constexpr char kConfigurationFolderName[] = "Zorvi Image Server";
inline constexpr char kDefaultConfigurationName[] = "default.iscf";

/// "Zorvi Image Server" under XDG_CONFIG_HOME (when set and absolute), else under
/// ~/.config; empty when no home folder is known.
std::filesystem::path configurationFolderPath();

struct FolderResult {
  std::filesystem::path path;  ///< empty on failure
  std::string error;           ///< what went wrong, for the one message
};

/// configurationFolderPath(), created with its parents when missing.
FolderResult ensureConfigurationFolder();

}  // namespace zorvi::server::config
