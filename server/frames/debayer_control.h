#pragma once
// The document's de-Bayer control. The grabber's DeBayerTransform de-Bayers BY8 streams
// with a start pattern and a mode; CDeBayer adds two switches and remembers all four
// values per device:
//  - force-disable: a BY8 stream is relabelled Y800 and shown as the grey raw data;
//  - force-enable: a grey stream (Y800, RGB8) that carries Bayer data gets the library's
//    "DeBayer" filter with the same start pattern and mode.
// Persistent forms: the "DeBayer" element of the device state, the filter data text
// "p m fe fd " kept by the device manager for the run, and the profile section
// "DeBayering" ("fd fe p m", default "0 0 1 2").
//
// Threads: user-interface thread only. Parameters of a held "DeBayer" filter are
// changed under the filter's parameter lock (the library reads them while streaming).
#include <optional>
#include <string>

#include "orbelin/debayer.h"
#include "orbelin/filter.h"
#include "orbelin/smart_ptr.h"
#include "orbelin/types.h"
#include "server/frames/doc_extension.h"
#include "server/framework/profile_store.h"

namespace zorvi::server {

/// What the de-Bayer control asks of its document.
class IDeBayerDocument {
 public:
  /// Media subtype of the current video format's colour format (GUID_NULL without one).
  virtual Orbelin::GUID currentColorSubtype() const = 0;
  /// Rebuilds the device chain with live display stopped and restarted.
  virtual void applyFilterChange() = 0;

 protected:
  virtual ~IDeBayerDocument() = default;
};

/// The profile section of the de-Bayer settings.
inline constexpr const wchar_t* kDeBayerProfileSection = L"DeBayering";
/// The value used when a device has no entry yet.
inline constexpr const wchar_t* kDeBayerProfileDefault = L"0 0 1 2";

/// Profile key of a device: name + " (" + last blank-separated word of the unique name
/// + ")"; the name alone when the unique name is empty.
std::wstring deBayerProfileKey(const std::wstring& name, const std::wstring& uniqueName);

/// Program start-pattern index <-> library tStartPattern (0 <-> 1, 2 <-> 3; anything
/// else -> 0, both ways).
int startPatternIndexFromLibrary(int libraryValue);
int libraryStartPatternFromIndex(int index);

class CDeBayer : public IDocExtension {
 public:
  CDeBayer(IDeBayerDocument& document, Orbelin::smart_ptr<Orbelin::DeBayerTransform> transform);

  // ---- IDocExtension -----------------------------------------------------------------
  std::string getName() const override { return "debayer"; }
  /// Applies the "DeBayer" child (pattern, algorithm, then both flags without a chain
  /// rebuild) and keeps the values as the restored state: the next device open applies
  /// them again after the remembered data and the profile (see readProfile).
  void loadState(const tinyxml2::XMLElement& extensions) override;
  /// Writes "DeBayer" when the library transform is active or a flag is set.
  void saveState(tinyxml2::XMLElement& extensions) const override;
  /// BY8 with force-disable: the relabel transform; grey with force-enable: a new
  /// "DeBayer" library filter (held, parameters set); otherwise nothing.
  void addDeviceFilters(FilterChain& filters) override;
  /// "p m fe fd " (each value followed by one blank); always true.
  bool getFilterData(std::string& data) const override;
  /// Reads "p m fe fd" (blank-separated; stops at the first value that does not parse)
  /// without a chain rebuild, then re-applies a restored state, if any.
  void restoreFilterData(const std::string& data) override;

  // ---- Profile (device manager's open and close, the device page) --------------------
  /// Reads the device's entry (default "0 0 1 2") and applies forceDisable,
  /// forceEnable, pattern, mode, without a chain rebuild (the document builds its chain
  /// once the device is open); then the restored state of loadState wins and is used up.
  void readProfile(const IProfileStore& profile, const std::wstring& name,
                   const std::wstring& uniqueName);
  void writeProfile(IProfileStore& profile, const std::wstring& name,
                    const std::wstring& uniqueName) const;
  /// Forgets a restored state that no device open used (the document calls it at the
  /// end of restoring a device state).
  void endRestore() { restored_.reset(); }

  // ---- Values and switches -------------------------------------------------------------
  bool getForceEnable() const { return forceEnable_; }
  bool getForceDisable() const { return forceDisable_; }
  /// Store the flag, then the document's applyFilterChange.
  void setForceEnable(bool on);
  void setForceDisable(bool on);
  /// The library transform is active, or a grey format is force-enabled.
  bool isDeBayerActive() const;
  bool isBayerFormat() const;
  bool isGrayFormat() const;
  int getStartPatternIndex() const;
  void setStartPatternIndex(int index);
  int getMode() const;
  void setMode(int mode);
  /// The "DeBayer" filter held while force-enable is in use (empty otherwise).
  const Orbelin::tFrameFilterPtr& heldFilter() const { return filter_; }

 private:
  struct Values {
    std::optional<int> pattern;
    std::optional<int> mode;
    std::optional<bool> forceEnable;
    std::optional<bool> forceDisable;
  };
  void applyWithoutRebuild(const Values& v);
  void applyRestored();
  void pushParametersLocked();

  IDeBayerDocument& document_;
  Orbelin::smart_ptr<Orbelin::DeBayerTransform> transform_;
  Orbelin::tFrameFilterPtr filter_;
  bool forceEnable_ = false;
  bool forceDisable_ = false;
  std::optional<Values> restored_;
};

// ---- Menu commands of the view ----------------------------------------------------------

inline constexpr int ID_DEBAYER_PATTERN_0 = 32863;  // ..32866: start pattern index 0..3
inline constexpr int ID_DEBAYER_PATTERN_3 = 32866;
inline constexpr int ID_DEBAYER_NEAREST = 32877;       // mode 0
inline constexpr int ID_DEBAYER_BILINEAR = 32869;      // mode 1
inline constexpr int ID_DEBAYER_EDGE_SENSING = 32868;  // mode 2
inline constexpr int ID_DEBAYER_TOGGLE = 32879;        // force-disable (BY8) / force-enable (grey)

struct DeBayerCommandState {
  bool enabled = false;
  bool checked = false;
};

/// True for the eight command ids above.
bool isDeBayerCommand(int id);
/// Enable and check rule: patterns and modes enabled while isDeBayerActive and checked
/// when current; the toggle enabled for BY8 and grey formats and checked while
/// de-Bayering is on (BY8 without force-disable, grey with force-enable).
DeBayerCommandState deBayerCommandState(const CDeBayer& deBayer, int id);
/// Runs the command when it is enabled; false otherwise (or for another id).
bool runDeBayerCommand(CDeBayer& deBayer, int id);

}  // namespace zorvi::server
