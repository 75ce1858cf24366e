#pragma once
// Building the capture document's filter chains. The document keeps its settings
// (flips, rotation, noise reduction, region of interest, sink format) and calls these
// functions; they decide which filters go where.
//
//   device chain:  [extensions' filters: de-Bayer] -> [CROITransform] -> ["DeNoise"]
//                  -> ["Rotate Flip"] -> [CFixFormatFilter]
//   display chain: DeviceFixFilter for the device's fix file, else CDummyUpdateFilter
//
// Threads: user-interface thread (the grabber reconnects a live stream itself).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/types.h"
#include "server/frames/doc_extension.h"
#include "server/frames/fix_filter.h"
#include "server/frames/transforms.h"

namespace zorvi::server {

/// What the device chain is built from.
struct DeviceChainSettings {
  /// The document's extensions, asked first (addDeviceFilters), in list order.
  std::vector<IDocExtension*> extensions;
  /// The document's ROI transform and the region of interest in force (the top of its
  /// history); the transform joins only when the camera does not cut the region itself.
  CROITransform* roiTransform = nullptr;
  std::optional<Orbelin::RECT> roi;
  bool cameraDoesROI = false;
  /// Size of the current video format (a region that lies wholly outside it is left out).
  long formatWidth = 0;
  long formatHeight = 0;
  /// Noise-reduction setting: 0 (off), 2, 4, 8, 16 or 32.
  int denoise = 0;
  /// Rotation 0, 90, 180 or 270 and the flip switches; a flip the device does itself
  /// is not done in software.
  int rotation = 0;
  bool flipH = false;
  bool flipV = false;
  bool deviceFlipsH = false;
  bool deviceFlipsV = false;
  /// The sink-format filter (last), when the sink needs one.
  Orbelin::IFrameFilter* fixFormat = nullptr;
};

/// The device chain and the library filters made for it (the document keeps them).
struct DeviceChain {
  FilterChain filters;
  Orbelin::tFrameFilterPtr denoiseFilter;     ///< "DeNoise", when used and available
  Orbelin::tFrameFilterPtr rotateFlipFilter;  ///< "Rotate Flip", when used and available
  bool usesROITransform = false;
};

/// Assembles the device chain. Library filters that cannot be made are left out.
DeviceChain buildDeviceChain(const DeviceChainSettings& settings);
/// Installs it with setDeviceFrameFilters (an empty chain as none).
bool installDeviceChain(Orbelin::Grabber& grabber, const DeviceChain& chain);

/// The sink colour format for the current video format's subtype, and whether a
/// CFixFormatFilter of that format closes the device chain.
struct SinkFormatChoice {
  Orbelin::tColorformatEnum colorformat = Orbelin::eRGB32;
  bool needsFixFormat = false;
};
/// screenBitsPerPixel 24 picks RGB24 for the converted case, anything else RGB32.
SinkFormatChoice chooseSinkFormat(const Orbelin::GUID& videoSubtype, bool forceEnable,
                                  bool forceDisable, int screenBitsPerPixel);
/// A new CFixFormatFilter for the choice, or empty when it needs none.
tFixFormatFilterPtr makeFixFormatFilter(const SinkFormatChoice& choice);

/// Installs the display filter of the grabber's open device: a DeviceFixFilter over its
/// fix file (first found in the folders), else the pass-through. Returns the fix filter
/// for the document to keep (empty when the pass-through was installed).
tDeviceFixFilterPtr installDisplayChain(Orbelin::Grabber& grabber,
                                        const std::vector<std::string>& fixFileFolders);

}  // namespace zorvi::server
