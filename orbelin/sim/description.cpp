/*
 * Loads camera descriptions in two independent steps: readDescriptionFile() brings a file into a
 * string under a size limit, and parseDescription() turns such a string into DeviceDef records.
 * Parsing walks the XML from the root through each camera to its child elements, with Parser's
 * methods filling the records. Properties start from a table of standard ranges and may then be
 * overridden by attributes. The first problem ends the parse with an error that is handed back to
 * the caller, and the caller's device list is replaced only after the whole text has been
 * accepted.
 */
#include "orbelin/sim/description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "orbelin/colorformat.h"
#include "orbelin/properties.h"

namespace Orbelin::Sim {

// Ends with a null pointer so that a loop can run without a count. The keys are the same as those
// in kStandard below, and nothing enforces this, so change both together.
const char* const kStandardPropertyKeys[] = {
    "brightness",  "contrast",     "hue",       "saturation", "sharpness", "gamma",
    "colorenable", "whitebalance", "backlight", "gain",       "exposure",  "zoom",
    "focus",       "iris",         "pan",       "tilt",       nullptr};

namespace {

// The rows of kStandard are initialised by position, so reordering these fields means reordering
// each row.
struct Standard {
  const char* key;
  GUID item;
  const wchar_t* name;
  long min, max, def;
  bool hasAuto, hasOnePush;
  bool isSwitch;
  bool hasAbsolute;
  // The physical size of one integer step, in the unit below. Gain 480 at 0.05 is 24 dB, and
  // exposure 33333 at 1e-6 is 0.033333 s. It is 0 in rows without an absolute value.
  double absScale;
  const wchar_t* unit;
};

// Switches are stored with the range 0 to 1. The range, default and flags here hold for a property
// until a "property" element overrides them.
const Standard kStandard[] = {
    {"brightness", VCDID_Brightness, L"Brightness", 0, 255, 128, false, false, false, false, 0,
     L""},
    {"contrast", VCDID_Contrast, L"Contrast", 0, 200, 100, false, false, false, false, 0, L""},
    {"hue", VCDID_Hue, L"Hue", -180, 180, 0, false, false, false, false, 0, L""},
    {"saturation", VCDID_Saturation, L"Saturation", 0, 200, 100, false, false, false, false, 0,
     L""},
    {"sharpness", VCDID_Sharpness, L"Sharpness", 0, 10, 0, false, false, false, false, 0, L""},
    {"gamma", VCDID_Gamma, L"Gamma", 10, 300, 100, false, false, false, false, 0, L""},
    {"colorenable", VCDID_ColorEnable, L"Color Enable", 0, 1, 1, false, false, true, false, 0, L""},
    {"whitebalance", VCDID_WhiteBalance, L"White Balance", 0, 255, 64, true, true, false, false, 0,
     L""},
    {"backlight", VCDID_BacklightCompensation, L"Backlight Compensation", 0, 1, 0, false, false,
     true, false, 0, L""},
    {"gain", VCDID_Gain, L"Gain", 0, 480, 0, true, false, false, true, 0.05, L"dB"},
    {"exposure", VCDID_Exposure, L"Exposure", 100, 1000000, 33333, true, false, false, true, 1e-6,
     L"s"},
    {"zoom", VCDID_Zoom, L"Zoom", 100, 400, 100, false, false, false, false, 0, L""},
    {"focus", VCDID_Focus, L"Focus", 0, 1000, 500, true, true, false, false, 0, L""},
    {"iris", VCDID_Iris, L"Iris", 0, 100, 50, true, false, false, false, 0, L""},
    {"pan", VCDID_Pan, L"Pan", -180, 180, 0, false, false, false, false, 0, L""},
    {"tilt", VCDID_Tilt, L"Tilt", -90, 90, 0, false, false, false, false, 0, L""},
};

// Exact, case-sensitive match; null for an unknown key, which the callers report as an error. The
// result points into the static table and stays valid.
const Standard* standardOf(const std::string& key) {
  for (const auto& s : kStandard) {
    if (key == s.key)
      return &s;
  }
  return nullptr;
}

// Makes a copy that property() can change without touching the table. Members with no counterpart
// in Standard, such as list and autoDefault, keep PropertyDef's own defaults.
PropertyDef fromStandard(const Standard& s) {
  PropertyDef p;
  p.key = s.key;
  p.item = s.item;
  p.name = s.name;
  p.min = s.min;
  p.max = s.max;
  p.def = s.def;
  p.hasAuto = s.hasAuto;
  p.hasOnePush = s.hasOnePush;
  p.isSwitch = s.isSwitch;
  p.hasAbsolute = s.hasAbsolute;
  p.absScale = s.absScale;
  p.unit = s.unit;
  return p;
}

// The checks share one convention: a method returns false after fail() has filled error, so a
// caller passes the false upwards without adding anything. Results go into reference parameters.
struct Parser {
  Error error;
  bool fail(const tinyxml2::XMLElement* e, const std::string& what) {
    error = Error(eXML_ERROR, "camera description, line " +
                                  std::to_string(e ? e->GetLineNum() : 0) + ": " + what);
    return false;
  }

