#pragma once
// Objects that hang on a capture document and follow its life: they are told about
// pause, resume, frames, snaps and the one-second tick, add their filters at the front
// of the document's device chain, keep their settings in the document's device state
// ("Extensions" element) and hand the device manager a text to remember for the run.
//
// Threads: every operation is called on the user-interface thread.
#include <string>
#include <vector>

#include "orbelin/filter.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zorvi::server {

/// The owning filter list a document's device chain is built from (list order is the
/// order in which frames pass).
using FilterChain = std::vector<Orbelin::tFrameFilterPtr>;

class IDocExtension {
 public:
  virtual ~IDocExtension() = default;

  /// Key of the extension's data in the device manager and in the device state.
  virtual std::string getName() const = 0;
  /// Reads the extension's own child of the "Extensions" element (missing: no change).
  virtual void loadState(const tinyxml2::XMLElement& extensions) = 0;
  /// Adds the extension's own child to the "Extensions" element (or nothing).
  virtual void saveState(tinyxml2::XMLElement& extensions) const = 0;

  virtual void onPause() {}
  virtual void onResume() {}
  virtual void onFrame() {}
  virtual void onSnap() {}
  virtual void onTick() {}

  /// Appends the extension's filters; called first when the device chain is built.
  virtual void addDeviceFilters(FilterChain& filters) = 0;
  /// The text the device manager keeps for the run; false when there is none.
  virtual bool getFilterData(std::string& data) const = 0;
  virtual void restoreFilterData(const std::string& data) = 0;
};

}  // namespace zorvi::server
