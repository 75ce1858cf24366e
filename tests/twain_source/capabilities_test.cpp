// Capability negotiation and FIX32 conversion.
#include "twain_source/capabilities.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "platform/global_memory.h"

namespace zorvi::twain {
namespace {

namespace gm = zorvi::platform;

// ---- FIX32 -------------------------------------------------------------------------

struct FixCase {
  float value;
  // The value is whole + frac / 65536. frac has no sign, so whole is the floor of a negative
  // value.
  TW_INT16 whole;
  TW_UINT16 frac;
};
// gtest finds this function by argument type and uses it in failure messages; without it the case
// would be shown as raw bytes.
void PrintTo(const FixCase& c, std::ostream* os) {
  *os << c.value;
}

class Fix32Conversion : public testing::TestWithParam<FixCase> {};

TEST_P(Fix32Conversion, RoundsAndSplits) {
  const FixCase c = GetParam();
  const TW_FIX32 fix = floatToFix32(c.value);
  // The unary plus makes a plain copy of the field. EXPECT_EQ takes its arguments by reference,
  // and a reference cannot be bound to a field of a packed structure.
  EXPECT_EQ(+fix.Whole, c.whole);
  EXPECT_EQ(+fix.Frac, c.frac);
}

// For -2.75 the whole part is -3 and the fraction 0x4000 / 65536 = 0.25, which add up to -2.75. In
// the same way -0.5 is -1 + 0.5.
INSTANTIATE_TEST_SUITE_P(Values, Fix32Conversion,
                         testing::Values(FixCase{1.0f, 1, 0}, FixCase{0.5f, 0, 0x8000},
                                         FixCase{32000.0f, 32000, 0}, FixCase{2.25f, 2, 0x4000},
                                         // 1/65536 * 0.6 rounds up to one unit
                                         FixCase{0.6f / 65536.0f, 0, 1},
                                         // negative values: a whole part below, a positive fraction
                                         FixCase{-1.0f, -1, 0}, FixCase{-0.5f, -1, 0x8000},
                                         FixCase{-2.75f, -3, 0x4000}));

TEST(Fix32, BackToFloat) {
  // 0x8000 / 65536 = 0.5, so the parts make 3.5. The second check sends a value through both
  // conversions.
  EXPECT_FLOAT_EQ(fix32ToFloat(TW_FIX32{3, 0x8000}), 3.5f);
  EXPECT_FLOAT_EQ(fix32ToFloat(floatToFix32(72.0f)), 72.0f);
}

// ---- Helpers ------------------------------------------------------------------------

/// A capability call with the container the host passes and the one it gets.
struct Call {
  TW_UINT16 rc = 0;
  TW_UINT16 cc = 0;
  TW_CAPABILITY cap{};

