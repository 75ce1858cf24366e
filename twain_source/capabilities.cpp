/*
 * Answers a host's capability requests from a fixed table and converts between stored items and
 * the containers that travel in global memory. A request enters through negotiate, which takes the
 * mutex, looks up the entry and either builds a container for the host or hands the host's
 * container to set. Entries hold only structure and constraints; their value lists are pointers
 * into values_, which is filled once in the constructor and outlives build and release. Until
 * build has run, and again after release, lookups find nothing and requests fail, while the pixel
 * type and resolution getters still work from values_.
 */
#include "twain_source/capabilities.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/global_memory.h"

namespace zorvi::twain {

namespace gm = zorvi::platform;

// Goes through one signed 32-bit number so that negative values split correctly: -0.5 becomes
// -32768, or 0xFFFF8000, giving Whole -1 and Frac 0x8000, which fix32ToFloat adds up to -1 + 0.5.
// The value has to fit the signed 16-bit Whole.
TW_FIX32 floatToFix32(float value) {
  const auto bits = static_cast<TW_INT32>(std::lround(value * 65536.0f));
  TW_FIX32 fix{};
  fix.Whole = static_cast<TW_INT16>(static_cast<TW_UINT32>(bits) >> 16);
  fix.Frac = static_cast<TW_UINT16>(static_cast<TW_UINT32>(bits) & 0xffffu);
  return fix;
}

float fix32ToFloat(TW_FIX32 value) {
  return static_cast<float>(value.Whole) + static_cast<float>(value.Frac) / 65536.0f;
}

// Copies the struct's bytes as they lie in memory, which is not the scaled number floatToFix32
// works with. The result is for transport only: comparing or calculating with it gives wrong
// answers, so it has to go back through fix32FromBits first.
TW_UINT32 fix32Bits(TW_FIX32 value) {
  TW_UINT32 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TW_FIX32 fix32FromBits(TW_UINT32 bits) {
  TW_FIX32 fix{};
  std::memcpy(&fix, &bits, sizeof fix);
  return fix;
}

// The size drives block lengths, item offsets and a division in set, so a type used in build must
// be listed here with a size other than 0.
std::size_t itemSize(TW_UINT16 itemType) {
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    default:
      return 0;
  }
}

namespace {

// FIX32 capabilities are stored as the bits of a float and turned into TW_FIX32 only at the
// container boundary, in wireValue and storedValue.
Item floatItem(float value) {
  return std::bit_cast<Item>(value);
}
float itemFloat(Item item) {
  return std::bit_cast<float>(item);
}

// Drops the bits above the item's width, so that a 16-bit -1 matches whether the host filled the
// 32-bit field as 0xFFFFFFFF or 0x0000FFFF: both become 0xFFFF, the form the transfer count list
// holds.
Item maskItem(TW_UINT16 type, TW_UINT32 raw) {
  switch (itemSize(type)) {
    case 1:
      return raw & 0xffu;
    case 2:
      return raw & 0xffffu;
    default:
      return raw;
  }
}

/// The item as it travels in a container (TW_FIX32 bits for FIX32).
TW_UINT32 wireValue(TW_UINT16 type, Item item) {
  if (type == TWTY_FIX32)
    return fix32Bits(floatToFix32(itemFloat(item)));
  return item;
}

/// A container value back into stored form.
Item storedValue(TW_UINT16 type, TW_UINT32 wire) {
  if (type == TWTY_FIX32)
    return floatItem(fix32ToFloat(fix32FromBits(wire)));
  return maskItem(type, wire);
}

// Floats are compared as numbers, not as bits, so 0.0 and -0.0 count as the same value. The other
// types are masked on both sides before the comparison.
bool sameItem(TW_UINT16 type, Item a, Item b) {
  if (type == TWTY_FIX32)
    return itemFloat(a) == itemFloat(b);
  return maskItem(type, a) == maskItem(type, b);
}

bool contains(TW_UINT16 type, const Items& items, Item value) {
  return std::any_of(items.begin(), items.end(),
                     [&](Item item) { return sameItem(type, item, value); });
}

// Returns 0 both for a match at the front and for no match, so a caller that must tell them apart
// has to ask contains first.
std::size_t indexOf(TW_UINT16 type, const Items& items, Item value) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (sameItem(type, items[i], value))
      return i;
  }
  return 0;
}