  // Runs of separators count as one and empty words are dropped, so a missing attribute (null) and
  // a blank one both give an empty list. With a separator other than the space, white space stays
  // in the words: "Off; Low" split at ';' gives "Off" and " Low".
  static std::vector<std::string> words(const char* text, char sep = ' ') {
    std::vector<std::string> out;
    if (text == nullptr)
      return out;
    std::string cur;
    for (const char* p = text;; ++p) {
      // The terminating zero is treated as a separator too, so that the last word is stored before
      // the loop ends.
      if (*p == sep || *p == '\0' || (sep == ' ' && (*p == '\t' || *p == '\n' || *p == '\r'))) {
        if (!cur.empty())
          out.push_back(cur);
        cur.clear();
        if (*p == '\0')
          break;
      } else {
        cur.push_back(*p);
      }
    }
    return out;
  }

  // Writes s only after all checks have passed.
  bool size(const tinyxml2::XMLElement* e, const std::string& text, SIZE& s) {
    long w = 0, h = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so 2 means
    // that both numbers were read. Comparing it with the text length rejects trailing characters,
    // as in "640x480px".
    if (std::sscanf(text.c_str(), "%ldx%ld%n", &w, &h, &used) != 2 ||
        static_cast<std::size_t>(used) != text.size() || w <= 0 || h <= 0 || w > 16384 ||
        h > 16384) {
      return fail(e, "\"" + text + "\" is not a size such as 640x480");
    }
    // The largest form a frame can take at the server: RGB32 rows and a header.
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 + 40 > kMaxFrameBytes) {
      // This is stricter than the limit on each side: 16384x16384 passes above, but its RGB32 rows
      // alone take exactly 1 GiB and the 40 header bytes exceed it.
      return fail(e, "\"" + text + "\" is larger than an image the server can deliver (1 GiB)");
    }
    s = SIZE{w, h};
    return true;
  }

  // Appends to out, which the callers pass in empty. A missing attribute is accepted and adds
  // nothing; camera() decides later whether rates are required.
  bool rates(const tinyxml2::XMLElement* e, const char* text, std::vector<double>& out) {
    for (const auto& w : words(text)) {
      char* end = nullptr;
      double v = std::strtod(w.c_str(), &end);
      // Written as !(v > 0.0) so that "nan", which strtod accepts, is refused as well; "inf" fails
      // the upper limit.
      if (end == nullptr || *end != '\0' || !(v > 0.0) || v > 1000.0) {
        return fail(e, "\"" + w + "\" is not a frame rate");
      }
      out.push_back(v);
    }
    // Strictly ascending, so a repeated rate such as "15 15" is refused too.
    for (std::size_t i = 1; i < out.size(); ++i) {
      if (out[i] <= out[i - 1])
        return fail(e, "frame rates must be ascending");
    }
    return true;
  }

  // A missing attribute leaves out as it was, so a default set earlier survives.
  bool boolean(const tinyxml2::XMLElement* e, const char* name, bool& out) {
    const char* v = e->Attribute(name);
    if (v == nullptr)
      return true;
    if (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0) {
      out = true;
    } else if (std::strcmp(v, "false") == 0 || std::strcmp(v, "0") == 0) {
      out = false;
    } else {
      return fail(e, std::string("attribute \"") + name + "\" must be true or false");
    }
    return true;
  }