  // The container of an answer belongs to the caller and is freed here. Use a new Call for each
  // question: a second answer in the same object would overwrite the first handle, and that block
  // would not be freed.
  ~Call() {
    if (cap.hContainer != nullptr)
      gm::globalFree(cap.hContainer);
  }
  template <typename T>
  T container() const {
    // The structure is copied out so that the block can be unlocked before the test looks at it.
    // The call needs a non-null hContainer, so check for success first where that is in doubt.
    T value{};
    std::memcpy(&value, gm::globalLock(cap.hContainer), sizeof value);
    gm::globalUnlock(cap.hContainer);
    return value;
  }
  // Reads count entries from offset, which is 6 for an array and 14 for an enumeration. size is
  // the bytes per entry and must not exceed 4, the width of the result. The count is not checked
  // against the block.
  std::vector<TW_UINT32> items(std::size_t offset, std::size_t count, std::size_t size) const {
    const auto* base = static_cast<const TW_UINT8*>(gm::globalLock(cap.hContainer));
    std::vector<TW_UINT32> out;
    for (std::size_t i = 0; i < count; ++i) {
      // Cleared for each entry, so a 16-bit item comes out with its upper half zero.
      TW_UINT32 v = 0;
      std::memcpy(&v, base + offset + i * size, size);
      out.push_back(v);
    }
    gm::globalUnlock(cap.hContainer);
    return out;
  }
};

// The block belongs to the caller. The fixture's set() frees it; a test that calls negotiate()
// directly has to do so itself.
gm::GlobalHandle oneValue(TW_UINT16 type, TW_UINT32 item) {
  gm::GlobalHandle h = gm::globalAlloc(sizeof(TW_ONEVALUE));
  TW_ONEVALUE v{type, item};
  std::memcpy(gm::globalLock(h), &v, sizeof v);
  gm::globalUnlock(h);
  return h;
}

// Builds a host's enumeration of 16-bit items; current and defaults are indexes into items, not
// values. claimedCount lets a test write a count that does not match the block, and its default
// 0xffffffff means the true count.
gm::GlobalHandle enumeration(TW_UINT16 type, std::vector<TW_UINT16> items, TW_UINT32 current,
                             TW_UINT32 defaults, TW_UINT32 claimedCount = 0xffffffffu) {
  // The header takes 14 bytes and each item 2, so three items need 14 + 6 = 20 bytes.
  const std::size_t size = offsetof(TW_ENUMERATION, ItemList) + 2 * items.size();
  gm::GlobalHandle h = gm::globalAlloc(size);
  auto* p = static_cast<TW_UINT8*>(gm::globalLock(h));
  const TW_UINT32 count =
      claimedCount == 0xffffffffu ? static_cast<TW_UINT32>(items.size()) : claimedCount;
  // The fields are packed without gaps: type at 0, count at 2, current index at 6, default index
  // at 10, items from 14.
  std::memcpy(p, &type, 2);
  std::memcpy(p + 2, &count, 4);
  std::memcpy(p + 6, &current, 4);
  std::memcpy(p + 10, &defaults, 4);
  std::memcpy(p + 14, items.data(), 2 * items.size());
  gm::globalUnlock(h);
  return h;
}

gm::GlobalHandle range(TW_UINT16 type, TW_UINT32 low, TW_UINT32 high) {
  gm::GlobalHandle h = gm::globalAlloc(sizeof(TW_RANGE));
  // After the two limits come the step 1 and then the default and current values, both set to the
  // lower limit.
  TW_RANGE r{type, low, high, 1, low, low};
  std::memcpy(gm::globalLock(h), &r, sizeof r);
  gm::globalUnlock(h);
  return h;
}

class Capabilities : public testing::Test {
 protected:
  // Each test gets a fixture object of its own, so what one test sets in the table does not reach
  // the next.
  void SetUp() override { table.build(HostOrdinary); }

  // Leaves the return code, the condition code and the answer container in call, whose destructor
  // frees the container.
  void ask(Call& call, TW_UINT16 msg, TW_UINT16 capId, bool old = false) {
    call.cap.Cap = capId;
    call.rc = table.negotiate(msg, call.cap, call.cc, old);
  }
  /// MSG_SET with a container the host built and frees afterwards.
  TW_UINT16 set(TW_UINT16 capId, TW_UINT16 conType, gm::GlobalHandle container, TW_UINT16& cc,
                bool old = false) {
    TW_CAPABILITY cap{capId, conType, container};
    const TW_UINT16 rc = table.negotiate(MSG_SET, cap, cc, old);
    // Freed whether or not the set was accepted, so the checks that follow also show that the
    // table does not depend on the host's block.
    gm::globalFree(container);
    return rc;
  }

