/*
 * Builds the ordered filter list that frames pass on the device side, and picks the filter of the
 * display side. The sink format is decided before the device chain, because the filter made from
 * that choice enters buildDeviceChain as its last element; installDeviceChain then hands the
 * finished list to the grabber. The display side shares nothing with these steps and depends only
 * on the open device's serial number and the fix-file folders.
 */
#include "server/frames/filter_chain.h"

#include "server/frames/library_filters.h"

namespace zorvi::server {

DeviceChain buildDeviceChain(const DeviceChainSettings& s) {
  DeviceChain chain;
  for (IDocExtension* e : s.extensions) {
    if (e != nullptr)
      e->addDeviceFilters(chain.filters);
  }
  // The rectangle has to be set before hasAreaIn can judge it, so the two tests must stay in this
  // order. With an unknown format width (0) only setRect decides. A refused region leaves the full
  // frame and usesROITransform false.
  if (!s.cameraDoesROI && s.roi && s.roiTransform != nullptr) {
    // A region without area, or wholly outside the frame, would leave no frame at all.
    if (s.roiTransform->setRect(*s.roi) &&
        (s.formatWidth <= 0 || s.roiTransform->hasAreaIn(s.formatWidth, s.formatHeight))) {
      chain.filters.emplace_back(s.roiTransform);
      chain.usesROITransform = true;
    }
  }
  if (const int level = denoiseLevelFor(s.denoise); level > 0) {
    chain.denoiseFilter = createLibraryFilter("DeNoise");
    if (chain.denoiseFilter) {
      setFilterParameter(*chain.denoiseFilter, "DeNoise Level", static_cast<long>(level));
      chain.filters.push_back(chain.denoiseFilter);
    }
  }
  // A flip the device already does must not be repeated here, or the two would cancel out. With
  // flipH and deviceFlipsH set, no vertical flip and rotation 0, no filter is made at all.
  const bool softH = s.flipH && !s.deviceFlipsH;
  const bool softV = s.flipV && !s.deviceFlipsV;
  if (softH || softV || s.rotation != 0) {
    chain.rotateFlipFilter = createLibraryFilter("Rotate Flip");
    if (chain.rotateFlipFilter) {
      setFilterParameter(*chain.rotateFlipFilter, "Rotation Angle", static_cast<long>(s.rotation));
      setFilterParameter(*chain.rotateFlipFilter, "Flip H", softH);
      setFilterParameter(*chain.rotateFlipFilter, "Flip V", softV);
      chain.filters.push_back(chain.rotateFlipFilter);
    }
  }
  if (s.fixFormat != nullptr)
    chain.filters.emplace_back(s.fixFormat);
  return chain;
}

bool installDeviceChain(Orbelin::Grabber& grabber, const DeviceChain& chain) {
  Orbelin::tFrameFilterList list;
  list.reserve(chain.filters.size());
  for (const auto& f : chain.filters)
    list.push_back(f.get());
  return grabber.setDeviceFrameFilters(list);  // an empty list clears the chain
}

SinkFormatChoice chooseSinkFormat(const Orbelin::GUID& videoSubtype, bool forceEnable,
                                  bool forceDisable, int screenBitsPerPixel) {
  using namespace Orbelin;
  const bool grey = videoSubtype == MEDIASUBTYPE_Y800 || videoSubtype == MEDIASUBTYPE_RGB8;
  SinkFormatChoice c;
  // The first rule that applies; a force-enabled grey stream is de-Bayered into colour.
  if (!(grey && forceEnable)) {
    // A BY8 stream with force-disable counts as grey, since the de-Bayer extension relabels it
    // Y800. YGB0 and YGB1 end here even with force-enable, which exempts Y800 and RGB8 only.
    const bool greyRaw = videoSubtype == MEDIASUBTYPE_Y800 || videoSubtype == MEDIASUBTYPE_YGB0 ||
                         videoSubtype == MEDIASUBTYPE_YGB1 ||
                         (videoSubtype == MEDIASUBTYPE_BY8 && forceDisable);
    if (greyRaw) {
      c.colorformat = eY800;
      return c;
    }
    if (videoSubtype == MEDIASUBTYPE_RGB8 || videoSubtype == MEDIASUBTYPE_RGB24) {
      c.colorformat = videoSubtype == MEDIASUBTYPE_RGB8 ? eRGB8 : eRGB24;
      return c;
    }
  }
  // BY8 without force-disable lands here, as does force-enabled grey: a 24-bit screen gives RGB24,
  // a 16-bit or 32-bit one RGB32.
  c.colorformat = screenBitsPerPixel == 24 ? eRGB24 : eRGB32;
  c.needsFixFormat = true;
  return c;
}

tFixFormatFilterPtr makeFixFormatFilter(const SinkFormatChoice& choice) {
  if (!choice.needsFixFormat)
    return {};
  return tFixFormatFilterPtr::attach(new CFixFormatFilter(choice.colorformat));
}

tDeviceFixFilterPtr installDisplayChain(Orbelin::Grabber& grabber,
                                        const std::vector<std::string>& fixFileFolders) {
  std::uint64_t serial = 0;
  const Orbelin::VideoCaptureDeviceItem device = grabber.getDev();
  const bool hasSerial = device.getSerialNumber(serial);
  // The serial stays 0 when the device reports none, so hasSerial must go along to keep 0 from
  // being taken as a real number.
  DeviceFixFilePtr file = openDeviceFixFile(hasSerial, serial, fixFileFolders);
  if (!file) {
    grabber.setDisplayFrameFilters(dummyUpdateFilter());
    return {};
  }
  auto filter = tDeviceFixFilterPtr::attach(new DeviceFixFilter(file));
  grabber.setDisplayFrameFilters(filter.get());
  return filter;
}

}  // namespace zorvi::server
