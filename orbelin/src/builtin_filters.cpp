// The library's named filters and the filter loader.
#include <map>
#include <mutex>

#include "orbelin/filter.h"
#include "orbelin/pixels/pixels.h"

namespace Orbelin {

namespace {

// "DeBayer": turns one-byte Bayer data (BY8, or a grey format that carries it) into
// RGB32 (or RGB24).
class DeBayerFilter : public FrameFilterImpl<DeBayerFilter> {
 public:
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"DeBayer", eFC_COLOR); }
  DeBayerFilter() {
    // Binds each parameter to a member by address, so the pixel code reads the current setting
    // straight from the field. The last two arguments are the lowest and highest enum values.
    addParameter(L"Start Pattern", &pattern_, eBG, eRG);
    addParameter(L"Mode", &mode_, eNearestColor, eEdgeSensing);
  }
  void listInputTypes(std::vector<FrameTypeInfo>& types) override {
    types.emplace_back(MEDIASUBTYPE_BY8);
    types.emplace_back(MEDIASUBTYPE_Y800);
    types.emplace_back(MEDIASUBTYPE_RGB8);
  }
  bool listOutputTypes(const FrameTypeInfo& in, std::vector<FrameTypeInfo>& out) override {
    if (!acceptsInputType(in))
      return false;
    // Both outputs keep the input size; only the pixel format changes. RGB32 is listed before
    // RGB24.
    out.push_back(FrameTypeInfo::make(eRGB32, in.width, in.height));
    out.push_back(FrameTypeInfo::make(eRGB24, in.width, in.height));
    return true;
  }
  bool transformFrame(const IFrame& src, IFrame& dest) override {
    if (dest.getPtr() == nullptr || src.getPtr() == nullptr)
      return false;
    auto s = Pixels::viewOf(static_cast<const std::uint8_t*>(src.getPtr()), src.getFrameType());
    auto d = Pixels::viewOf(dest.getPtr(), dest.getFrameType());
    // The settings are stored as long for addParameter, so they are cast back to their enums here.
    return Pixels::debayer(s, d, static_cast<tStartPattern>(pattern_),
                           static_cast<tDeBayerMode>(mode_));
  }

 private:
  long pattern_ = eBG;
  long mode_ = eEdgeSensing;
};

// "DeNoise": temporal average over 2, 4, 8, 16 or 32 frames for the levels 1 to 5.
class DeNoiseFilter : public FrameUpdateFilterImpl<DeNoiseFilter> {
 public:
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"DeNoise", eFC_GENERIC); }
  DeNoiseFilter() { addParameter(L"DeNoise Level", &level_, 0, 5); }
  void listInputTypes(std::vector<FrameTypeInfo>& types) override {
    for (auto cf : {eRGB32, eRGB24, eY800, eRGB8, eUYVY, eYUY2}) {
      types.emplace_back(getSubtypeFromColorformat(cf));
    }
  }
  bool onStreamStart(const FrameTypeInfo&, const FrameTypeInfo&) override {
    // Averaging carries state from frame to frame, so it starts afresh with each stream and no
    // picture from an earlier stream blends in.
    denoiser_.reset();
    return true;
  }
  bool updateFrame(IFrame& frame) override {
    // Level 0 turns the averaging off: the frame passes through unchanged and still counts as a
    // success.
    if (level_ < 1)
      return true;
    denoiser_.process(Pixels::viewOf(frame.getPtr(), frame.getFrameType()),
                      static_cast<int>(level_));
    return true;
  }

 private:
  long level_ = 1;
  Pixels::Denoiser denoiser_;
};