  CapabilityTable table;
};

// ---- Messages and support flags, as a table --------------------------------------------

struct NegotiationCase {
  const char* name;
  TW_UINT16 msg;
  TW_UINT16 cap;
  // The protocol age changes the condition code of some failures: setting CAP_UICONTROLLABLE gives
  // TWCC_CAPBADOPERATION to a newer host and TWCC_BADCAP to an old one.
  bool oldProtocol;
  TW_UINT16 rc;
  TW_UINT16 cc;
  TW_UINT16 conType;  // of the answer on success
};
void PrintTo(const NegotiationCase& c, std::ostream* os) {
  *os << c.name;
}

// Capabilities is already a Test and brings the table, so just the parameter interface is added.
class Negotiation : public Capabilities, public testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, AnswersAsTheTableSays) {
  const NegotiationCase c = GetParam();
  Call call;
  ask(call, c.msg, c.cap, c.oldProtocol);
  EXPECT_EQ(call.rc, c.rc);
  EXPECT_EQ(call.cc, c.cc);
  // The Call starts with a null handle, so the other branch proves that a refused message does not
  // leave a container behind for the host to free.
  if (c.rc == TWRC_SUCCESS) {
    EXPECT_EQ(+call.cap.ConType, c.conType);
    EXPECT_NE(call.cap.hContainer, nullptr);
  } else {
    EXPECT_EQ(call.cap.hContainer, nullptr);
  }
}

// The container depends on message and capability. MSG_GET gives an enumeration for the pixel type
// but one value for the transfer count and the width; MSG_GETCURRENT gives one value for the pixel
// type, while the list of supported capabilities stays an array. A known capability that refuses a
// message gives a bad operation, whereas MSG_GETFIRST and MSG_GETNEXT count as unsupported.
INSTANTIATE_TEST_SUITE_P(
    Messages, Negotiation,
    testing::Values(
        NegotiationCase{"SupportedCapsGet", MSG_GET, CAP_SUPPORTEDCAPS, false, TWRC_SUCCESS,
                        TWCC_SUCCESS, TWON_ARRAY},
        NegotiationCase{"SupportedCapsCurrent", MSG_GETCURRENT, CAP_SUPPORTEDCAPS, false,
                        TWRC_SUCCESS, TWCC_SUCCESS, TWON_ARRAY},
        NegotiationCase{"SupportedCapsSet", MSG_SET, CAP_SUPPORTEDCAPS, false, TWRC_FAILURE,
                        TWCC_CAPBADOPERATION, 0},
        NegotiationCase{"UiControllableSet", MSG_SET, CAP_UICONTROLLABLE, false, TWRC_FAILURE,
                        TWCC_CAPBADOPERATION, 0},
        NegotiationCase{"UiControllableSetOldHost", MSG_SET, CAP_UICONTROLLABLE, true, TWRC_FAILURE,
                        TWCC_BADCAP, 0},
        NegotiationCase{"PlanarReset", MSG_RESET, ICAP_PLANARCHUNKY, false, TWRC_FAILURE,
                        TWCC_CAPBADOPERATION, 0},
        NegotiationCase{"GetFirst", MSG_GETFIRST, ICAP_PIXELTYPE, false, TWRC_FAILURE,
                        TWCC_CAPUNSUPPORTED, 0},
        NegotiationCase{"GetNext", MSG_GETNEXT, CAP_XFERCOUNT, false, TWRC_FAILURE,
                        TWCC_CAPUNSUPPORTED, 0},
        NegotiationCase{"Unknown", MSG_GET, 0x1010, false, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, 0},
        NegotiationCase{"UnknownOldHost", MSG_GET, 0x1010, true, TWRC_FAILURE, TWCC_BADCAP, 0},
        NegotiationCase{"QuerySupport", MSG_QUERYSUPPORT, ICAP_PHYSICALWIDTH, false, TWRC_SUCCESS,
                        TWCC_SUCCESS, TWON_ONEVALUE},
        NegotiationCase{"QueryReadOnly", MSG_QUERYSUPPORT, CAP_UICONTROLLABLE, false, TWRC_SUCCESS,
                        TWCC_SUCCESS, TWON_ONEVALUE},
        NegotiationCase{"PixelTypeGet", MSG_GET, ICAP_PIXELTYPE, false, TWRC_SUCCESS, TWCC_SUCCESS,
                        TWON_ENUMERATION},
        NegotiationCase{"PixelTypeCurrent", MSG_GETCURRENT, ICAP_PIXELTYPE, false, TWRC_SUCCESS,
                        TWCC_SUCCESS, TWON_ONEVALUE},
        NegotiationCase{"XferCountGet", MSG_GET, CAP_XFERCOUNT, false, TWRC_SUCCESS, TWCC_SUCCESS,
                        TWON_ONEVALUE},
        NegotiationCase{"WidthGet", MSG_GET, ICAP_PHYSICALWIDTH, false, TWRC_SUCCESS, TWCC_SUCCESS,
                        TWON_ONEVALUE},
        NegotiationCase{"XResReset", MSG_RESET, ICAP_XRESOLUTION, false, TWRC_SUCCESS, TWCC_SUCCESS,
                        TWON_ONEVALUE}),
    [](const testing::TestParamInfo<NegotiationCase>& test) { return test.param.name; });

TEST_F(Capabilities, QuerySupportAnswersTheFlags) {
  Call call;
  ask(call, MSG_QUERYSUPPORT, ICAP_PHYSICALWIDTH);
  const auto v = call.container<TW_ONEVALUE>();
  EXPECT_EQ(+v.ItemType, TWTY_UINT32);
  // 13 is 1 + 4 + 8, the TWAIN flags for get, get default and get current. Set (2) and reset (16)
  // are missing, so the width is read-only.
  EXPECT_EQ(+v.Item, 13u);
}

TEST_F(Capabilities, SupportedCapsListsFifteenInOrder) {
  Call call;
  ask(call, MSG_GET, CAP_SUPPORTEDCAPS);
  const auto a = call.container<TW_ARRAY>();
  // Has to stop the test on a mismatch, because the next step reads 15 entries and would run past
  // a shorter block.
  ASSERT_EQ(+a.NumItems, 15u);
  // The items start at offset 6, after a 2-byte type and a 4-byte count, and each id takes 2
  // bytes. The order is part of the check.
  EXPECT_EQ(
      call.items(6, 15, 2),
      (std::vector<TW_UINT32>{
          CAP_SUPPORTEDCAPS, CAP_XFERCOUNT, CAP_UICONTROLLABLE, ICAP_COMPRESSION, ICAP_PLANARCHUNKY,
          ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_PIXELFLAVOR, ICAP_BITDEPTH, ICAP_BITORDER,
          ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XFERMECH, ICAP_XRESOLUTION, ICAP_YRESOLUTION}));
}

TEST_F(Capabilities, PhysicalWidthAnswersCurrentOne) {
  Call call;
  ask(call, MSG_GET, ICAP_PHYSICALWIDTH);
  const auto v = call.container<TW_ONEVALUE>();
  EXPECT_EQ(+v.ItemType, TWTY_FIX32);
  // Item carries the two halves of the FIX32 as raw bits, with the whole part in the low 16.
  EXPECT_EQ(+v.Item, 0x00000001u);  // Whole 1, Frac 0
}

TEST_F(Capabilities, XferCountMinusOneIsZeroExtended) {
  Call call;
  ask(call, MSG_GETCURRENT, CAP_XFERCOUNT);
  // The count -1 is 0xffff in 16 bits. The wider Item must hold exactly that and not the
  // sign-extended 0xffffffff.
  EXPECT_EQ(+call.container<TW_ONEVALUE>().Item, 0xffffu);
}

TEST_F(Capabilities, PixelTypeEnumerationPointsAtCurrentAndDefault) {
  Call call;
  ask(call, MSG_GET, ICAP_PIXELTYPE);
  const auto e = call.container<TW_ENUMERATION>();
  EXPECT_EQ(+e.NumItems, 2u);
  // These are positions in the item list, not pixel types: index 1 of gray, RGB is RGB.
  EXPECT_EQ(+e.CurrentIndex, 1u);
  EXPECT_EQ(+e.DefaultIndex, 1u);
  EXPECT_EQ(call.items(14, 2, 2), (std::vector<TW_UINT32>{TWPT_GRAY, TWPT_RGB}));
}

// ---- Bit depth follows the pixel type and the host kind ------------------------------------

struct DepthCase {
  int hostKind;
  TW_UINT16 pixelType;
  // The single bit depth the table should offer once pixelType has been set.
  TW_UINT32 depth;
};
void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << "host " << c.hostKind << " type " << c.pixelType << " depth " << c.depth;
}

class BitDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(BitDepth, FollowsPixelType) {
  const DepthCase c = GetParam();
  // The case chooses the host kind, so the test builds a table of its own instead of using the
  // fixture's, which is built for an ordinary host.
  CapabilityTable table;
  table.build(c.hostKind);
  TW_UINT16 cc = 0;
  TW_CAPABILITY set{ICAP_PIXELTYPE, TWON_ONEVALUE, oneValue(TWTY_UINT16, c.pixelType)};
  ASSERT_EQ(table.negotiate(MSG_SET, set, cc, false), TWRC_SUCCESS);
  // The host's block is released before the depth is asked for, so the answer has to come from the
  // table alone.
  gm::globalFree(set.hContainer);

  Call call;
  call.cap.Cap = ICAP_BITDEPTH;
  call.rc = table.negotiate(MSG_GET, call.cap, call.cc, false);
  ASSERT_EQ(call.rc, TWRC_SUCCESS);
  EXPECT_EQ(+call.cap.ConType, TWON_ENUMERATION);
  const auto e = call.container<TW_ENUMERATION>();
  // The depth is offered as an enumeration with one entry, so a host has nothing to choose; it
  // changes only through the pixel type.
  ASSERT_EQ(+e.NumItems, 1u);
  EXPECT_EQ(call.items(14, 1, 2).front(), c.depth);
}

