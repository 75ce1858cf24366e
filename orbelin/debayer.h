#pragma once
// De-Bayering. Each grabber owns one DeBayerTransform; it turns every BY8 stream into
// colour wherever the pipeline needs another format (in front of a filter or sink that
// does not take BY8).
#include <atomic>

namespace Orbelin {

/// The colours of the first two pixels of the first line; the second line starts with
/// the other two (BG: B G / G R, GB: G B / R G, GR: G R / B G, RG: R G / G B).
enum tStartPattern {
  eBG = 0,
  eGB = 1,
  eGR = 2,
  eRG = 3,
};

/// Interpolations of increasing quality.
enum tDeBayerMode {
  /// Each missing colour is copied from the nearest pixel of that colour in the 2x2
  /// cell (fastest, blocky edges).
  eNearestColor = 0,
  /// Each missing colour is the mean of the neighbours of that colour.
  eBilinear = 1,
  /// Green is interpolated along the direction with the smaller gradient, red and blue
  /// from the colour differences to green (sharper edges, fewer colour fringes).
  eEdgeSensing = 2,
};

class DeBayerTransform {
 public:
  DeBayerTransform() = default;
  virtual ~DeBayerTransform() = default;

  tStartPattern getStartPattern() const { return pattern_.load(); }
  /// Values outside the enumeration become eBG.
  void setStartPattern(tStartPattern pattern);
  tDeBayerMode getMode() const { return mode_.load(); }
  /// Values outside the enumeration become eNearestColor.
  void setMode(tDeBayerMode mode);
  /// True when the grabber's current stream is BY8 and this transform converts it (the
  /// device format is BY8 and no device filter takes the BY8 frames as they are).
  bool isActive() const { return active_.load(); }

  /// Set by the grabber when the stream's set-up changes.
  void setActive(bool active) { active_.store(active); }

 private:
  std::atomic<tStartPattern> pattern_{eBG};
  std::atomic<tDeBayerMode> mode_{eEdgeSensing};
  std::atomic<bool> active_{false};
};

}  // namespace Orbelin
