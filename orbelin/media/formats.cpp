// Containers, codecs and their settings, and the uncompressed subtypes.
#include <algorithm>
#include <sstream>

#include "orbelin/colorformat.h"
#include "orbelin/media/ffmpeg_util.h"
#include "orbelin/media/media.h"

namespace Orbelin {
namespace {

// Tables of the containers, codecs and uncompressed subtypes the library offers, with the lookups
// over them. The factory methods walk a table, ask FFmpeg about a row and build an object only
// when the muxer or encoder it needs is installed. A Codec keeps the values that were set as text
// beside its option list, and validValue checks them against that list before they are stored. The
// settings dialog is one function shared by the codecs, behind a mutex of its own. The canHold
// overloads decide which pairings of container and codec or subtype a sink may be made with.
struct ContainerRow {
  GUID id;
  const wchar_t* name;
  // Muxer name as av_guess_format looks it up, which may differ from the file extension:
  // "matroska" against "mkv".
  const char* format;
  const char* extension;
  // When false, the container counts as available only if the encoder named in fixedCodec is
  // installed too.
  bool customCodecs;
  const char* fixedCodec;
};

// The row order is the order of the list handed out. create() takes the first row with a matching
// id, so ids must stay unique.
const ContainerRow kContainers[] = {
    {MSC_AviContainer, L"AVI", "avi", "avi", true, ""},
    {MSC_MatroskaContainer, L"Matroska", "matroska", "mkv", true, ""},
    {MSC_Mp4Container, L"MP4", "mp4", "mp4", true, ""},
    {MSC_WebMContainer, L"WebM (VP8)", "webm", "webm", false, "libvpx"},
};

// The muxer alone is enough for a container with a free choice of codec. A container with a fixed
// codec would be useless without its encoder, so that is looked up as well.
bool containerAvailable(const ContainerRow& row) {
  if (av_guess_format(row.format, nullptr, nullptr) == nullptr) {
    return false;
  }
  return row.customCodecs || Media::encoderId(row.fixedCodec) != AV_CODEC_ID_NONE;
}

// Both limits are inclusive. The default is turned into text because settings are stored and
// exchanged as text whatever their kind.
CodecOption intOption(const char* name, const wchar_t* label, int minimum, int maximum, int def) {
  CodecOption o;
  o.name = name;
  o.label = label;
  o.kind = CodecOption::eINTEGER;
  o.minimum = minimum;
  o.maximum = maximum;
  o.defaultValue = std::to_string(def);
  return o;
}

// The default is not checked against the choices here, so a new row must name one of its own
// choices.
CodecOption choiceOption(const char* name, const wchar_t* label, std::vector<std::string> choices,
                         const char* def) {
  CodecOption o;
  o.name = name;
  o.label = label;
  o.kind = CodecOption::eCHOICE;
  o.choices = std::move(choices);
  o.defaultValue = def;
  return o;
}

struct CodecRow {
  const wchar_t* name;
  const char* encoder;
  // Encoder::open in the sink handles "qscale", "keyint" and "bitrate" itself and hands other
  // names to FFmpeg as encoder options, so a new option needs a name FFmpeg knows or a branch
  // there.
  std::vector<CodecOption> options;
};

// The encoders that suit capture, in the order the lists show them.
const std::vector<CodecRow>& codecRows() {
  // Built once, on the first call, which C++ makes thread-safe for a local static. Codec objects
  // copy their options from here, so the rows stay unchanged.
  static const std::vector<CodecRow> rows = {
      {L"MJPEG",
       "mjpeg",
       {intOption("qscale", L"Quantiser (2 = best quality, 31 = smallest file)", 2, 31, 3)}},
      {L"FFV1",
       "ffv1",
       {choiceOption("level", L"Bitstream version", {"1", "3"}, "3"),
        intOption("keyint", L"Key frame interval (frames)", 1, 1000, 25)}},
      {L"H.264 (libx264)",
       "libx264",
       {intOption("crf", L"Constant rate factor (0 = lossless, 51 = smallest)", 0, 51, 20),
        choiceOption("preset", L"Preset",
                     {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                      "slower", "veryslow"},
                     "veryfast"),
        intOption("keyint", L"Key frame interval (frames)", 1, 1000, 60)}},
      {L"H.265 (libx265)",
       "libx265",
       {intOption("crf", L"Constant rate factor (0 = best, 51 = smallest)", 0, 51, 24),
        choiceOption("preset", L"Preset",
                     {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow"},
                     "veryfast"),
        intOption("keyint", L"Key frame interval (frames)", 1, 1000, 60)}},
      {L"MPEG-4 Part 2",
       "mpeg4",
       {intOption("bitrate", L"Bit rate (kbit/s)", 100, 200000, 8000),
        intOption("keyint", L"Key frame interval (frames)", 1, 1000, 60)}},
      {L"HuffYUV", "huffyuv", {}},
      {L"Ut Video", "utvideo", {}},
  };
  return rows;
}

}  // namespace

// ---- Containers ----------------------------------------------------------------------

MediaStreamContainer::MediaStreamContainer(GUID id, std::wstring name, std::string format,
                                           std::string extension, bool customCodecs,
                                           std::string fixedCodec)
    : id_(id),
      name_(std::move(name)),
      format_(std::move(format)),
      extension_(std::move(extension)),
      customCodecs_(customCodecs),
      fixedCodec_(std::move(fixedCodec)) {}

std::string MediaStreamContainer::toString() const {
  return toUtf8(name_);
}

std::wstring MediaStreamContainer::getPreferredFileExtensionW() const {
  return toWide(extension_);
}

// The list pointer is set even when no container is available; the list is then empty.
smart_ptr<std::vector<smart_ptr<MediaStreamContainer>>>
MediaStreamContainer::getAvailableMediaStreamContainers() {
  smart_ptr<tMediaStreamContainerList> list(new tMediaStreamContainerList);
  for (const ContainerRow& row : kContainers) {
    if (containerAvailable(row)) {
      list->push_back(tMediaStreamContainerPtr(new MediaStreamContainer(
          row.id, row.name, row.format, row.extension, row.customCodecs, row.fixedCodec)));
    }
  }
  return list;
}

// Two failures are told apart through setLastError: eNOT_AVAILABLE for a known id FFmpeg cannot
// write, eINVALID_PARAM_VAL for an id that is in no row.
smart_ptr<MediaStreamContainer> MediaStreamContainer::create(const GUID& id) {
  for (const ContainerRow& row : kContainers) {
    if (row.id == id) {
      if (!containerAvailable(row)) {
        setLastError(Error(eNOT_AVAILABLE, std::string("the installed FFmpeg cannot write ") +
                                               row.format + " files"));
        return {};
      }
      return tMediaStreamContainerPtr(new MediaStreamContainer(
          row.id, row.name, row.format, row.extension, row.customCodecs, row.fixedCodec));
    }
  }
  setLastError(Error(eINVALID_PARAM_VAL, "no container has the id " + guidToString(id)));
  return {};
}

// FFmpeg is asked about the codec id, not the encoder name, so "libx264" is judged as H.264. The
// query can also answer 0 for no or a negative code for unknown; only a clear 1 counts as yes.
bool MediaStreamContainer::canHold(const Codec& codec) const {
  const AVOutputFormat* f = av_guess_format(format_.c_str(), nullptr, nullptr);
  const AVCodecID id = Media::encoderId(codec.encoderName());
  return f != nullptr && id != AV_CODEC_ID_NONE &&
         avformat_query_codec(f, id, FF_COMPLIANCE_NORMAL) == 1;
}

bool MediaStreamContainer::canHold(const GUID& subtype) const {
  // Subtypes outside the uncompressed list are refused before FFmpeg is asked, because the query
  // below is about raw video in general and would not notice them.
  const bool known = std::any_of(getUncompressedFormats().begin(), getUncompressedFormats().end(),
                                 [&](const UncompressedFormat& u) { return u.subtype == subtype; });
  if (!known) {
    return false;
  }
  const AVOutputFormat* f = av_guess_format(format_.c_str(), nullptr, nullptr);
  if (f == nullptr || avformat_query_codec(f, AV_CODEC_ID_RAWVIDEO, FF_COMPLIANCE_NORMAL) != 1) {
    return false;
  }
  // Raw RGB rows are stored bottom-up as in AVI files; other containers have no such
  // form (Matroska refuses raw RGB).
  const bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32;
  return !rgb || format_ == "avi";
}

// ---- Codecs --------------------------------------------------------------------------

namespace {
// A function-local static exists from its first use, whatever the order in which source files are
// initialised. Callers hold dialogMutex() while they touch it.
Codec::tDialogFunction& dialogFunction() {
  static Codec::tDialogFunction function;
  return function;
}
std::mutex& dialogMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Codec::Codec(std::wstring name, std::string encoder, std::vector<CodecOption> options)
    : name_(std::move(name)), encoder_(std::move(encoder)), options_(std::move(options)) {}

std::string Codec::toString() const {
  return toUtf8(name_);
}

// Each call makes new Codec objects, so settings changed on one list do not show up in another.
tCodecListPtr Codec::getAvailableCodecs() {
  tCodecListPtr list(new tCodecList);
  for (const CodecRow& row : codecRows()) {
    if (Media::encoderId(row.encoder) != AV_CODEC_ID_NONE) {
      list->push_back(tCodecPtr(new Codec(row.name, row.encoder, row.options)));
    }
  }
  return list;
}

// An unknown name and a missing encoder give the same empty result, and neither sets the last
// error.
tCodecPtr Codec::create(const std::wstring& name) {
  for (const CodecRow& row : codecRows()) {
    if (row.name == name && Media::encoderId(row.encoder) != AV_CODEC_ID_NONE) {
      return tCodecPtr(new Codec(row.name, row.encoder, row.options));
    }
  }
  return {};
}

void Codec::setDialogFunction(tDialogFunction function) {
  std::lock_guard lock(dialogMutex());
  dialogFunction() = std::move(function);
}

bool Codec::callDialog(void* parent) {
  // The function is copied under the lock and called after it is released. A dialog can stay open
  // for long, and it may call setDialogFunction itself without a deadlock.
  tDialogFunction function;
  {
    std::lock_guard lock(dialogMutex());
    function = dialogFunction();
  }
  if (!hasDialog() || !function) {
    return false;
  }
  return function(*this, parent);
}

bool Codec::validValue(const CodecOption& option, const std::string& value) const {
  if (option.kind == CodecOption::eCHOICE) {
    return std::find(option.choices.begin(), option.choices.end(), value) != option.choices.end();
  }
  // No integer option needs more than ten characters; the largest limit in the table, 200000, has
  // six.
  if (value.empty() || value.size() > 10) {
    return false;
  }
  // std::stol stops at the first character that is no digit and reports how far it got. For "12x"
  // it returns 12 with used = 2 against a size of 3, so the value is refused.
  std::size_t used = 0;
  long number = 0;
  try {
    number = std::stol(value, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == value.size() && number >= option.minimum && number <= option.maximum;
}

std::string Codec::getOption(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const CodecOption& o : options_) {
    if (o.name == name) {
      // values_ holds only what was set explicitly; a missing entry means the default still
      // applies.
      const auto it = values_.find(name);
      return it != values_.end() ? it->second : o.defaultValue;
    }
  }
  return {};
}

bool Codec::setOption(const std::string& name, const std::string& value) {
  for (const CodecOption& o : options_) {
    if (o.name == name) {
      if (!validValue(o, value)) {
        return false;
      }
      // The lock covers values_ alone. options_ is not changed after construction and can be read
      // without it.
      std::lock_guard lock(mutex_);
      values_[name] = value;
      return true;
    }
  }
  return false;
}

std::map<std::string, std::string> Codec::getSettings() const {
  std::map<std::string, std::string> all;
  // Held over the whole loop, so a sink gets one consistent set of values. getOption() cannot be
  // called in here because it locks the same non-recursive mutex.
  std::lock_guard lock(mutex_);
  for (const CodecOption& o : options_) {
    const auto it = values_.find(o.name);
    all[o.name] = it != values_.end() ? it->second : o.defaultValue;
  }
  return all;
}

std::string Codec::getCodecData() const {
  std::string text;
  for (const CodecOption& o : options_) {
    // getOption() takes the mutex for each value, so this method must not hold it. An untouched
    // libx264 codec gives the lines "crf=20", "preset=veryfast" and "keyint=60".
    text += o.name + "=" + getOption(o.name) + "\n";
  }
  return text;
}

bool Codec::setCodecData(const std::string& data) {
  // Lines are collected here first and stored only once the whole text has passed, so one bad line
  // leaves the old settings in place.
  std::vector<std::pair<std::string, std::string>> parsed;
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    // std::getline removes only the line feed; text with Windows line ends would otherwise carry a
    // carriage return into the value.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    // The first equals sign splits the line: "crf=18" has it at index 3, giving "crf" and "18".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      return false;
    }
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    const auto it = std::find_if(options_.begin(), options_.end(),
                                 [&](const CodecOption& o) { return o.name == name; });
    if (it == options_.end() || !validValue(*it, value)) {
      return false;
    }
    parsed.emplace_back(std::move(name), std::move(value));
  }
  std::lock_guard lock(mutex_);
  // When a name occurs twice the later line wins. Settings the text does not mention keep their
  // values, and empty text succeeds without a change.
  for (auto& [name, value] : parsed) {
    values_[name] = value;
  }
  return true;
}

// ---- Uncompressed subtypes -------------------------------------------------------------

const std::vector<UncompressedFormat>& getUncompressedFormats() {
  // One shared object, so begin() and end() taken from two separate calls, as canHold does, belong
  // to the same vector.
  static const std::vector<UncompressedFormat> formats = {
      {L"Y800", MEDIASUBTYPE_Y800},
      {L"RGB24", MEDIASUBTYPE_RGB24},
      {L"RGB32", MEDIASUBTYPE_RGB32},
      {L"UYVY", MEDIASUBTYPE_UYVY},
  };
  return formats;
}

// The comparison is case-sensitive, and subtype is left untouched when nothing matches.
bool findUncompressedFormat(const std::wstring& name, GUID& subtype) {
  for (const UncompressedFormat& f : getUncompressedFormats()) {
    if (name == f.name) {
      subtype = f.subtype;
      return true;
    }
  }
  return false;
}

}  // namespace Orbelin
