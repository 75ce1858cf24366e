/*
 * Converts the server's configuration between XML text and a ConfigurationFile, and moves that
 * text to and from disk. Between parse and print each device is kept as compact XML text, which
 * withElement parses again on demand, so no tinyxml2 node has to outlive its document. Window
 * placements are taken out of the device text and kept as structures, stored in the file as hex
 * digits. writeFileAtomically replaces a file in one step, and ensureConfigurationFolder finds and
 * creates the folder for it.
 */
#include "server/app/configuration.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zorvi::server::config {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hex digit, which placementFromHex uses to reject the text.
// Lower case is accepted although placementToHex writes upper case.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Stores the low byte first and moves `at` on by four, so the order of the calls is the layout.
// The value 44 becomes 2C 00 00 00.
void putU32(std::array<std::uint8_t, kPlacementBytes>& bytes, std::size_t& at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[at++] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Mirrors putU32 and also advances `at`; fields must be read in the order they were written.
std::uint32_t getU32(const std::array<std::uint8_t, kPlacementBytes>& bytes, std::size_t& at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(bytes[at++]) << (8 * i);
  return v;
}

void putI32(std::array<std::uint8_t, kPlacementBytes>& bytes, std::size_t& at, std::int32_t v) {
  putU32(bytes, at, static_cast<std::uint32_t>(v));
}

std::int32_t getI32(const std::array<std::uint8_t, kPlacementBytes>& bytes, std::size_t& at) {
  return static_cast<std::int32_t>(getU32(bytes, at));
}

std::string compactText(const tinyxml2::XMLElement& element) {
  tinyxml2::XMLPrinter printer(nullptr, true);
  element.Accept(&printer);
  // CStrSize counts the terminating NUL, which must not end up in the string.
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

void removeChildren(tinyxml2::XMLElement& element, const char* name) {
  // The search starts again from the first match each time, because the deleted child can no
  // longer lead to its sibling.
  while (tinyxml2::XMLElement* child = element.FirstChildElement(name))
    element.DeleteChild(child);
}

std::optional<WindowPlacement> placementChild(const tinyxml2::XMLElement& parent) {
  const tinyxml2::XMLElement* child = parent.FirstChildElement("windowplacement");
  if (!child)
    return std::nullopt;
  const char* text = child->GetText();
  // A missing element, an empty one and malformed digits all give no placement, so a damaged
  // placement does not make the whole parse fail.
  return text ? placementFromHex(text) : std::nullopt;
}

// A copy of the element stored as text; on print it is rebuilt inside `doc`.
tinyxml2::XMLElement* rebuild(tinyxml2::XMLDocument& doc, std::string_view text) {
  tinyxml2::XMLElement* copy = nullptr;
  withElement(text, [&](const tinyxml2::XMLElement& element) {
    // The clone is allocated in `doc`, so it stays valid after the temporary document inside
    // withElement is gone.
    copy = element.DeepClone(&doc)->ToElement();
  });
  // Text that cannot be parsed leaves an empty device element, which keeps the number and order of
  // the devices.
  if (!copy)
    copy = doc.NewElement("device");
  copy->SetName("device");
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string placementToHex(const WindowPlacement& placement) {
  std::array<std::uint8_t, kPlacementBytes> bytes{};
  std::size_t at = 0;
  putU32(bytes, at, static_cast<std::uint32_t>(kPlacementBytes));
  putU32(bytes, at, placement.flags);
  // A minimized window is stored as a normal one, so the minimized state never reaches the file.
  putU32(bytes, at, placement.showCmd == kShowMinimized ? kShowNormal : placement.showCmd);
  putI32(bytes, at, placement.minPosition.x);
  putI32(bytes, at, placement.minPosition.y);
  putI32(bytes, at, placement.maxPosition.x);
  putI32(bytes, at, placement.maxPosition.y);
  putI32(bytes, at, placement.normalPosition.left);
  putI32(bytes, at, placement.normalPosition.top);
  putI32(bytes, at, placement.normalPosition.right);
  putI32(bytes, at, placement.normalPosition.bottom);
  std::string text;
  text.reserve(kPlacementHexChars);
  for (std::uint8_t b : bytes) {
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 15]);
  }
  return text;
}

std::optional<WindowPlacement> placementFromHex(std::string_view text) {
  if (text.size() != kPlacementHexChars)
    return std::nullopt;
  std::array<std::uint8_t, kPlacementBytes> bytes{};
  for (std::size_t i = 0; i < kPlacementBytes; ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // Two digits make one byte: "2C" gives 2 and 12, so 2 * 16 + 12 = 44.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  std::size_t at = 0;
  WindowPlacement p;
  p.length = getU32(bytes, at);
  // The first field repeats the size of the structure. Text of the right length but with another
  // value here is not a placement in this layout.
  if (p.length != kPlacementBytes)
    return std::nullopt;
  p.flags = getU32(bytes, at);
  p.showCmd = getU32(bytes, at);
  p.minPosition.x = getI32(bytes, at);
  p.minPosition.y = getI32(bytes, at);
  p.maxPosition.x = getI32(bytes, at);
  p.maxPosition.y = getI32(bytes, at);
  p.normalPosition.left = getI32(bytes, at);
  p.normalPosition.top = getI32(bytes, at);
  p.normalPosition.right = getI32(bytes, at);
  p.normalPosition.bottom = getI32(bytes, at);
  return p;
}

PlacementRect clampOntoScreen(const PlacementRect& rect, const PlacementRect& screen) {
  // Computed in 64 bits, since the difference of two 32-bit coordinates can overflow 32 bits. An
  // empty or inverted screen leaves the rectangle unchanged.
  const std::int64_t screenWidth = std::int64_t{screen.right} - screen.left;
  const std::int64_t screenHeight = std::int64_t{screen.bottom} - screen.top;
  if (screenWidth <= 0 || screenHeight <= 0)
    return rect;
  // The size is limited before the position, so `screen.right - width` cannot fall below
  // `screen.left`, which std::clamp requires. An inverted rectangle gets size 0.
  const std::int64_t width =
      std::clamp<std::int64_t>(std::int64_t{rect.right} - rect.left, 0, screenWidth);
  const std::int64_t height =
      std::clamp<std::int64_t>(std::int64_t{rect.bottom} - rect.top, 0, screenHeight);
  // Moves the rectangle as little as needed: 1800 to 2200 on a screen from 0 to 1920 is 400 wide,
  // so left becomes 1520 and right 1920.
  const std::int64_t left = std::clamp<std::int64_t>(rect.left, screen.left, screen.right - width);
  const std::int64_t top = std::clamp<std::int64_t>(rect.top, screen.top, screen.bottom - height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(left + width), static_cast<std::int32_t>(top + height)};
}

// ---------------------------------------------------------------------------

std::optional<int> toolBarForReserved(long long reserved) {
  struct Entry {
    long long reserved;
    int toolBar;
  };
  // Several stored numbers can stand for one bar: 181 and 32782 both give 205. The second column
  // holds the key used in `toolBars`; a number not listed gives no value and parse skips that bar.
  static constexpr Entry kTable[] = {
      {215, 215}, {32781, 215},                //
      {205, 205}, {181, 205},   {32782, 205},  //
      {203, 203}, {179, 203},   {32784, 203},  //
      {209, 209}, {206, 209},   {32783, 209},  //
      {208, 208}, {32819, 208},                //
      {210, 210}, {219, 210},   {32790, 210},  //
      {211, 211}, {32792, 211},                //
      {213, 213}, {32793, 213},
  };
  for (const Entry& e : kTable)
    if (e.reserved == reserved)
      return e.toolBar;
  return std::nullopt;
}

int messageFor(ConfigurationFile::ParseStatus status) {
  switch (status) {
    case ConfigurationFile::ParseStatus::wrongRoot:
      return 61222;
    case ConfigurationFile::ParseStatus::unsupportedVersion:
      return 61223;
    default:
      // The other statuses, ok included, have no message number.
      return 0;
  }
}

// The status becomes ok only at the very end. Text that is too long or not well-formed XML returns
// early with the status a new ParseResult starts with, while a wrong root and an unknown version
// get their own.
ConfigurationFile::ParseResult ConfigurationFile::parse(std::string_view text) {
  ParseResult result;
  if (text.size() > kMaxConfigurationBytes)
    return result;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
    return result;
  const tinyxml2::XMLElement* root = doc.RootElement();
  const char* version = root ? root->Attribute("version") : nullptr;
  // A root without a version attribute counts as a wrong root, not as an unsupported version.
  if (!root || std::strcmp(root->Name(), "marvanef") != 0 || !version) {
    result.status = ParseStatus::wrongRoot;
    return result;
  }
  // The three versions are read by the same code below; print always writes 1.2.
  if (std::strcmp(version, "1.0") != 0 && std::strcmp(version, "1.1") != 0 &&
      std::strcmp(version, "1.2") != 0) {
    result.status = ParseStatus::unsupportedVersion;
    return result;
  }

  ConfigurationFile& file = result.file;
  file.mainPlacement = placementChild(*root);

  if (const auto* toolBars = root->FirstChildElement("toolbars")) {
    for (const auto* bar = toolBars->FirstChildElement("toolbar"); bar;
         bar = bar->NextSiblingElement("toolbar")) {
      std::int64_t reserved = 0;
      int visible = 0;
      // A bar lacking either number is skipped and the rest of the file is still read.
      if (bar->QueryInt64Attribute("reserved", &reserved) != tinyxml2::XML_SUCCESS ||
          bar->QueryIntAttribute("visible", &visible) != tinyxml2::XML_SUCCESS)
        continue;
      // Numbers for the same bar share one key, so if both 205 and 181 occur, the later element
      // decides.
      if (const auto id = toolBarForReserved(reserved))
        file.toolBars[*id] = visible != 0;
    }
  }

  if (const auto* devices = root->FirstChildElement("devices")) {
    for (const auto* device = devices->FirstChildElement("device"); device;
         device = device->NextSiblingElement("device")) {
      // The placement is removed from a copy in a scratch document, because `device` must still
      // have it when placementChild reads it below.
      tinyxml2::XMLDocument scratch;
      auto* copy = device->DeepClone(&scratch)->ToElement();
      scratch.InsertEndChild(copy);
      removeChildren(*copy, "windowplacement");
      file.devices.push_back({compactText(*copy), placementChild(*device)});
    }
  }

  if (const auto* external = root->FirstChildElement("externaldevices")) {
    for (const auto* device = external->FirstChildElement("device"); device;
         device = device->NextSiblingElement("device")) {
      const char* name = device->Attribute("name");
      if (!name)
        continue;
      int visible = 0;
      // A missing or unreadable "visible" means hidden, whereas an entry without a name is dropped
      // altogether.
      const bool shown =
          device->QueryIntAttribute("visible", &visible) == tinyxml2::XML_SUCCESS && visible != 0;
      file.externalDevices.push_back({name, shown, compactText(*device)});
    }
  }
  result.status = ParseStatus::ok;
  return result;
}

// Builds a fresh document from the fields alone, so anything parse did not keep, such as unknown
// elements under the root, is not written back.
std::string ConfigurationFile::print() const {
  tinyxml2::XMLDocument doc;
  auto* root = doc.NewElement("marvanef");
  root->SetAttribute("version", "1.2");
  doc.InsertEndChild(root);

  if (mainPlacement) {
    auto* placement = root->InsertNewChildElement("windowplacement");
    placement->SetText(placementToHex(*mainPlacement).c_str());
  }

  auto* bars = root->InsertNewChildElement("toolbars");
  // The fixed list sets the order of the output, and a bar outside it is not written even if
  // `toolBars` holds it.
  for (int id : kWrittenToolBars) {
    const auto it = toolBars.find(id);
    // The main bar is written even without an entry, and then as visible; other bars without an
    // entry are left out.
    if (it == toolBars.end() && id != kMainToolBar)
      continue;
    auto* bar = bars->InsertNewChildElement("toolbar");
    bar->SetAttribute("visible", it == toolBars.end() || it->second ? 1 : 0);
    bar->SetAttribute("reserved", id);
  }

  auto* deviceList = root->InsertNewChildElement("devices");
  for (const DeviceEntry& device : devices) {
    auto* element = rebuild(doc, device.state);
    deviceList->InsertEndChild(element);
    // A placement still inside the state text is dropped, so the element carries at most the one
    // from `device.placement`.
    removeChildren(*element, "windowplacement");
    if (device.placement)
      element->InsertNewChildElement("windowplacement")
          ->SetText(placementToHex(*device.placement).c_str());
  }

  auto* externalList = root->InsertNewChildElement("externaldevices");
  for (const ExternalDeviceEntry& device : externalDevices) {
    // "name" and "visible" first, then what the plug-in wrote.
    auto* element = doc.NewElement("device");
    externalList->InsertEndChild(element);
    element->SetAttribute("name", device.name.c_str());
    element->SetAttribute("visible", device.visible ? 1 : 0);
    // The stored element belongs to a temporary document that ends with this call, so its children
    // are cloned into `doc`.
    withElement(device.element, [&](const tinyxml2::XMLElement& stored) {
      for (const auto* a = stored.FirstAttribute(); a; a = a->Next()) {
        // Setting an attribute that exists overwrites it, so without this test the stored "name"
        // and "visible" would replace the current values.
        if (std::strcmp(a->Name(), "name") != 0 && std::strcmp(a->Name(), "visible") != 0)
          element->SetAttribute(a->Name(), a->Value());
      }
      for (const auto* child = stored.FirstChild(); child; child = child->NextSibling())
        element->InsertEndChild(child->DeepClone(&doc));
    });
  }

  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

std::optional<std::string> readConfigurationFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text;
  std::array<char, 65536> chunk;
  while (in) {
    in.read(chunk.data(), chunk.size());
    // The last read usually comes up short and puts the stream in a failed state, yet gcount still
    // gives the bytes that arrived. They must be appended before the loop condition is tested
    // again.
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // Testing after each chunk stops an oversized file early, with at most one chunk held beyond
    // the limit. A file of exactly the limit is accepted.
    if (text.size() > kMaxConfigurationBytes)
      return std::nullopt;
  }
  // Reaching the end of the file also sets the fail bit, so only bad() tells a real read error.
  if (in.bad())
    return std::nullopt;
  return text;
}

// Lets the caller fill an element and returns it as text, the form in which devices are kept. The
// element lives only during `fill`, so the callback must not keep a pointer to it.
std::string captureElement(const char* name,
                           const std::function<void(tinyxml2::XMLElement&)>& fill) {
  tinyxml2::XMLDocument doc;
  auto* element = doc.NewElement(name);
  doc.InsertEndChild(element);
  fill(*element);
  return compactText(*element);
}

// The counterpart of captureElement. Empty or malformed text returns false without calling `use`,
// and the element passed to it is valid only until `use` returns.
bool withElement(std::string_view text,
                 const std::function<void(const tinyxml2::XMLElement&)>& use) {
  tinyxml2::XMLDocument doc;
  if (text.empty() || doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS ||
      !doc.RootElement())
    return false;
  use(*doc.RootElement());
  return true;
}

// ---------------------------------------------------------------------------

namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    // A write may accept fewer bytes than asked, so only the part taken is removed and the loop
    // goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new, empty file beside `target` that no one else has; -1 on failure.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& tempPath) {
  // The process id separates processes and the atomic counter separates threads and calls within
  // one, so two writers do not pick the same name.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                         "-" + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name that already exists is worth another try with the next number; other errors,
    // such as a missing folder, end the search at once.
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

}  // namespace

// Writes a new file beside the target and renames it over the old one, so a reader sees either the
// old content or the complete new one. On failure before the rename the temporary file is deleted
// and the target stays as it was.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
  if (path.empty() || !path.has_filename())
    return false;
  std::error_code ec;
  std::filesystem::path target = path;
  // A link stays a link: its target is replaced.
  if (std::filesystem::is_symlink(path, ec)) {
    // The temporary file must be created next to the real file, not next to the link. A link whose
    // target does not exist fails here.
    target = std::filesystem::canonical(path, ec);
    if (ec)
      return false;
  }
  struct stat old {};
  const bool hadOld = ::stat(target.c_str(), &old) == 0;
  // The rename would put a plain file in place of a device or pipe, so anything but a regular file
  // is refused.
  if (hadOld && !S_ISREG(old.st_mode))
    return false;

  std::filesystem::path temp;
  const int fd = createTemporary(target, temp);
  if (fd < 0)
    return false;
  // The old permission bits are carried over because the rename brings in a new file with its own.
  // The data is synced before the rename, so that a crash does not leave the final name on
  // unfinished content.
  bool ok =
      (!hadOld || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0)
    ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
    ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new name on the disk as well; the file is in place either way.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::filesystem::path configurationFolderPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative path would depend on the current folder, so an empty or relative value is passed
  // over here and for HOME below.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    std::filesystem::path home;
    const char* env = std::getenv("HOME");
    if (env && *env && std::filesystem::path(env).is_absolute()) {
      home = env;
    } else {
      std::array<char, 4096> buffer;
      passwd entry{};
      passwd* found = nullptr;
      // `pw_dir` points into `buffer`, so it is copied into `home` before the buffer goes out of
      // scope.
      if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
          found->pw_dir && *found->pw_dir)
        home = found->pw_dir;
    }
    if (home.empty())
      return {};
    base = home / ".config";
  }
  return base / kConfigurationFolderName;
}

FolderResult ensureConfigurationFolder() {
  FolderResult result;
  const std::filesystem::path folder = configurationFolderPath();
  if (folder.empty()) {
    result.error = "No home folder is known, so there is no configuration folder.";
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The outcome is judged by whether the folder exists, so one that was already there counts as
  // success. `ec` only adds the reason to the message.
  if (!std::filesystem::is_directory(folder)) {
    result.error = "The configuration folder \"" + folder.string() + "\" cannot be created" +
                   (ec ? ": " + ec.message() : std::string("."));
    return result;
  }
  result.path = folder;
  return result;
}

}  // namespace zorvi::server::config
