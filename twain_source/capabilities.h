#pragma once
// The data source's capability table and its negotiation (DAT_CAPABILITY), and
// the FIX32 conversions. Values that a host sets live in the table's storage for
// the life of the process: closing the session releases the constraints and the
// table's structure, opening again rebuilds the structure over the same values.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "twain/twain_defs.h"

namespace zorvi::twain {

enum HostKind : int { HostOrdinary = 1, HostAdobe = 2 };

/// TW_FIX32 from a float: value x 65536 + 0.5 truncated to 32 bits; upper half
/// Whole, lower half Frac.
TW_FIX32 floatToFix32(float value);
float fix32ToFloat(TW_FIX32 value);
TW_UINT32 fix32Bits(TW_FIX32 value);
TW_FIX32 fix32FromBits(TW_UINT32 bits);

/// Bytes one item of a TWTY_ type takes in containers (0 for types we never store).
std::size_t itemSize(TW_UINT16 itemType);

/// The private identifier under which ICAP_BITDEPTH is kept for a pixel type.
constexpr TW_UINT16 bitDepthKey(TW_UINT16 pixelType) {
  return static_cast<TW_UINT16>(pixelType - 0x7000);
}

/// One stored item: the TWTY_-sized bit pattern, zero-extended (a float's bits
/// for TWTY_FIX32).
using Item = std::uint32_t;
using Items = std::vector<Item>;

struct CapabilityEntry {
  TW_UINT16 Cap = 0;
  TW_UINT16 ItemType = 0;
  TW_UINT16 GetContainer = 0;
  TW_UINT16 ValueContainer = 0;
  TW_UINT32 Support = 0;
  const Items* List = nullptr;
  Items* Default = nullptr;
  const Items* PowerOn = nullptr;
  Items* Current = nullptr;
  TW_UINT16 ConstraintContainer = 0;
  std::optional<Items> Constraint;  // none until the host set one
};

class CapabilityTable {
 public:
  static constexpr std::size_t kEntries = 17;  // 16 used, the last stays empty

  CapabilityTable();

  /// Fills the table's structure for the host kind (MSG_OPENDS).
  void build(int hostKind);
  /// Frees every constraint and clears the table (MSG_CLOSEDS).
  void release();
  bool built() const;

  /// The DAT_CAPABILITY handler. `oldProtocol`: the host speaks protocol 1.5 or
  /// older, so condition codes from 13 up are reported as TWCC_BADCAP.
  TW_UINT16 negotiate(TW_UINT16 msg, TW_CAPABILITY& capability, TW_UINT16& conditionCode,
                      bool oldProtocol);

  TW_UINT16 currentPixelType() const;
  void setCurrentPixelType(TW_UINT16 type);
  /// The ICAP_PIXELTYPE constraint when the host set one, else both supported types.
  std::vector<TW_UINT16> allowedPixelTypes() const;
  /// Current ICAP_XRESOLUTION and ICAP_YRESOLUTION.
  std::pair<float, float> currentResolution() const;

 private:
  struct Values {
    Items list, defaults, powerOn, current;
  };
  enum Slot {
    SupportedCaps,
    XferCount,
    UiControllable,
    Compression,
    PlanarChunky,
    PhysicalWidth,
    PhysicalHeight,
    PixelFlavor,
    BitDepthGray,
    BitDepthColour,
    BitDepthColourAdobe,
    BitOrder,
    PixelType,
    Units,
    XferMech,
    XResolution,
    YResolution,
    SlotCount
  };

  CapabilityEntry* find(TW_UINT16 cap);
  const CapabilityEntry* find(TW_UINT16 cap) const;
  TW_UINT16 negotiateLocked(TW_UINT16 msg, TW_CAPABILITY& capability, TW_UINT16& conditionCode);
  TW_UINT16 set(CapabilityEntry& entry, TW_CAPABILITY& capability, TW_UINT16& conditionCode);

  mutable std::mutex mutex_;
  std::array<Values, SlotCount> values_;
  std::array<CapabilityEntry, kEntries> entries_;
  std::size_t used_ = 0;
};

}  // namespace zorvi::twain