  bool format(const tinyxml2::XMLElement* e, FormatDef& f) {
    const char* colour = e->Attribute("colour");
    tColorformatEnum cf = colour ? getColorformatFromName(colour) : eInvalidColorformat;
    if (cf == eInvalidColorformat) {
      return fail(e, std::string("unknown colour format \"") + (colour ? colour : "") + "\"");
    }
    f.subtype = getSubtypeFromColorformat(cf);
    int binning = 1;
    // Asks for the attribute first, so that a missing one means binning 1 while a malformed one is
    // an error.
    if (e->Attribute("binning") &&
        (e->QueryIntAttribute("binning", &binning) != tinyxml2::XML_SUCCESS || binning < 1 ||
         binning > 8)) {
      return fail(e, "binning must be 1 to 8");
    }
    f.binning = binning;
    // UYVY and YUY2 store one colour pair for two neighbouring pixels, and BY8 repeats a 2x2 cell,
    // so an odd size would cut a group apart.
    const bool needsEven = cf == eUYVY || cf == eYUY2 || cf == eBY8;
    if (const char* roi = e->Attribute("roi")) {
      f.roi = true;
      // Splits at the first dash: "64x32-1920x1080" gives the minimum 64x32 and the maximum
      // 1920x1080.
      auto dash = std::string(roi).find('-');
      if (dash == std::string::npos)
        return fail(e, "roi must read MINxMIN-MAXxMAX");
      if (!size(e, std::string(roi).substr(0, dash), f.minSize) ||
          !size(e, std::string(roi).substr(dash + 1), f.maxSize)) {
        return false;
      }
      if (f.minSize.cx > f.maxSize.cx || f.minSize.cy > f.maxSize.cy) {
        return fail(e, "the minimum ROI size is larger than the maximum");
      }
      // The step used when the attribute is missing; it is already even where the format needs
      // that.
      f.stepSize = SIZE{needsEven ? 2 : 1, needsEven ? 2 : 1};
      if (const char* step = e->Attribute("step")) {
        if (!size(e, step, f.stepSize))
          return false;
      }
      // An even minimum and an even step keep the sizes between them even: 64 with step 4 gives
      // 64, 68, 72. The height matters only for BY8, since the other two formats group pixels
      // within a row.
      if (needsEven && (f.stepSize.cx % 2 || f.minSize.cx % 2 || f.maxSize.cx % 2 ||
                        (cf == eBY8 && (f.stepSize.cy % 2 || f.minSize.cy % 2)))) {
        return fail(e, std::string(colour) + " needs even widths (and even heights for BY8)");
      }
    } else {
      auto list = words(e->Attribute("sizes"));
      if (list.empty())
        return fail(e, "a format needs \"sizes\" or \"roi\"");
      for (const auto& w : list) {
        SIZE s;
        if (!size(e, w, s))
          return false;
        if (needsEven && (s.cx % 2 || (cf == eBY8 && s.cy % 2))) {
          return fail(e, std::string(colour) + " needs even sizes");
        }
        f.sizes.push_back(s);
      }
    }
    // A format may go without rates of its own if the camera has rates or norms, which camera()
    // checks once all children are read.
    return rates(e, e->Attribute("fps"), f.fps);
  }

  // Builds the property in layers: the standard entry, then the list, then the single attributes.
  // The later layers win.
  bool property(const tinyxml2::XMLElement* e, DeviceDef& d) {
    const char* name = e->Attribute("name");
    const Standard* s = name ? standardOf(name) : nullptr;
    if (s == nullptr)
      return fail(e, std::string("unknown property \"") + (name ? name : "") + "\"");
    PropertyDef p = fromStandard(*s);
    // A list turns the property into an index: "Off;Low;High" gives the range 0 to 2 with default
    // 0. The switch, automatic, one-push and absolute forms of the standard entry are cleared, as
    // they described the old range.
    if (const char* list = e->Attribute("list")) {
      auto items = words(list, ';');
      if (items.empty())
        return fail(e, "an empty list");
      p.list.clear();
      for (auto& i : items)
        p.list.push_back(toWide(i));
      p.min = 0;
      p.max = static_cast<long>(items.size()) - 1;
      p.def = 0;
      p.isSwitch = false;
      p.hasAbsolute = false;
      p.hasAuto = false;
      p.hasOnePush = false;
    }
    // Where a query fails, as it does for a missing attribute, the value from the earlier layers
    // stays.
    int v = 0;
    if (e->QueryIntAttribute("min", &v) == tinyxml2::XML_SUCCESS)
      p.min = v;
    if (e->QueryIntAttribute("max", &v) == tinyxml2::XML_SUCCESS)
      p.max = v;
    if (e->QueryIntAttribute("default", &v) == tinyxml2::XML_SUCCESS)
      p.def = v;
    if (!boolean(e, "auto", p.hasAuto) || !boolean(e, "onepush", p.hasOnePush) ||
        !boolean(e, "autodefault", p.autoDefault)) {
      return false;
    }
    // Has to come after all overrides, because they can conflict with inherited values: brightness
    // with max="50" alone fails, as its default is still 128.
    if (p.min > p.max || p.def < p.min || p.def > p.max) {
      return fail(e, "the property needs min <= default <= max");
    }
    // An element for a key that the camera already has replaces that entry in place, so the order
    // of the properties stays. The replacement starts from the standard values, not from the
    // earlier entry.
    for (auto& q : d.properties) {
      if (q.key == p.key) {
        q = p;
        return true;
      }
    }
    d.properties.push_back(p);
    return true;
  }

