/*
 * Opens a device in a grabber, applies remembered or default settings to it, and at closing reads
 * the settings back into remembered_ for the next opening. openDevices_ gates both ends: an
 * identity on it is not opened again, and one missing from it is not closed. lock_ guards that
 * list, the cached device list and the enumerator; it is recursive because methods call one
 * another while holding it. settingsLock_ guards remembered_ alone and is taken after lock_ when
 * both are held.
 */
#include "server/camera/device_manager.h"

#include <algorithm>

#include "orbelin/colorformat.h"
#include "orbelin/grabber.h"
#include "orbelin/orbelin.h"
#include "server/camera/caching_grabber.h"

namespace zorvi::server {
namespace {

// Equality leaves out the display name, so a device is found here even when its display name
// differs.
bool contains(const std::vector<DeviceIdentity>& list, const DeviceIdentity& identity) {
  return std::find(list.begin(), list.end(), identity) != list.end();
}

// Colour formats in order of preference for a device's first format.
const Orbelin::GUID kColourPreference[] = {
    Orbelin::MEDIASUBTYPE_UYVY, Orbelin::MEDIASUBTYPE_YUY2,  Orbelin::MEDIASUBTYPE_RGB32,
    Orbelin::MEDIASUBTYPE_BY8,  Orbelin::MEDIASUBTYPE_RGB24, Orbelin::MEDIASUBTYPE_Y800,
};

// Sizes in order of preference.
const Orbelin::SIZE kSizePreference[] = {
    {744, 480}, {640, 480}, {768, 576},  {320, 240},
    {720, 576}, {720, 480}, {1024, 768}, {1280, 960},
};

// Compared for exact equality in chooseDefaultFrameRate; a format of another size, even a larger
// one, does not trigger the rate limit.
constexpr Orbelin::SIZE kLargeSensor{2048, 1536};
constexpr double kLargeSensorRateLimit = 30.0;

}  // namespace

// Defined here because the header only declares Orbelin::Grabber, and the unique_ptr member needs
// the complete type to destroy it.
CDeviceManager::CDeviceManager() = default;

CDeviceManager::~CDeviceManager() {
  // The registered listener captures this, so it has to be gone before the members are destroyed.
  stopWatchingDeviceChanges();
}

CDeviceManager& CDeviceManager::instance() {
  static CDeviceManager manager;
  return manager;
}

// ---- Opening and closing -------------------------------------------------------------

bool CDeviceManager::openDevice(CCachingGrabber& grabber, const DeviceIdentity& identity,
                                IDeviceDocument* document) {
  // Held until the return, so that the check of the open list and the later push_back act as one
  // step: two threads cannot both find the device free and open it.
  std::lock_guard lock(lock_);
  if (contains(openDevices_, identity)) {
    return false;
  }
  bool opened = false;
  // The display name is tried first, with the plain name as fallback. Without a display name, the
  // unique name is used only if no connected device of another name shares it; otherwise the plain
  // name decides.
  if (!identity.displayName.empty()) {
    opened = grabber.openDevByDisplayName(identity.displayName);
    if (!opened) {
      opened = grabber.openDev(identity.name);
    }
  } else if (!identity.uniqueName.empty() && isUniqueNameUnambiguous(identity)) {
    opened = grabber.openDevByUniqueName(identity.uniqueName);
  } else {
    opened = grabber.openDev(identity.name);
  }
  if (!opened) {
    return false;
  }
  // The list holds the device as it was opened, which may differ in its display name.
  const DeviceIdentity openedIdentity = DeviceIdentity::fromItem(grabber.getDev());
  // closeDevice searches for an identity equal to this entry, so it must be called with the name
  // and unique name of the device as opened.
  openDevices_.push_back(openedIdentity);

  DeviceSettings settings;
  {
    std::lock_guard settingsLock(settingsLock_);
    // On the first opening operator[] inserts an empty entry, which isRemembered reports as not
    // remembered. The copy lets settingsLock_ go before the grabber is called.
    settings = remembered_[identity];
  }
  if (settings.isRemembered()) {
    applySettings(grabber, settings);
  } else {
    applyDefaults(grabber);
  }
  if (document != nullptr) {
    // Runs after defaults too: filter data can be stored without a video format.
    document->restoreFilterData(settings.filterData);
    document->readDeBayerProfile(openedIdentity);
  }
  return true;
}

void CDeviceManager::applyDefaults(CCachingGrabber& grabber) {
  const Orbelin::tVidNrmListPtr norms = grabber.getAvailableVideoNorms();
  // A valid norm already set in the grabber is kept.
  if (!grabber.getVideoNorm().isValid() && norms && !norms->empty()) {
    grabber.setVideoNorm(chooseDefaultVideoNorm(grabber));
  }
  // Fetched after the norm is set, so the choice is made from the list as it stands then.
  const Orbelin::tVidFmtListPtr formats = grabber.getStandardFormatList();
  if (formats && !formats->empty()) {
    grabber.setVideoFormat(chooseDefaultVideoFormat(grabber), false);
  }
  const double rate = chooseDefaultFrameRate(grabber);
  if (rate > 0.0) {
    grabber.setFPS(rate);
  }
}

void CDeviceManager::applySettings(CCachingGrabber& grabber, const DeviceSettings& settings) {
  // Norm and format are matched by their text, since only strings were stored. A text no longer
  // listed falls back to the default choice.
  if (const Orbelin::tVidNrmListPtr norms = grabber.getAvailableVideoNorms()) {
    auto it = std::find_if(norms->begin(), norms->end(), [&](const Orbelin::VideoNormItem& n) {
      return settings.videoNorm == n.c_str();
    });
    if (it != norms->end()) {
      grabber.setVideoNorm(*it);
    } else if (const std::wstring norm = chooseDefaultVideoNorm(grabber); !norm.empty()) {
      grabber.setVideoNorm(norm);
    }
  }
  if (const Orbelin::tVidFmtListPtr formats = grabber.getStandardFormatList()) {
    auto it = std::find_if(
        formats->begin(), formats->end(),
        [&](const Orbelin::VideoFormatItem& f) { return settings.videoFormat == f.c_str(); });
    if (it != formats->end()) {
      const Orbelin::VideoFormatItem format = *it;  // the list may be replaced meanwhile
      grabber.setVideoFormat(format, false);
    } else if (const std::wstring format = chooseDefaultVideoFormat(grabber); !format.empty()) {
      grabber.setVideoFormat(format, false);
    }
  }
  grabber.setInputChannel(settings.inputChannel);
  // Zero is the initial value of the field and stands for no recorded rate.
  if (settings.frameRate == 0.0) {
    const double rate = chooseDefaultFrameRate(grabber);
    if (rate > 0.0) {
      grabber.setFPS(rate);
    }
  } else {
    grabber.setFPS(settings.frameRate);
  }
}

void CDeviceManager::closeDevice(CCachingGrabber& grabber, const DeviceIdentity& identity,
                                 IDeviceDocument* document) {
  if (identity.name.empty()) {
    return;
  }
  {
    std::lock_guard lock(lock_);
    // Erasing under lock_ lets just one of several calls for the same entry go on; later ones find
    // nothing and return. The lock is released before the grabber and the document are called.
    auto it = std::find(openDevices_.begin(), openDevices_.end(), identity);
    if (it == openDevices_.end()) {
      return;
    }
    openDevices_.erase(it);
  }
  // Must come before closeDev, because the settings are read only from an open device.
  rememberSettings(grabber, document, identity);
  if (document != nullptr) {
    document->writeDeBayerProfile(identity);
  }
  if (grabber.isDevOpen()) {
    grabber.closeDev();
  }
}

void CDeviceManager::rememberSettings(CCachingGrabber& grabber, IDeviceDocument* document,
                                      const DeviceIdentity& identity) {
  DeviceSettings settings;
  // When the device is no longer open, the format stays empty and the next opening uses defaults,
  // but the filter data below is still stored.
  if (grabber.isDevOpen()) {
    settings.videoFormat = grabber.getVideoFormat().c_str();
    settings.videoNorm = grabber.getVideoNorm().c_str();
    settings.inputChannel = grabber.getInputChannel().getIndex();
    settings.frameRate = grabber.getFPS();
  }
  if (document != nullptr) {
    settings.filterData = document->collectFilterData();
  }
  // Locked only for the store, after the grabber and document calls. The whole previous entry is
  // replaced.
  std::lock_guard settingsLock(settingsLock_);
  remembered_[identity] = std::move(settings);
}

std::optional<DeviceSettings> CDeviceManager::getRememberedSettings(
    const DeviceIdentity& identity) const {
  std::lock_guard settingsLock(settingsLock_);
  auto it = remembered_.find(identity);
  // An entry alone proves nothing, as openDevice creates empty ones.
  if (it == remembered_.end() || !it->second.isRemembered()) {
    return std::nullopt;
  }
  return it->second;
}

// ---- Device lists ------------------------------------------------------------------------

std::vector<DeviceIdentity> CDeviceManager::enumerate() {
  // Callers hold lock_, which protects this first-use creation.
  if (!enumerator_) {
    enumerator_ = std::make_unique<Orbelin::Grabber>();
  }
  std::vector<DeviceIdentity> devices;
  if (const Orbelin::tVidCapDevListPtr list = enumerator_->getAvailableVideoCaptureDevices()) {
    for (const Orbelin::VideoCaptureDeviceItem& item : *list) {
      devices.push_back(DeviceIdentity::fromItem(item));
    }
  }
  return devices;
}

std::vector<DeviceIdentity> CDeviceManager::availableLocked() {
  // Call with lock_ held. An empty result is cached as well, until refreshDeviceList clears the
  // flag.
  if (!deviceListValid_) {
    deviceList_ = enumerate();
    deviceListValid_ = true;
  }
  return deviceList_;
}

std::vector<DeviceIdentity> CDeviceManager::getAvailableDevices() {
  std::lock_guard lock(lock_);
  return availableLocked();
}

std::vector<DeviceIdentity> CDeviceManager::getFreeDevices() {
  std::lock_guard lock(lock_);
  std::vector<DeviceIdentity> free;
  // getAvailableDevices locks again on the same thread, which the recursive mutex allows.
  for (const DeviceIdentity& device : getAvailableDevices()) {
    if (!contains(openDevices_, device)) {
      free.push_back(device);
    }
  }
  return free;
}

std::vector<DeviceIdentity> CDeviceManager::getOtherOpenDevices(const std::wstring& name) {
  std::lock_guard lock(lock_);
  std::vector<DeviceIdentity> others;
  for (const DeviceIdentity& device : openDevices_) {
    // Compares the name alone, so a second unit with the same name is left out too.
    if (device.name != name) {
      others.push_back(device);
    }
  }
  return others;
}

std::vector<DeviceIdentity> CDeviceManager::getOpenDevices() const {
  std::lock_guard lock(lock_);
  return openDevices_;
}

void CDeviceManager::addOpenDevice(const DeviceIdentity& identity) {
  std::lock_guard lock(lock_);
  // Does not look for an equal entry first; each removeOpenDevice call takes off one.
  openDevices_.push_back(identity);
}

void CDeviceManager::removeOpenDevice(const DeviceIdentity& identity) {
  std::lock_guard lock(lock_);
  auto it = std::find(openDevices_.begin(), openDevices_.end(), identity);
  if (it != openDevices_.end()) {
    openDevices_.erase(it);
  }
}

void CDeviceManager::refreshDeviceList() {
  std::lock_guard lock(lock_);
  // Only the flag changes; the enumeration is left to the next query instead of running inside the
  // notice.
  deviceListValid_ = false;
}

void CDeviceManager::watchDeviceChanges() {
  // A repeated call while watching registers no second listener.
  if (!deviceChangeListener_) {
    deviceChangeListener_ = Orbelin::addDeviceChangeListener([this] { refreshDeviceList(); });
  }
}

void CDeviceManager::stopWatchingDeviceChanges() {
  // Outside the lock: removal waits for a notice in progress, which takes the lock.
  if (deviceChangeListener_) {
    Orbelin::removeDeviceChangeListener(*deviceChangeListener_);
    // The empty optional makes a repeated stop harmless and lets watching start again.
    deviceChangeListener_.reset();
  }
}

bool CDeviceManager::isUniqueNameUnambiguous(const DeviceIdentity& identity) {
  std::lock_guard lock(lock_);
  // Enumerates afresh instead of using the cache. With "X" and "Y" both connected under unique
  // name "7", the identity "X"/"7" is ambiguous; a second "X"/"7" would not make it so.
  for (const DeviceIdentity& device : enumerate()) {
    if (device.uniqueName == identity.uniqueName && device.name != identity.name) {
      return false;
    }
  }
  return true;
}

// ---- Defaults -------------------------------------------------------------------------------

std::wstring CDeviceManager::chooseDefaultVideoNorm(CCachingGrabber& grabber) {
  const Orbelin::tVidNrmListPtr norms = grabber.getAvailableVideoNorms();
  if (!norms || norms->empty()) {
    return {};
  }
  // The order here decides, not the order of the list: PAL_B wins even when NTSC_M is listed
  // first.
  for (const char* preferred : {"PAL_B", "NTSC_M"}) {
    const Orbelin::VideoNormItem wanted(preferred);
    if (std::find(norms->begin(), norms->end(), wanted) != norms->end()) {
      return wanted.toStringW();
    }
  }
  return norms->front().toStringW();
}

std::wstring CDeviceManager::chooseDefaultVideoFormat(CCachingGrabber& grabber) {
  const Orbelin::tVidFmtListPtr formats = grabber.getStandardFormatList();
  if (!formats || formats->empty()) {
    return {};
  }
  const Orbelin::tVidFmtList& list = *formats;
  // Indices sorted by colour preference, then by list order. Formats in other colours drop out
  // once one preferred colour is present.
  std::vector<std::size_t> byColour;
  for (const Orbelin::GUID& colour : kColourPreference) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].getColorformat() == colour) {
        byColour.push_back(i);
      }
    }
  }
  if (byColour.empty()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      byColour.push_back(i);
    }
  }
  std::vector<std::size_t> bySize;
  // Size outranks colour here, and colour decides between equal sizes. From Y800 640x480, UYVY
  // 320x240 and YUY2 640x480, byColour is 1, 2, 0 and bySize starts with 2, so YUY2 640x480 is
  // chosen.
  for (const Orbelin::SIZE& size : kSizePreference) {
    for (std::size_t i : byColour) {
      if (list[i].getSize() == size) {
        bySize.push_back(i);
      }
    }
  }
  // Without a preferred size, the best colour decides alone.
  if (bySize.empty()) {
    bySize = byColour;
  }
  return list[bySize.front()].toStringW();
}

double CDeviceManager::chooseDefaultFrameRate(CCachingGrabber& grabber) {
  const Orbelin::tFPSListPtr rates = grabber.getAvailableFPS();
  if (!rates || rates->empty()) {
    // Callers take 0 as "leave the rate alone".
    return 0.0;
  }
  const double max = *std::max_element(rates->begin(), rates->end());
  const Orbelin::tVidFmtListPtr formats = grabber.getStandardFormatList();
  const bool largeSensor = formats && std::any_of(formats->begin(), formats->end(),
                                                  [](const Orbelin::VideoFormatItem& f) {
                                                    return f.getSize() == kLargeSensor;
                                                  });
  if (!largeSensor) {
    return max;
  }
  // Large sensors: the fastest rate below 30 frames per second.
  double rate = *std::min_element(rates->begin(), rates->end());
  // Starts from the lowest rate and climbs while staying under the limit: 15, 25, 30, 60 gives 25,
  // as 30 itself is excluded; 30, 60 stays at 30.
  for (double r : *rates) {
    if (r < kLargeSensorRateLimit && r > rate) {
      rate = r;
    }
  }
  return rate;
}

}  // namespace zorvi::server