// RGB is 24 bits for an ordinary host, three channels of 8, but 8 for the other host kind. Gray is
// 8 for both, so RGB is where the host kind shows.
INSTANTIATE_TEST_SUITE_P(Hosts, BitDepth,
                         testing::Values(DepthCase{HostOrdinary, TWPT_GRAY, 8},
                                         DepthCase{HostOrdinary, TWPT_RGB, 24},
                                         DepthCase{HostAdobe, TWPT_RGB, 8},
                                         DepthCase{HostAdobe, TWPT_GRAY, 8}));

// ---- MSG_SET ------------------------------------------------------------------------------

TEST_F(Capabilities, SetPixelTypeGrayConstrainsToIt) {
  TW_UINT16 cc = 0;
  ASSERT_EQ(set(ICAP_PIXELTYPE, TWON_ONEVALUE, oneValue(TWTY_UINT16, TWPT_GRAY), cc), TWRC_SUCCESS);
  EXPECT_EQ(cc, TWCC_SUCCESS);
  Call call;
  ask(call, MSG_GET, ICAP_PIXELTYPE);
  const auto e = call.container<TW_ENUMERATION>();
  // Setting one value also narrows the list to it. Gray is then the sole entry and the current
  // index is 0, where an unconstrained table has two entries and index 1.
  ASSERT_EQ(+e.NumItems, 1u);
  EXPECT_EQ(+e.CurrentIndex, 0u);
  EXPECT_EQ(call.items(14, 1, 2).front(), TWPT_GRAY);
  EXPECT_EQ(table.allowedPixelTypes(), std::vector<TW_UINT16>{TWPT_GRAY});
  EXPECT_EQ(table.currentPixelType(), TWPT_GRAY);
}

TEST_F(Capabilities, EnumerationKeepsOnlySupportedItems) {
  TW_UINT16 cc = 0;
  // The host offers black and white as well, which the table does not support. The set still
  // succeeds because one of the two items remains.
  ASSERT_EQ(set(ICAP_PIXELTYPE, TWON_ENUMERATION,
                enumeration(TWTY_UINT16, {TWPT_BW, TWPT_RGB}, 0, 0), cc),
            TWRC_SUCCESS);
  EXPECT_EQ(table.allowedPixelTypes(), std::vector<TW_UINT16>{TWPT_RGB});
  // index 0 named TWPT_BW, which is not in the constraint: the first constraint item
  EXPECT_EQ(table.currentPixelType(), TWPT_RGB);
}

TEST_F(Capabilities, EnumerationPicksCurrentAndDefaultByIndex) {
  TW_UINT16 cc = 0;
  // The indexes count in the host's own list, with the unsupported TWSX_FILE still in it: 0 is
  // memory and 2 is native. After filtering, two items are left and index 2 would point past them,
  // so the values have to be looked up before the list is cut.
  ASSERT_EQ(set(ICAP_XFERMECH, TWON_ENUMERATION,
                enumeration(TWTY_UINT16, {TWSX_MEMORY, TWSX_FILE, TWSX_NATIVE}, 0, 2), cc),
            TWRC_SUCCESS);
  Call current;
  ask(current, MSG_GETCURRENT, ICAP_XFERMECH);
  EXPECT_EQ(+current.container<TW_ONEVALUE>().Item, TWSX_MEMORY);
  Call defaults;
  // The default is asked for separately, since the set gave it another index than the current
  // value.
  ask(defaults, MSG_GETDEFAULT, ICAP_XFERMECH);
  EXPECT_EQ(+defaults.container<TW_ONEVALUE>().Item, TWSX_NATIVE);
  Call all;
  ask(all, MSG_GET, ICAP_XFERMECH);
  EXPECT_EQ(+all.container<TW_ENUMERATION>().NumItems, 2u);
  EXPECT_EQ(all.items(14, 2, 2), (std::vector<TW_UINT32>{TWSX_MEMORY, TWSX_NATIVE}));
}