  // Attributes are read before child elements, so a "property" element can replace an entry that
  // the "properties" attribute created.
  bool camera(const tinyxml2::XMLElement* e, DeviceDef& d) {
    const char* name = e->Attribute("name");
    if (name == nullptr || *name == '\0')
      return fail(e, "a camera needs a \"name\"");
    d.name = toWide(name);
    d.uniqueName = toWide(e->Attribute("unique") ? e->Attribute("unique") : name);
    // Names fall back in a chain: the unique name defaults to the name, and the display name to
    // the unique name.
    d.displayName =
        toWide(e->Attribute("display") ? e->Attribute("display") : toUtf8(d.uniqueName));
    if (const char* serial = e->Attribute("serial")) {
      char* end = nullptr;
      // strtoull reports overflow through errno and does not clear it on success, so an old value
      // would look like a failure.
      errno = 0;
      // Base 16, so the digits "10000001" mean 268435457 in decimal.
      unsigned long long v = std::strtoull(serial, &end, 16);
      if (*serial == '\0' || end == nullptr || *end != '\0' || errno != 0) {
        return fail(e, "serial must be a hexadecimal number");
      }
      d.hasSerial = true;
      d.serial = v;
    }
    if (!rates(e, e->Attribute("fps"), d.fps))
      return false;
    if (!boolean(e, "trigger", d.trigger) || !boolean(e, "flipH", d.flipH) ||
        !boolean(e, "flipV", d.flipV) || !boolean(e, "transport", d.transport) ||
        !boolean(e, "bayer", d.bayerData)) {
      return false;
    }
    if (const char* pattern = e->Attribute("pattern")) {
      const std::string p = pattern;
      if (p == "BG")
        d.pattern = eBG;
      else if (p == "GB")
        d.pattern = eGB;
      else if (p == "GR")
        d.pattern = eGR;
      else if (p == "RG")
        d.pattern = eRG;
      else
        return fail(e, "pattern must be BG, GB, GR or RG");
    }
    if (e->Attribute("motion") &&
        (e->QueryIntAttribute("motion", &d.motion) != tinyxml2::XML_SUCCESS || d.motion < 0 ||
         d.motion % 2 != 0 || d.motion > 64)) {
      return fail(e, "motion must be an even number of pixels from 0 to 64");
    }
    for (const auto& key : words(e->Attribute("properties"))) {
      const Standard* s = standardOf(key);
      if (s == nullptr)
        return fail(e, "unknown property \"" + key + "\"");
      d.properties.push_back(fromStandard(*s));
    }
    // Children of different kinds may come in any order. An unknown tag is an error, so a misspelt
    // element is not silently dropped.
    for (const auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const std::string tag = c->Name();
      if (tag == "format") {
        FormatDef f;
        if (!format(c, f))
          return false;
        d.formats.push_back(f);
      } else if (tag == "norm") {
        NormDef n;
        const char* nn = c->Attribute("name");
        if (nn == nullptr || *nn == '\0')
          return fail(c, "a norm needs a \"name\"");
        n.name = nn;
        std::vector<double> r;
        if (!rates(c, c->Attribute("fps"), r))
          return false;
        // The rate is optional; without it n.fps keeps NormDef's default.
        if (r.size() > 1)
          return fail(c, "a norm has one frame rate");
        if (!r.empty())
          n.fps = r.front();
        d.norms.push_back(n);
      } else if (tag == "channel") {
        const char* cn = c->Attribute("name");
        if (cn == nullptr || *cn == '\0')
          return fail(c, "a channel needs a \"name\"");
        d.channels.push_back(cn);
      } else if (tag == "property") {
        if (!property(c, d))
          return false;
      } else {
        return fail(c, "unexpected element \"" + tag + "\"");
      }
    }
    if (d.formats.empty())
      return fail(e, "a camera needs at least one format");
    // Each format must have a source of frame rates. Without camera rates or norms, a single
    // format lacking its own "fps" is enough to refuse the camera.
    if (d.fps.empty() && d.norms.empty()) {
      for (const auto& f : d.formats) {
        if (f.fps.empty())
          return fail(e, "a camera needs frame rates (fps) or norms");
      }
    }
    // The sensor: the largest size at binning 1 (or the largest binned size times binning).
    for (const auto& f : d.formats) {
      // A format has either an ROI or a size list, so one of the two supplies s; an ROI format has
      // an empty list and skips the loop.
      SIZE s = f.roi ? f.maxSize : SIZE{0, 0};
      for (const auto& z : f.sizes) {
        if (z.cx * z.cy > s.cx * s.cy)
          s = z;
      }
      // Scales a binned size back to sensor pixels: 1024x768 at binning 2 becomes 2048x1536. Sizes
      // are compared by area, and on a tie the earlier one stays.
      s.cx *= f.binning;
      s.cy *= f.binning;
      if (s.cx * s.cy > d.sensor.cx * d.sensor.cy)
        d.sensor = s;
    }
    return true;
  }
};

}  // namespace