// Narrows the value before copying, so exactly itemSize bytes are written. Copying all four bytes
// of a 2-byte item would overwrite its neighbour and, for the last item, run past the end of the
// block.
void writeItem(TW_UINT8* at, TW_UINT16 type, Item item) {
  const TW_UINT32 wire = wireValue(type, item);
  switch (itemSize(type)) {
    case 1: {
      const auto v = static_cast<TW_UINT8>(wire);
      std::memcpy(at, &v, 1);
      break;
    }
    case 2: {
      const auto v = static_cast<TW_UINT16>(wire);
      std::memcpy(at, &v, 2);
      break;
    }
    default:
      std::memcpy(at, &wire, 4);
      break;
  }
}

// The counterpart of writeItem: short items come back zero-extended, ready for storedValue.
// Copying with memcpy lets an item start at any address, whatever its alignment. The caller must
// have checked that the item lies inside the block.
TW_UINT32 readItem(const TW_UINT8* at, TW_UINT16 type) {
  switch (itemSize(type)) {
    case 1:
      return at[0];
    case 2: {
      TW_UINT16 v = 0;
      std::memcpy(&v, at, 2);
      return v;
    }
    default: {
      TW_UINT32 v = 0;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

enum class Built { Ok, NoMemory };

/// Allocates a container block of `size` bytes and fills it; the handle goes to
/// the host's TW_CAPABILITY.
template <typename Fill>
Built makeContainer(TW_CAPABILITY& capability, TW_UINT16 conType, std::size_t size, Fill fill) {
  // The capability is changed only after the block is filled and unlocked. On either failure the
  // host's ConType and hContainer keep what they held, and a block that could not be locked is
  // freed here because nobody else knows its handle.
  gm::GlobalHandle handle = gm::globalAlloc(size);
  if (handle == nullptr)
    return Built::NoMemory;
  auto* block = static_cast<TW_UINT8*>(gm::globalLock(handle));
  if (block == nullptr) {
    gm::globalFree(handle);
    return Built::NoMemory;
  }
  fill(block);
  gm::globalUnlock(handle);
  capability.ConType = conType;
  capability.hContainer = handle;
  return Built::Ok;
}

// Takes a value already in wire form, so FIX32 items must pass through wireValue first. The value
// field is 32 bits wide whatever the item type.
Built oneValue(TW_CAPABILITY& capability, TW_UINT16 type, TW_UINT32 wire) {
  return makeContainer(capability, TWON_ONEVALUE, sizeof(TW_ONEVALUE), [&](TW_UINT8* block) {
    TW_ONEVALUE value{type, wire};
    std::memcpy(block, &value, sizeof value);
  });
}

Built arrayOf(TW_CAPABILITY& capability, TW_UINT16 type, const Items& items) {
  // Measured from the start of ItemList instead of sizeof(TW_ARRAY), so the block ends right after
  // the last item. The supported capabilities list, 15 items of 2 bytes, takes 30 bytes after the
  // header.
  const std::size_t size = offsetof(TW_ARRAY, ItemList) + itemSize(type) * items.size();
  return makeContainer(capability, TWON_ARRAY, size, [&](TW_UINT8* block) {
    const TW_UINT32 count = static_cast<TW_UINT32>(items.size());
    std::memcpy(block + offsetof(TW_ARRAY, ItemType), &type, 2);
    std::memcpy(block + offsetof(TW_ARRAY, NumItems), &count, 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
      writeItem(block + offsetof(TW_ARRAY, ItemList) + i * itemSize(type), type, items[i]);
    }
  });
}

// Both current and defaults are positions in items, not values. They must refer to the same list
// that is passed in, which is why MSG_GET looks them up in the constraint when it sends the
// constraint.
Built enumerationOf(TW_CAPABILITY& capability, TW_UINT16 type, const Items& items,
                    TW_UINT32 current, TW_UINT32 defaults) {
  const std::size_t size = offsetof(TW_ENUMERATION, ItemList) + itemSize(type) * items.size();
  return makeContainer(capability, TWON_ENUMERATION, size, [&](TW_UINT8* block) {
    const TW_UINT32 count = static_cast<TW_UINT32>(items.size());
    std::memcpy(block + offsetof(TW_ENUMERATION, ItemType), &type, 2);
    std::memcpy(block + offsetof(TW_ENUMERATION, NumItems), &count, 4);
    std::memcpy(block + offsetof(TW_ENUMERATION, CurrentIndex), &current, 4);
    std::memcpy(block + offsetof(TW_ENUMERATION, DefaultIndex), &defaults, 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
      writeItem(block + offsetof(TW_ENUMERATION, ItemList) + i * itemSize(type), type, items[i]);
    }
  });
}

/// The value container (MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET) of `values`.
Built valueContainer(TW_CAPABILITY& capability, const CapabilityEntry& entry, const Items& values) {
  if (entry.ValueContainer == TWON_ARRAY)
    return arrayOf(capability, entry.ItemType, values);
  // An empty list is reported as 0; of a longer list only the first item travels, since a
  // one-value container has room for no more.
  const Item item = values.empty() ? 0 : values.front();
  return oneValue(capability, entry.ItemType, wireValue(entry.ItemType, item));
}

/// The host's container, locked for the time of one MSG_SET and unlocked again
/// on every way out. Its real size bounds every item count read from it.
class HostContainer {
 public:
  explicit HostContainer(TW_HANDLE handle) : handle_(handle) {
    if (handle_ == nullptr)
      return;
    data_ = static_cast<const TW_UINT8*>(gm::globalLock(handle_));
    // A null handle or a failed lock leaves the size at 0 and the data null, so holds refuses
    // every request and set needs no separate null check.
    size_ = data_ ? gm::globalSize(handle_) : 0;
  }
  ~HostContainer() {
    if (data_ != nullptr)
      gm::globalUnlock(handle_);
  }
  // A copy would unlock the same handle a second time when it is destroyed.
  HostContainer(const HostContainer&) = delete;
  HostContainer& operator=(const HostContainer&) = delete;

  const TW_UINT8* data() const { return data_; }
  /// True when `bytes` bytes can be read from the start of the block.
  bool holds(std::size_t bytes) const { return data_ != nullptr && bytes <= size_; }

 private:
  TW_HANDLE handle_;
  const TW_UINT8* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads a header field by offset without requiring alignment. It checks no bounds, so holds must
// have covered the field beforehand.
template <typename T>
T fieldAt(const TW_UINT8* block, std::size_t offset) {
  T value{};
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

}  // namespace

CapabilityTable::CapabilityTable() {
  auto u16 = [](std::initializer_list<TW_UINT16> items) {
    Items out;
    for (auto i : items)
      out.push_back(i);
    return out;
  };
  // The four lists are, in order, the supported values, the default, the power-on value and the
  // current value. The power-on list is not written again after construction, so MSG_RESET can
  // restore from it.
  auto same = [](const Items& list) { return Values{list, list, list, list}; };
  auto one = [](const Items& list, Item value) { return Values{list, {value}, {value}, {value}}; };

  values_[SupportedCaps] = same(u16(
      {CAP_SUPPORTEDCAPS, CAP_XFERCOUNT, CAP_UICONTROLLABLE, ICAP_COMPRESSION, ICAP_PLANARCHUNKY,
       ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_PIXELFLAVOR, ICAP_BITDEPTH, ICAP_BITORDER,
       ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XFERMECH, ICAP_XRESOLUTION, ICAP_YRESOLUTION}));
  values_[XferCount] = one({0xffffu, 1u}, 0xffffu);
  values_[UiControllable] = one({TW_FALSE}, TW_FALSE);
  values_[Compression] = one({TWCP_NONE}, TWCP_NONE);
  values_[PlanarChunky] = one({TWPC_CHUNKY}, TWPC_CHUNKY);
  values_[PhysicalWidth] = one({floatItem(32000.0f)}, floatItem(1.0f));
  values_[PhysicalHeight] = one({floatItem(32000.0f)}, floatItem(1.0f));
  values_[PixelFlavor] = one({TWPF_CHOCOLATE}, TWPF_CHOCOLATE);
  values_[BitDepthGray] = one({8}, 8);
  values_[BitDepthColour] = one({24}, 24);
  values_[BitDepthColourAdobe] = one({8}, 8);
  values_[BitOrder] = one({TWBO_MSBFIRST}, TWBO_MSBFIRST);
  values_[PixelType] = one({TWPT_GRAY, TWPT_RGB}, TWPT_RGB);
  values_[Units] = one({TWUN_PIXELS}, TWUN_PIXELS);
  values_[XferMech] = one({TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE);
  values_[XResolution] = one({floatItem(1.0f)}, floatItem(1.0f));
  values_[YResolution] = one({floatItem(1.0f)}, floatItem(1.0f));
}

void CapabilityTable::build(int hostKind) {
  std::lock_guard lock(mutex_);
  constexpr TW_UINT32 kReadOnly = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;
  constexpr TW_UINT32 kAll = kReadOnly | TWQC_SET | TWQC_RESET;
  // Clearing the entries drops the constraints of an earlier session but leaves values_ alone.
  // Starting again at 0 lets build run repeatedly without appending a second set of entries.
  entries_ = {};
  used_ = 0;
  auto add = [&](TW_UINT16 cap, TW_UINT16 type, TW_UINT16 getCon, TW_UINT16 valueCon,
                 TW_UINT32 support, Slot slot) {
    // The entry keeps addresses of lists inside values_. Later sets assign new contents to those
    // lists and so leave the pointers valid. The number of add calls must stay within kEntries.
    CapabilityEntry& e = entries_[used_++];
    Values& v = values_[slot];
    e.Cap = cap;
    e.ItemType = type;
    e.GetContainer = getCon;
    e.ValueContainer = valueCon;
    e.Support = support;
    e.List = &v.list;
    e.Default = &v.defaults;
    e.PowerOn = &v.powerOn;
    e.Current = &v.current;
  };
  add(CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, TWON_ARRAY, kReadOnly, SupportedCaps);
  add(CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, TWON_ONEVALUE, kAll, XferCount);
  add(CAP_UICONTROLLABLE, TWTY_BOOL, TWON_ONEVALUE, TWON_ONEVALUE, kReadOnly, UiControllable);
  add(ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, Compression);
  add(ICAP_PLANARCHUNKY, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kReadOnly, PlanarChunky);
  add(ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, TWON_ONEVALUE, kReadOnly, PhysicalWidth);
  add(ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, TWON_ONEVALUE, kReadOnly, PhysicalHeight);
  add(ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, PixelFlavor);
  // Bit depth has one entry per pixel type under a private key: gray, 1, gives 0x9001 and RGB, 2,
  // gives 0x9002 after wrapping to 16 bits. negotiateLocked picks between them, so a host sees a
  // single ICAP_BITDEPTH.
  add(bitDepthKey(TWPT_GRAY), TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, BitDepthGray);
  add(bitDepthKey(TWPT_RGB), TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll,
      hostKind == HostAdobe ? BitDepthColourAdobe : BitDepthColour);
  add(ICAP_BITORDER, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, BitOrder);
  add(ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, PixelType);
  add(ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, Units);
  add(ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, TWON_ONEVALUE, kAll, XferMech);
  add(ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, TWON_ONEVALUE, kAll, XResolution);
  add(ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, TWON_ONEVALUE, kAll, YResolution);
}

void CapabilityTable::release() {
  std::lock_guard lock(mutex_);
  entries_ = {};
  used_ = 0;
}

bool CapabilityTable::built() const {
  std::lock_guard lock(mutex_);
  return used_ != 0;
}

// Does not lock, because its callers already hold mutex_ and a std::mutex cannot be taken twice by
// one thread. The pointer is meant for use under that same lock, as build and release overwrite
// the entries.
CapabilityEntry* CapabilityTable::find(TW_UINT16 cap) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (entries_[i].Cap == cap)
      return &entries_[i];
  }
  return nullptr;
}

const CapabilityEntry* CapabilityTable::find(TW_UINT16 cap) const {
  return const_cast<CapabilityTable*>(this)->find(cap);
}

TW_UINT16 CapabilityTable::negotiate(TW_UINT16 msg, TW_CAPABILITY& capability,
                                     TW_UINT16& conditionCode, bool oldProtocol) {
  std::lock_guard lock(mutex_);
  const TW_UINT16 rc = negotiateLocked(msg, capability, conditionCode);
  // Relies on the numeric order of the condition codes: success, low memory and bad value lie
  // below the limit and pass unchanged. The return code is not touched, so a failure stays a
  // failure.
  if (oldProtocol && conditionCode >= TWCC_CAPUNSUPPORTED)
    conditionCode = TWCC_BADCAP;
  return rc;
}

TW_UINT16 CapabilityTable::negotiateLocked(TW_UINT16 msg, TW_CAPABILITY& capability,
                                           TW_UINT16& conditionCode) {
  conditionCode = TWCC_CAPUNSUPPORTED;
  TW_UINT16 id = capability.Cap;
  // The depth asked about is that of the current pixel type, so changing ICAP_PIXELTYPE also
  // changes what this capability reports and accepts. Only the local id is replaced; the host's
  // Cap field keeps ICAP_BITDEPTH.
  if (id == ICAP_BITDEPTH) {
    const CapabilityEntry* pixel = find(ICAP_PIXELTYPE);
    const Item type = pixel && !pixel->Current->empty() ? pixel->Current->front() : TWPT_RGB;
    id = bitDepthKey(static_cast<TW_UINT16>(type));
  }
  CapabilityEntry* entry = find(id);
  if (entry == nullptr)
    return TWRC_FAILURE;

  // Separates a known capability that does not allow this operation, such as MSG_SET on
  // CAP_SUPPORTEDCAPS, from an unknown one, which has already returned with TWCC_CAPUNSUPPORTED.
  auto needs = [&](TW_UINT32 flag) {
    if ((entry->Support & flag) != 0)
      return true;
    conditionCode = TWCC_CAPBADOPERATION;
    return false;
  };
  auto finish = [&](Built built) {
    if (built == Built::NoMemory) {
      conditionCode = TWCC_LOWMEMORY;
      return TWRC_FAILURE;
    }
    conditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  };
  const TW_UINT16 type = entry->ItemType;

  switch (msg) {
    case MSG_GET: {
      if (!needs(TWQC_GET))
        return TWRC_FAILURE;
      if (entry->GetContainer == TWON_ARRAY) {
        return finish(
            arrayOf(capability, type, entry->Constraint ? *entry->Constraint : *entry->List));
      }
      // A one-value capability answers MSG_GET with its current value, not with the list of values
      // it accepts: the transfer count reports 0xFFFF at first although 1 is accepted too.
      if (entry->GetContainer == TWON_ONEVALUE) {
        return finish(valueContainer(capability, *entry, *entry->Current));
      }
      if (!entry->Constraint) {
        return finish(enumerationOf(
            capability, type, *entry->List,
            static_cast<TW_UINT32>(indexOf(type, *entry->List, entry->Current->front())),
            static_cast<TW_UINT32>(indexOf(type, *entry->List, entry->Default->front()))));
      }
      // Reading can change state here. A one-value set is checked against the full list, so after
      // a host limits ICAP_XFERMECH to native and then sets memory, the current value lies outside
      // the constraint. This step moves it back to native, so that the value agrees with the index
      // 0 that indexOf would report anyway.
      const Items& allowed = *entry->Constraint;
      if (!allowed.empty()) {
        if (!contains(type, allowed, entry->Current->front()))
          *entry->Current = {allowed[0]};
        if (!contains(type, allowed, entry->Default->front()))
          *entry->Default = {allowed[0]};
      }
      return finish(
          enumerationOf(capability, type, allowed,
                        static_cast<TW_UINT32>(indexOf(type, allowed, entry->Current->front())),
                        static_cast<TW_UINT32>(indexOf(type, allowed, entry->Default->front()))));
    }
    case MSG_GETCURRENT:
      if (!needs(TWQC_GETCURRENT))
        return TWRC_FAILURE;
      return finish(valueContainer(capability, *entry, *entry->Current));
    case MSG_GETDEFAULT:
      if (!needs(TWQC_GETDEFAULT))
        return TWRC_FAILURE;
      return finish(valueContainer(capability, *entry, *entry->Default));
    case MSG_SET:
      if (!needs(TWQC_SET))
        return TWRC_FAILURE;
      return set(*entry, capability, conditionCode);
    // Default is restored as well as current, because a host's set can change both. Dropping the
    // constraint makes the full list available again, and the reply carries the restored value.
    case MSG_RESET:
      if (!needs(TWQC_RESET))
        return TWRC_FAILURE;
      *entry->Default = *entry->PowerOn;
      *entry->Current = *entry->PowerOn;
      entry->Constraint.reset();
      entry->ConstraintContainer = 0;
      return finish(valueContainer(capability, *entry, *entry->Default));
    // Needs no support flag, so it works for every entry in the table. The answer is a TWTY_UINT32
    // whatever the capability's own item type is.
    case MSG_QUERYSUPPORT:
      return finish(oneValue(capability, TWTY_UINT32, entry->Support));
    default:
      conditionCode = TWCC_CAPUNSUPPORTED;
      return TWRC_FAILURE;
  }
}

TW_UINT16 CapabilityTable::set(CapabilityEntry& entry, TW_CAPABILITY& capability,
                               TW_UINT16& conditionCode) {
  // Set in advance, so each failure return below reports a bad value without repeating it; succeed
  // replaces it.
  conditionCode = TWCC_BADVALUE;
  const TW_UINT16 type = entry.ItemType;
  const std::size_t size = itemSize(type);
  HostContainer host(capability.hContainer);
  auto succeed = [&] {
    conditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  };

  switch (capability.ConType) {
    case TWON_ONEVALUE: {
      if (!host.holds(sizeof(TW_ONEVALUE)))
        return TWRC_FAILURE;
      // The type must match exactly: a TWTY_UINT32 container is refused for a TWTY_UINT16
      // capability even when its value would fit.
      if (fieldAt<TW_UINT16>(host.data(), offsetof(TW_ONEVALUE, ItemType)) != type) {
        return TWRC_FAILURE;
      }
      const Item value =
          storedValue(type, fieldAt<TW_UINT32>(host.data(), offsetof(TW_ONEVALUE, Item)));
      if (!contains(type, *entry.List, value))
        return TWRC_FAILURE;
      *entry.Current = {value};
      // Choosing one pixel type also rules out the other, so allowedPixelTypes returns just that
      // type. When a host sets gray and a 24-bit image arrives, hostPixelsFor finds RGB not
      // allowed and has the image converted to gray.
      if (entry.Cap == ICAP_PIXELTYPE) {
        entry.Constraint = Items{value};
        entry.ConstraintContainer = TWON_ENUMERATION;
        *entry.Default = {value};
      }
      return succeed();
    }
    case TWON_ENUMERATION: {
      constexpr std::size_t kItems = offsetof(TW_ENUMERATION, ItemList);
      if (!host.holds(kItems))
        return TWRC_FAILURE;
      if (fieldAt<TW_UINT16>(host.data(), offsetof(TW_ENUMERATION, ItemType)) != type) {
        return TWRC_FAILURE;
      }
      // The count is checked by division before it is multiplied, because the product could wrap
      // where size_t has 32 bits: 0x80000001 items of 2 bytes would come out as 2 bytes and seem
      // to fit.
      const auto count = fieldAt<TW_UINT32>(host.data(), offsetof(TW_ENUMERATION, NumItems));
      const auto currentIndex =
          fieldAt<TW_UINT32>(host.data(), offsetof(TW_ENUMERATION, CurrentIndex));
      const auto defaultIndex =
          fieldAt<TW_UINT32>(host.data(), offsetof(TW_ENUMERATION, DefaultIndex));
      // A count that runs past the host's block is bad input, not a list to read.
      if (count > (SIZE_MAX - kItems) / size || !host.holds(kItems + count * size)) {
        return TWRC_FAILURE;
      }
      // The unfiltered list is kept because the host's indexes count positions in it. For pixel
      // types 0, 1, 2 with current index 2 and default index 0, the allowed list is 1, 2: current
      // becomes 2, and default, whose type 0 is not supported, falls back to 1.
      Items offered;
      offered.reserve(count);
      for (TW_UINT32 i = 0; i < count; ++i) {
        offered.push_back(storedValue(type, readItem(host.data() + kItems + i * size, type)));
      }
      // Filters against the full list, not an earlier constraint, so a later enumeration can widen
      // what a previous one narrowed. The host's order and any duplicates are kept.
      Items allowed;
      for (Item item : offered) {
        if (contains(type, *entry.List, item))
          allowed.push_back(item);
      }
      // Nothing the host offers is supported: keep the entry as it was, so that
      // current and default stay supported values.
      if (allowed.empty())
        return TWRC_FAILURE;
      auto pick = [&](TW_UINT32 index) {
        if (index < offered.size() && contains(type, allowed, offered[index])) {
          return offered[index];
        }
        return allowed.front();
      };
      *entry.Current = {pick(currentIndex)};
      *entry.Default = {pick(defaultIndex)};
      // Must come after both pick calls, since pick reads allowed by reference and the move takes
      // its contents away.
      entry.Constraint = std::move(allowed);
      entry.ConstraintContainer = TWON_ENUMERATION;
      return succeed();
    }
    case TWON_RANGE: {
      if (!host.holds(sizeof(TW_RANGE)))
        return TWRC_FAILURE;
      if (fieldAt<TW_UINT16>(host.data(), offsetof(TW_RANGE, ItemType)) != type) {
        return TWRC_FAILURE;
      }
      // A range of the right type starts over from the power-on values, even
      // when it turns out not to contain what the source offers.
      entry.Constraint.reset();
      entry.ConstraintContainer = 0;
      *entry.Default = *entry.PowerOn;
      *entry.Current = *entry.PowerOn;
      // The resolutions offer only 1.0, so a range is reduced to whether it contains that value:
      // 0.5 to 300 becomes a constraint of 1.0, while 75 to 600 is refused. The step and the
      // range's own current and default are not read. For other item types the bounds are not read
      // either, and the entry keeps its power-on values without a constraint.
      if (type == TWTY_FIX32) {
        const float low = fix32ToFloat(
            fix32FromBits(fieldAt<TW_UINT32>(host.data(), offsetof(TW_RANGE, MinValue))));
        const float high = fix32ToFloat(
            fix32FromBits(fieldAt<TW_UINT32>(host.data(), offsetof(TW_RANGE, MaxValue))));
        if (!(low <= 1.0f && high >= 1.0f))
          return TWRC_FAILURE;
        entry.Constraint = Items{floatItem(1.0f)};
        entry.ConstraintContainer = TWON_ENUMERATION;
      }
      return succeed();
    }
    default:
      return TWRC_FAILURE;
  }
}

// Reads the slot directly instead of going through find, so it also answers while the table is not
// built. It relies on the current list holding at least one value.
TW_UINT16 CapabilityTable::currentPixelType() const {
  std::lock_guard lock(mutex_);
  return static_cast<TW_UINT16>(values_[PixelType].current.front());
}

// Stores the type without checking it against the list or the constraint; hostPixelsFor passes
// only a type it found among the allowed ones. Default and constraint stay as they are, but
// ICAP_BITDEPTH now refers to the new type's entry.
void CapabilityTable::setCurrentPixelType(TW_UINT16 type) {
  std::lock_guard lock(mutex_);
  values_[PixelType].current = {type};
}

std::vector<TW_UINT16> CapabilityTable::allowedPixelTypes() const {
  std::lock_guard lock(mutex_);
  const CapabilityEntry* entry = find(ICAP_PIXELTYPE);
  // Without a built table there is no entry and so no constraint, and the full list is used. The
  // result is a copy, so the caller can go through it after the lock is gone.
  const Items& items = entry && entry->Constraint ? *entry->Constraint : values_[PixelType].list;
  std::vector<TW_UINT16> out;
  for (Item item : items)
    out.push_back(static_cast<TW_UINT16>(item));
  return out;
}

std::pair<float, float> CapabilityTable::currentResolution() const {
  std::lock_guard lock(mutex_);
  // The items already hold float bits, so no FIX32 conversion is needed. Both are read under one
  // lock, so the pair cannot mix values from before and after a host's set.
  return {itemFloat(values_[XResolution].current.front()),
          itemFloat(values_[YResolution].current.front())};
}

}  // namespace zorvi::twain