// "Rotate Flip": clockwise rotation by a multiple of 90 degrees, then mirroring.
class RotateFlipFilter : public FrameFilterImpl<RotateFlipFilter> {
 public:
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"Rotate Flip", eFC_GENERIC); }
  RotateFlipFilter() {
    addParameter(L"Rotation Angle", &angle_);
    addParameter(L"Flip H", &flipH_);
    addParameter(L"Flip V", &flipV_);
  }
  void listInputTypes(std::vector<FrameTypeInfo>& types) override {
    for (auto cf : {eRGB32, eRGB24, eY800, eRGB8})
      types.emplace_back(getSubtypeFromColorformat(cf));
  }
  bool listOutputTypes(const FrameTypeInfo& in, std::vector<FrameTypeInfo>& out) override {
    if (!acceptsInputType(in))
      return false;
    std::lock_guard lock(parameterLock());
    // True for 90 and 270 degrees, where width and height change places: a 640x480 input then
    // gives a 480x640 output.
    const bool swap = normalized(angle_) % 180 != 0;
    out.push_back(FrameTypeInfo::make(in.getColorformat(), swap ? in.height : in.width,
                                      swap ? in.width : in.height));
    return true;
  }
  bool onStreamStart(const FrameTypeInfo&, const FrameTypeInfo&) override {
    // The output size depends on the angle, so transformFrame works with this copy; turning from 0
    // to 90 degrees in mid-stream would no longer fit the destination frame. The flips leave the
    // size alone and are read anew for each frame.
    streamAngle_ = normalized(angle_);  // a new angle takes effect at the next stream start
    return true;
  }
  bool transformFrame(const IFrame& src, IFrame& dest) override {
    if (dest.getPtr() == nullptr || src.getPtr() == nullptr)
      return false;
    auto s = Pixels::viewOf(static_cast<const std::uint8_t*>(src.getPtr()), src.getFrameType());
    auto d = Pixels::viewOf(dest.getPtr(), dest.getFrameType());
    return Pixels::rotateFlip(s, d, streamAngle_, flipH_, flipV_);
  }

 private:
  static int normalized(long angle) {
    // C++ keeps the sign in a remainder, so 360 is added before the second modulo: -90 becomes
    // 270.
    long a = ((angle % 360) + 360) % 360;
    // Rounds to the nearest quarter turn, halves upwards: 44 gives 0 and 45 gives 90. The % 4
    // wraps the top end, so 315 gives 4, then 0.
    return static_cast<int>((a + 45) / 90 % 4 * 90);
  }
  long angle_ = 0;
  bool flipH_ = false;
  bool flipV_ = false;
  int streamAngle_ = 0;
};

struct Registration {
  tFilterClass filterClass;
  FilterLoader::tFactory factory;
};

// Maps a pair of name and module to a factory, so two modules can each have a filter of the same
// name. The mutex guards the map.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Registration> filters;
  Registry() {
    filters[{"DeBayer", ""}] = {eFC_COLOR,
                                [] { return static_cast<IFrameFilter*>(new DeBayerFilter); }};
    filters[{"DeNoise", ""}] = {eFC_GENERIC,
                                [] { return static_cast<IFrameFilter*>(new DeNoiseFilter); }};
    filters[{"Rotate Flip", ""}] = {
        eFC_GENERIC, [] { return static_cast<IFrameFilter*>(new RotateFlipFilter); }};
  }
};

// Created on first use, which C++ makes thread-safe, and never deleted, so it stays usable while
// other static objects are destroyed at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

tFrameFilterPtr FilterLoader::createFilter(const std::string& name, const std::string& module) {
  FilterLoader::tFactory factory;
  {
    std::lock_guard l(registry().mutex);
    auto it = registry().filters.find({name, module});
    if (it == registry().filters.end()) {
      setLastError(Error(eITEM_NOT_AVAILABLE, "no frame filter \"" + name + "\""));
      return {};
    }
    // The factory is copied out and called after the lock is released. A factory may therefore use
    // the loader itself without deadlocking on the non-recursive mutex, and the copy outlives a
    // concurrent unregisterFilter.
    factory = it->second.factory;
  }
  IFrameFilter* f = factory();
  if (f == nullptr) {
    setLastError(Error(eFILTER_FAILED, "the frame filter \"" + name + "\" could not be made"));
    return {};
  }
  // Success clears the last error, so a failure from an earlier call does not linger.
  setLastError(Error());
  return tFrameFilterPtr::attach(f);
}

// Returns a new list filled under the lock, so later registrations do not change it. Entries come
// in map order, by name and then module.
tFilterInfoListPtr FilterLoader::getAvailableFrameFilters(tFilterClass filterClass) {
  tFilterInfoListPtr list(new tFilterInfoList);
  std::lock_guard l(registry().mutex);
  for (const auto& [key, reg] : registry().filters) {
    if (filterClass == eFC_ALL || reg.filterClass == filterClass) {
      list->emplace_back(toWide(key.first), reg.filterClass, key.second);
    }
  }
  return list;
}

bool FilterLoader::registerFilter(const std::string& name, tFilterClass filterClass,
                                  tFactory factory, const std::string& module) {
  if (name.empty() || !factory)
    return false;
  std::lock_guard l(registry().mutex);
  // emplace never overwrites: when the name and module are already taken, the first registration
  // stays and the result is false.
  return registry()
      .filters.emplace(std::make_pair(name, module), Registration{filterClass, std::move(factory)})
      .second;
}

bool FilterLoader::unregisterFilter(const std::string& name, const std::string& module) {
  std::lock_guard l(registry().mutex);
  // erase returns the number of entries removed, so an unknown pair gives false. Built-in filters
  // can be removed in the same way.
  return registry().filters.erase({name, module}) > 0;
}

}  // namespace Orbelin