// Each way out after a successful open closes the descriptor. The string is cleared once the
// checks on the file have passed, so a failure during reading can leave part of the file in xml;
// use it only when the result is true.
bool readDescriptionFile(const char* path, std::string& xml, Error& error) {
  const std::string where = std::string("the camera description \"") + path + "\"";
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be checked. O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = Error(eFILE_ERROR, "cannot read " + where + ": " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  // Asks the open descriptor and not the path, so the answer is about the very file that is read
  // below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = Error(eFILE_ERROR, "cannot read " + where + ": not a regular file");
    return false;
  }
  // Refuses a large file before any of it is read. The shift by 20 turns bytes into MiB for the
  // message.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxDescriptionBytes) {
    ::close(fd);
    error = Error(eFILE_ERROR,
                  where + " is larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB");
    return false;
  }
  xml.clear();
  char buffer[65536];
  // read() may return less than asked for, so the loop runs until it returns 0 at the end of the
  // file. A call interrupted by a signal is repeated.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Saved first because close() may change errno.
      const int code = errno;
      ::close(fd);
      error = Error(eFILE_ERROR, "cannot read " + where + ": " + std::strerror(code));
      return false;
    }
    if (n == 0)
      break;
    xml.append(buffer, static_cast<std::size_t>(n));
    if (xml.size() > kMaxDescriptionBytes) {  // it grew while being read
      ::close(fd);
      error = Error(eFILE_ERROR, where + " is larger than " +
                                     std::to_string(kMaxDescriptionBytes >> 20) + " MiB");
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Collects into a local list, so on failure devices keeps its old contents and error is set. A
// root without cameras is valid and gives an empty list.
bool parseDescription(const std::string& xml, std::vector<DeviceDef>& devices, Error& error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
    error = Error(eXML_ERROR, std::string("camera description: ") + doc.ErrorStr());
    return false;
  }
  Parser p;
  const auto* root = doc.RootElement();
  // The null test comes first because a text can parse and still have no root element, for example
  // when it holds nothing but a comment.
  if (root == nullptr || std::string(root->Name()) != "cameras") {
    p.fail(root, "the root element must be \"cameras\"");
    error = p.error;
    return false;
  }
  std::vector<DeviceDef> out;
  // The test hooks in sim.h find a device by its display name, so a name may occur once.
  std::set<std::wstring> displayNames;
  for (const auto* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::string(c->Name()) != "camera") {
      p.fail(c, std::string("unexpected element \"") + c->Name() + "\"");
      error = p.error;
      return false;
    }
    DeviceDef d;
    if (!p.camera(c, d)) {
      error = p.error;
      return false;
    }
    // insert() reports false in second when the name is already in the set. This includes names
    // that came from the fallback to the unique name or the name.
    if (!displayNames.insert(d.displayName).second) {
      p.fail(c, "two cameras with the display name \"" + toUtf8(d.displayName) + "\"");
      error = p.error;
      return false;
    }
    out.push_back(std::move(d));
  }
  devices = std::move(out);
  return true;
}

}  // namespace Orbelin::Sim
