/*
 * Controls how Bayer pictures are converted to colour and keeps the settings for it: start pattern
 * and mode in the transform, the two force flags in the object. Setters write the transform first
 * and then copy its value to the live filter, if there is one; addDeviceFilters decides by colour
 * format whether that filter exists. Settings arrive from the device state XML, the filter data
 * text or the profile. Values from the XML are remembered and applied again over the other two
 * until readProfile has run. The menu functions at the end work through the public getters and
 * setters.
 */
#include "server/frames/debayer_control.h"

#include <tinyxml2.h>

#include <sstream>

#include "server/frames/library_filters.h"
#include "server/frames/transforms.h"

namespace zorvi::server {

// Reading and writing the profile both use this key, so a change here loses stored settings. "Cam"
// with "Model 1234" gives "Cam (1234)"; without a unique name, cameras of the same name share one
// entry.
std::wstring deBayerProfileKey(const std::wstring& name, const std::wstring& uniqueName) {
  if (uniqueName.empty())
    return name;
  const auto blank = uniqueName.rfind(L' ');
  const std::wstring last = blank == std::wstring::npos ? uniqueName : uniqueName.substr(blank + 1);
  return name + L" (" + last + L")";
}

// Swaps 0 with 1 and 2 with 3 between the library's numbering and the index used by the menu and
// the stored texts. Other values give 0.
int startPatternIndexFromLibrary(int libraryValue) {
  switch (libraryValue) {
    case 0:
      return 1;
    case 1:
      return 0;
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return 0;
  }
}

int libraryStartPatternFromIndex(int index) {
  // The mapping is its own inverse.
  return startPatternIndexFromLibrary(index);
}

CDeBayer::CDeBayer(IDeBayerDocument& document,
                   Orbelin::smart_ptr<Orbelin::DeBayerTransform> transform)
    : document_(document), transform_(std::move(transform)) {
  // The other methods use transform_ without a null check and rely on this.
  if (!transform_)
    transform_ = Orbelin::smart_ptr<Orbelin::DeBayerTransform>(new Orbelin::DeBayerTransform);
}

// ---- Values ---------------------------------------------------------------------------

bool CDeBayer::isBayerFormat() const {
  return document_.currentColorSubtype() == Orbelin::MEDIASUBTYPE_BY8;
}

bool CDeBayer::isGrayFormat() const {
  const Orbelin::GUID s = document_.currentColorSubtype();
  return s == Orbelin::MEDIASUBTYPE_Y800 || s == Orbelin::MEDIASUBTYPE_RGB8;
}

bool CDeBayer::isDeBayerActive() const {
  // A grey format counts as active by the flag alone, whatever the transform reports.
  return transform_->isActive() || (isGrayFormat() && forceEnable_);
}

int CDeBayer::getStartPatternIndex() const {
  return startPatternIndexFromLibrary(transform_->getStartPattern());
}

// Takes the parameter lock itself and sets both values under it. Without a filter the values just
// stay in the transform until addDeviceFilters creates one and calls this.
void CDeBayer::pushParametersLocked() {
  if (!filter_)
    return;
  filter_->lockParameters();
  setFilterParameter(*filter_, "Start Pattern", static_cast<long>(transform_->getStartPattern()));
  setFilterParameter(*filter_, "Mode", static_cast<long>(transform_->getMode()));
  filter_->unlockParameters();
}

void CDeBayer::setStartPatternIndex(int index) {
  transform_->setStartPattern(
      static_cast<Orbelin::tStartPattern>(libraryStartPatternFromIndex(index)));
  if (filter_) {
    filter_->lockParameters();
    // The value is read back from the transform, so the filter gets the library's numbering and
    // not the index.
    setFilterParameter(*filter_, "Start Pattern", static_cast<long>(transform_->getStartPattern()));
    filter_->unlockParameters();
  }
}

int CDeBayer::getMode() const {
  return transform_->getMode();
}

void CDeBayer::setMode(int mode) {
  transform_->setMode(static_cast<Orbelin::tDeBayerMode>(mode));
  if (filter_) {
    filter_->lockParameters();
    setFilterParameter(*filter_, "Mode", static_cast<long>(transform_->getMode()));
    filter_->unlockParameters();
  }
}

// Unlike pattern and mode, which a live filter takes directly, the flags affect which filters
// addDeviceFilters adds, so the document is told of the change.
void CDeBayer::setForceEnable(bool on) {
  forceEnable_ = on;
  document_.applyFilterChange();
}

void CDeBayer::setForceDisable(bool on) {
  forceDisable_ = on;
  document_.applyFilterChange();
}

// Sets the flags directly instead of through their setters, so the document is not notified. A
// missing value leaves the current setting alone.
void CDeBayer::applyWithoutRebuild(const Values& v) {
  if (v.pattern)
    setStartPatternIndex(*v.pattern);
  if (v.mode)
    setMode(*v.mode);
  if (v.forceEnable)
    forceEnable_ = *v.forceEnable;
  if (v.forceDisable)
    forceDisable_ = *v.forceDisable;
}

void CDeBayer::applyRestored() {
  if (restored_)
    applyWithoutRebuild(*restored_);
}

// ---- Chain -----------------------------------------------------------------------------

void CDeBayer::addDeviceFilters(FilterChain& filters) {
  if (isBayerFormat()) {
    // This format doesn't use the filter made here, so an old one is released and the setters then
    // reach only the transform.
    filter_.reset();
    if (forceDisable_)
      filters.emplace_back(relabelBY8ToY800());  // the library then does not de-Bayer
    return;
  }
  if (isGrayFormat() && forceEnable_) {
    filter_ = createLibraryFilter("DeBayer");
    // If creation fails, the chain goes on without the filter and filter_ stays null. Otherwise
    // the current settings are pushed before the filter joins the chain.
    if (filter_) {
      pushParametersLocked();
      filters.push_back(filter_);
    }
    return;
  }
  // Reached for other formats and for grey without the force flag. Dropping the filter keeps later
  // setters from writing to one that is no longer in the chain.
  filter_.reset();
}

// ---- Device state element ------------------------------------------------------------

namespace {

// Gives null for a missing element, an empty one, or one whose first child is not text; readValue
// turns that null into "no value".
const char* childText(const tinyxml2::XMLElement& parent, const char* name) {
  const tinyxml2::XMLElement* e = parent.FirstChildElement(name);
  if (e == nullptr || e->FirstChild() == nullptr || e->FirstChild()->ToText() == nullptr)
    return nullptr;
  return e->FirstChild()->Value();
}

template <class T>
std::optional<T> readValue(const char* text) {
  if (text == nullptr)
    return std::nullopt;
  std::istringstream in(text);
  T v{};
  // For bool the stream accepts only numbers 0 and 1, so the word "true" counts as no value. Text
  // after a valid number is ignored.
  if (!(in >> v))
    return std::nullopt;
  return v;
}

void addChild(tinyxml2::XMLElement& parent, const char* name, int value) {
  tinyxml2::XMLElement* e = parent.GetDocument()->NewElement(name);
  e->SetText(std::to_string(value).c_str());
  parent.InsertEndChild(e);
}

}  // namespace

void CDeBayer::loadState(const tinyxml2::XMLElement& extensions) {
  const tinyxml2::XMLElement* e = extensions.FirstChildElement("DeBayer");
  if (e == nullptr)
    return;
  Values v;
  v.pattern = readValue<int>(childText(*e, "pattern"));
  v.mode = readValue<int>(childText(*e, "algorithm"));
  v.forceEnable = readValue<bool>(childText(*e, "force-enable"));
  v.forceDisable = readValue<bool>(childText(*e, "force-disable"));
  applyWithoutRebuild(v);
  // Kept so that restoreFilterData and readProfile, which may run later, can't replace these
  // values for good.
  restored_ = v;
}

void CDeBayer::saveState(tinyxml2::XMLElement& extensions) const {
  // With nothing active or forced no element is written, and loadState then leaves the settings
  // unchanged.
  if (!transform_->isActive() && !forceEnable_ && !forceDisable_)
    return;
  tinyxml2::XMLElement* e = extensions.GetDocument()->NewElement("DeBayer");
  extensions.InsertEndChild(e);
  addChild(*e, "pattern", getStartPatternIndex());
  addChild(*e, "algorithm", getMode());
  addChild(*e, "force-enable", forceEnable_ ? 1 : 0);
  addChild(*e, "force-disable", forceDisable_ ? 1 : 0);
}

// ---- Filter data text ------------------------------------------------------------------

bool CDeBayer::getFilterData(std::string& data) const {
  std::ostringstream out;
  // The order is pattern, mode, force-enable, force-disable, as restoreFilterData reads it; "1 2 0
  // 1 " means index 1, mode 2, force-disable on. The profile text puts the flags first, so the two
  // can't be exchanged.
  out << getStartPatternIndex() << ' ' << getMode() << ' ' << (forceEnable_ ? 1 : 0) << ' '
      << (forceDisable_ ? 1 : 0) << ' ';
  data = out.str();
  return true;
}

void CDeBayer::restoreFilterData(const std::string& data) {
  std::istringstream in(data);
  int pattern = 0, mode = 0;
  bool fe = false, fd = false;
  // Reading stops at the first value that fails; those before it are already applied and the rest
  // keep their settings.
  if (in >> pattern) {
    setStartPatternIndex(pattern);
    if (in >> mode) {
      setMode(mode);
      if (in >> fe) {
        forceEnable_ = fe;
        if (in >> fd)
          forceDisable_ = fd;
      }
    }
  }
  // State from the XML wins over this text. restored_ is not cleared here because readProfile
  // still needs it.
  applyRestored();
}

// ---- Profile ---------------------------------------------------------------------------

void CDeBayer::readProfile(const IProfileStore& profile, const std::wstring& name,
                           const std::wstring& uniqueName) {
  // A camera without an entry goes through the same parsing with the default text.
  const std::wstring text =
      profile.findString(kDeBayerProfileSection, deBayerProfileKey(name, uniqueName))
          .value_or(kDeBayerProfileDefault);
  std::wistringstream in(text);
  bool fd = false, fe = false;
  int pattern = 0, mode = 0;
  if (in >> fd) {
    forceDisable_ = fd;
    if (in >> fe) {
      forceEnable_ = fe;
      if (in >> pattern) {
        setStartPatternIndex(pattern);
        if (in >> mode)
          setMode(mode);
      }
    }
  }
  applyRestored();
  // From here on the remembered XML values no longer override anything, so a later
  // restoreFilterData takes full effect.
  restored_.reset();
}

void CDeBayer::writeProfile(IProfileStore& profile, const std::wstring& name,
                            const std::wstring& uniqueName) const {
  // Same order as in readProfile: force-disable, force-enable, pattern, mode. Flags are written as
  // 0 or 1 because the bool extraction there accepts nothing else.
  const std::wstring value =
      std::to_wstring(forceDisable_ ? 1 : 0) + L" " + std::to_wstring(forceEnable_ ? 1 : 0) + L" " +
      std::to_wstring(getStartPatternIndex()) + L" " + std::to_wstring(getMode());
  profile.writeString(kDeBayerProfileSection, deBayerProfileKey(name, uniqueName), value);
}

// ---- Menu commands ---------------------------------------------------------------------

bool isDeBayerCommand(int id) {
  return (id >= ID_DEBAYER_PATTERN_0 && id <= ID_DEBAYER_PATTERN_3) || id == ID_DEBAYER_NEAREST ||
         id == ID_DEBAYER_BILINEAR || id == ID_DEBAYER_EDGE_SENSING || id == ID_DEBAYER_TOGGLE;
}

namespace {

int modeOfCommand(int id) {
  switch (id) {
    case ID_DEBAYER_NEAREST:
      return Orbelin::eNearestColor;
    case ID_DEBAYER_BILINEAR:
      return Orbelin::eBilinear;
    case ID_DEBAYER_EDGE_SENSING:
      return Orbelin::eEdgeSensing;
    default:
      // Marks an id that is no mode command; callers test for >= 0 and go on to the toggle.
      return -1;
  }
}

}  // namespace

DeBayerCommandState deBayerCommandState(const CDeBayer& deBayer, int id) {
  DeBayerCommandState s;
  if (id >= ID_DEBAYER_PATTERN_0 && id <= ID_DEBAYER_PATTERN_3) {
    s.enabled = deBayer.isDeBayerActive();
    // The offset from the first pattern id is the pattern index, so the four ids have to stay
    // consecutive and in index order.
    s.checked = s.enabled && deBayer.getStartPatternIndex() == id - ID_DEBAYER_PATTERN_0;
  } else if (const int mode = modeOfCommand(id); mode >= 0) {
    s.enabled = deBayer.isDeBayerActive();
    s.checked = s.enabled && deBayer.getMode() == mode;
  } else if (id == ID_DEBAYER_TOGGLE) {
    // The toggle shows opposite flags: a Bayer format is on unless forced off, a grey one is off
    // unless forced on. For other formats the state keeps its defaults.
    if (deBayer.isBayerFormat()) {
      s.enabled = true;
      s.checked = !deBayer.getForceDisable();
    } else if (deBayer.isGrayFormat()) {
      s.enabled = true;
      s.checked = deBayer.getForceEnable();
    }
  }
  return s;
}

bool runDeBayerCommand(CDeBayer& deBayer, int id) {
  // The state check also guards the last branch below: a toggle that is enabled without a Bayer
  // format can only mean a grey one.
  if (!isDeBayerCommand(id) || !deBayerCommandState(deBayer, id).enabled)
    return false;
  if (id >= ID_DEBAYER_PATTERN_0 && id <= ID_DEBAYER_PATTERN_3) {
    deBayer.setStartPatternIndex(id - ID_DEBAYER_PATTERN_0);
  } else if (const int mode = modeOfCommand(id); mode >= 0) {
    deBayer.setMode(mode);
  } else if (deBayer.isBayerFormat()) {
    deBayer.setForceDisable(!deBayer.getForceDisable());
  } else {
    deBayer.setForceEnable(!deBayer.getForceEnable());
  }
  return true;
}

}  // namespace zorvi::server