// When no item survives the filter, the set must fail as a whole: the current value and the list
// are checked to be as they were after build().
TEST_F(Capabilities, EnumerationOfNothingSupportedChangesNothing) {
  TW_UINT16 cc = 0;
  EXPECT_EQ(set(ICAP_PIXELTYPE, TWON_ENUMERATION,
                enumeration(TWTY_UINT16, {TWPT_BW, TWPT_PALETTE}, 0, 1), cc),
            TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
  EXPECT_EQ(table.currentPixelType(), TWPT_RGB);
  EXPECT_EQ(table.allowedPixelTypes(), (std::vector<TW_UINT16>{TWPT_GRAY, TWPT_RGB}));
}

TEST_F(Capabilities, EnumerationCountBeyondTheBlockIsRefused) {
  TW_UINT16 cc = 0;
  // The block holds 14 + 2 = 16 bytes but claims 0x40000000 items, which would need 0x80000000
  // bytes. The count therefore has to be checked against the size of the block before any item is
  // read.
  EXPECT_EQ(set(ICAP_PIXELTYPE, TWON_ENUMERATION,
                enumeration(TWTY_UINT16, {TWPT_GRAY}, 0, 0, 0x40000000u), cc),
            TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
  EXPECT_EQ(table.allowedPixelTypes(), (std::vector<TW_UINT16>{TWPT_GRAY, TWPT_RGB}));
}

struct SetCase {
  const char* name;
  TW_UINT16 cap;
  TW_UINT16 type;
  // The raw 32 bits of the item: -1 as a 16-bit count is written 0xffff, and a FIX32 has its whole
  // part in the low half.
  TW_UINT32 item;
  TW_UINT16 rc;
  TW_UINT16 cc;
};
void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.name;
}

class OneValueSet : public Capabilities, public testing::WithParamInterface<SetCase> {};

TEST_P(OneValueSet, ChecksAgainstTheList) {
  const SetCase c = GetParam();
  TW_UINT16 cc = 0;
  // set() builds on a freshly built table here, so each case is judged against the full list of
  // supported values.
  EXPECT_EQ(set(c.cap, TWON_ONEVALUE, oneValue(c.type, c.item), cc), c.rc);
  EXPECT_EQ(cc, c.cc);
}

// WrongItemType sends the value 1, which XferCountOne shows to be accepted, but as a 32-bit type,
// so the type alone causes the refusal. For the resolution 0x00000001 means 1.0 and 0x00000002
// means 2.0, and just the first is supported.
INSTANTIATE_TEST_SUITE_P(
    Values, OneValueSet,
    testing::Values(
        SetCase{"XferCountFive", CAP_XFERCOUNT, TWTY_INT16, 5, TWRC_FAILURE, TWCC_BADVALUE},
        SetCase{"XferCountOne", CAP_XFERCOUNT, TWTY_INT16, 1, TWRC_SUCCESS, TWCC_SUCCESS},
        SetCase{"XferCountMinusOne", CAP_XFERCOUNT, TWTY_INT16, 0xffff, TWRC_SUCCESS, TWCC_SUCCESS},
        SetCase{"WrongItemType", CAP_XFERCOUNT, TWTY_UINT32, 1, TWRC_FAILURE, TWCC_BADVALUE},
        SetCase{"PixelTypeBw", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, TWRC_FAILURE, TWCC_BADVALUE},
        SetCase{"ResolutionOne", ICAP_XRESOLUTION, TWTY_FIX32, 0x00000001, TWRC_SUCCESS,
                TWCC_SUCCESS},
        SetCase{"ResolutionTwo", ICAP_XRESOLUTION, TWTY_FIX32, 0x00000002, TWRC_FAILURE,
                TWCC_BADVALUE}),
    [](const testing::TestParamInfo<SetCase>& test) { return test.param.name; });

TEST_F(Capabilities, SetWithoutContainerIsBadValue) {
  TW_UINT16 cc = 0;
  // A null handle must be answered with a bad value before anything tries to lock it.
  TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
  EXPECT_EQ(table.negotiate(MSG_SET, cap, cc, false), TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
}

TEST_F(Capabilities, RangeOnFix32MustContainOne) {
  TW_UINT16 cc = 0;
  // With the whole part in the low half, these limits are 2.0 and 16.0. The one supported
  // resolution, 1.0, lies outside, so the range is refused; the next range starts at 0 and
  // contains it.
  EXPECT_EQ(set(ICAP_XRESOLUTION, TWON_RANGE, range(TWTY_FIX32, 0x00000002, 0x00000010), cc),
            TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
  EXPECT_EQ(set(ICAP_XRESOLUTION, TWON_RANGE, range(TWTY_FIX32, 0x00000000, 0x00000010), cc),
            TWRC_SUCCESS);
  Call call;
  ask(call, MSG_GET, ICAP_XRESOLUTION);
  // An accepted range does not become the new list. The table still offers its own single value,
  // here 4 bytes wide at offset 14.
  EXPECT_EQ(+call.container<TW_ENUMERATION>().NumItems, 1u);
  EXPECT_EQ(call.items(14, 1, 4).front(), 0x00000001u);
}

TEST_F(Capabilities, RangeReleasesTheConstraint) {
  TW_UINT16 cc = 0;
  // Narrows the list to gray first, so that a release of the constraint can be seen later.
  ASSERT_EQ(set(ICAP_PIXELTYPE, TWON_ONEVALUE, oneValue(TWTY_UINT16, TWPT_GRAY), cc), TWRC_SUCCESS);
  // a range of another item type is refused before anything changes
  EXPECT_EQ(set(ICAP_PIXELTYPE, TWON_RANGE, range(TWTY_UINT32, 0, 9), cc), TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
  EXPECT_EQ(table.allowedPixelTypes(), std::vector<TW_UINT16>{TWPT_GRAY});
  EXPECT_EQ(table.currentPixelType(), TWPT_GRAY);
  // Gray and RGB both lie between 0 and 9, so both are allowed again. range() names 0 as its
  // current value, yet the current type goes back to RGB, the default of the table, and not to the
  // value in the container.
  EXPECT_EQ(set(ICAP_PIXELTYPE, TWON_RANGE, range(TWTY_UINT16, 0, 9), cc), TWRC_SUCCESS);
  EXPECT_EQ(table.allowedPixelTypes(), (std::vector<TW_UINT16>{TWPT_GRAY, TWPT_RGB}));
  EXPECT_EQ(table.currentPixelType(), TWPT_RGB);
}

TEST_F(Capabilities, ArrayContainerIsBadValue) {
  TW_UINT16 cc = 0;
  // The block has the layout of a single value with an item that would be fine on its own; the
  // container type TWON_ARRAY is what gets it refused.
  EXPECT_EQ(set(ICAP_PIXELTYPE, TWON_ARRAY, oneValue(TWTY_UINT16, 1), cc), TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_BADVALUE);
}

// ---- Lifetime -------------------------------------------------------------------------------

TEST_F(Capabilities, ValuesSurviveCloseAndReopenResetRestores) {
  TW_UINT16 cc = 0;
  ASSERT_EQ(set(ICAP_PIXELTYPE, TWON_ONEVALUE, oneValue(TWTY_UINT16, TWPT_GRAY), cc), TWRC_SUCCESS);
  // Drops the built list but not the chosen value: the same table object still answers gray after
  // the next build(). A value therefore lasts as long as the object, a constraint only until
  // release().
  table.release();
  EXPECT_FALSE(table.built());
  table.build(HostOrdinary);
  EXPECT_EQ(table.currentPixelType(), TWPT_GRAY);
  // the constraint went with the close
  EXPECT_EQ(table.allowedPixelTypes(), (std::vector<TW_UINT16>{TWPT_GRAY, TWPT_RGB}));

  Call reset;
  ask(reset, MSG_RESET, ICAP_PIXELTYPE);
  ASSERT_EQ(reset.rc, TWRC_SUCCESS);
  // The answer to a reset already carries the restored default, so a host need not ask for the
  // current value again.
  EXPECT_EQ(+reset.container<TW_ONEVALUE>().Item, TWPT_RGB);
  EXPECT_EQ(table.currentPixelType(), TWPT_RGB);
}

// A table that was never built answers a known capability just as a built one answers an unknown
// id, instead of failing in some other way.
TEST(CapabilityTableLifetime, EmptyBeforeBuildAnswersUnsupported) {
  CapabilityTable table;
  TW_CAPABILITY cap{ICAP_PIXELTYPE, 0, nullptr};
  TW_UINT16 cc = 0;
  EXPECT_EQ(table.negotiate(MSG_GET, cap, cc, false), TWRC_FAILURE);
  EXPECT_EQ(cc, TWCC_CAPUNSUPPORTED);
}

}  // namespace
}  // namespace zorvi::twain
