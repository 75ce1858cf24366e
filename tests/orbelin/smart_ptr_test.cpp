// The library's shared pointer and small value types.
#include <thread>

#include "tests/orbelin/fixture.h"

using namespace Orbelin;

namespace {

struct Base {
  virtual ~Base() = default;
};
// Reports its destruction through a counter owned by the test, which therefore has to outlive the
// object.
struct Derived : Base {
  explicit Derived(std::atomic<int>& d) : deleted(d) {}
  ~Derived() override { ++deleted; }
  std::atomic<int>& deleted;
};

}  // namespace

TEST(SmartPtr, AnEmptyPointerOwnsACounter) {
  smart_ptr<Base> empty;
  EXPECT_FALSE(empty);
  // Unlike std::shared_ptr, whose count is 0 when empty, an empty pointer here counts itself, and
  // copies of it share that counter.
  EXPECT_EQ(empty.use_count(), 1);
  smart_ptr<Base> copy = empty;
  EXPECT_EQ(empty.use_count(), 2);
}

TEST(SmartPtr, TheLastHolderDeletesThroughTheVirtualDestructorOnAnyThread) {
  std::atomic<int> deleted{0};
  smart_ptr<Derived, refcount_ptr<Derived>> d(new Derived(deleted));
  smart_ptr<Base> b = d;  // shares the counter
  EXPECT_EQ(d.use_count(), 2);
  // The cast result is a further holder of the same counter, hence three with d and b.
  auto back = dynamic_pointer_cast<Derived>(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(d.use_count(), 3);
  d.reset();
  back.reset();
  EXPECT_EQ(deleted.load(), 0);
  // Moving b into the thread leaves no holder outside it, so the object is deleted on that thread.
  // Since b is a pointer to Base, this depends on the virtual destructor.
  std::thread t([moved = std::move(b)]() mutable { moved.reset(); });
  t.join();
  EXPECT_EQ(deleted.load(), 1);
  struct Other : Base {};
  smart_ptr<Base> o(new Other);
  EXPECT_FALSE(dynamic_pointer_cast<Derived>(o));
}

TEST(SmartPtr, ConcurrentCopiesKeepTheCountExact) {
  std::atomic<int> deleted{0};
  smart_ptr<Base> shared(new Derived(deleted));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The capture by value gives each thread a holder of its own, on top of the 10000 short-lived
    // copies in the loop. A lost update would show as a count other than 1 after the joins, or as
    // a deletion too early or never.
    threads.emplace_back([shared] {
      for (int k = 0; k < 10000; ++k) {
        smart_ptr<Base> c = shared;
        (void)c;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(shared.use_count(), 1);
  shared.reset();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(Guid, TextFormsRoundTrip) {
  const GUID g = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E03}");
  EXPECT_EQ(g, IID_IVCDRangeProperty);
  EXPECT_EQ(guidToString(g), "{99B44940-BFE1-4083-ADA1-BE703F4B8E03}");
  EXPECT_EQ(guidFromString(std::string_view("99b44940-bfe1-4083-ada1-be703f4b8e03")).value(), g);
  // One digit short, and then a plus sign in place of the last hyphen: length and separators are
  // both checked. The braces and upper case are optional.
  EXPECT_FALSE(guidFromString(std::string_view("{99B44940-BFE1-4083-ADA1-BE703F4B8E0}")));
  EXPECT_FALSE(guidFromString(std::string_view("{99B44940-BFE1-4083-ADA1+BE703F4B8E03}")));
  // The first group is the four-character code read as a little-endian number: 59 38 30 30 are the
  // bytes of "Y800". BY8 is padded with a space, hence the leading 20.
  EXPECT_EQ(guidToString(MEDIASUBTYPE_Y800), "{30303859-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(guidToString(MEDIASUBTYPE_BY8), "{20385942-0000-0010-8000-00AA00389B71}");
}

TEST(ColorFormats, NumbersSubtypesAndSizes) {
  EXPECT_EQ(getSubtypeFromColorformat(eRGB32), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(getColorformatFromSubtype(MEDIASUBTYPE_RGB8), eRGB8);
  EXPECT_EQ(getColorformatFromSubtype(MEDIASUBTYPE_YGB0), eInvalidColorformat);
  EXPECT_EQ(static_cast<int>(eRGB32), 1);
  EXPECT_EQ(static_cast<int>(eRGB24), 2);
  EXPECT_EQ(static_cast<int>(eRGB8), 5);
  EXPECT_EQ(static_cast<int>(eY800), 7);
  // A negative height marks row order only, so the size uses its magnitude: 640 * 480 * 3 =
  // 921600.
  EXPECT_EQ(calcBufferSize(640, -480, eRGB24), 640u * 480 * 3);
  EXPECT_EQ(calcBufferSize(0, 10, eRGB24), 0u);
  EXPECT_EQ(getBitsPerPixel(MEDIASUBTYPE_UYVY), 16);
  EXPECT_TRUE(isBottomUpFrameType(MEDIASUBTYPE_RGB24));
  EXPECT_FALSE(isBottomUpFrameType(MEDIASUBTYPE_Y800));
}

TEST(VideoFormatItem, TextFormParsesBackOnlyWhenExact) {
  for (const char* ok : {"UYVY (640x480)", "BY8 (1024x768) [Binning 2x]", "RGB32 (1x1)"}) {
    auto f = VideoFormatItem::fromString(std::string(ok));
    EXPECT_TRUE(f.isValid()) << ok;
    EXPECT_EQ(f.toString(), ok);
  }
  // Trailing text, a zero dimension and binning factors 0 and 1 are all refused. An unbinned
  // format thus has a single spelling, the one without a suffix.
  for (const char* bad :
       {"", "UYVY", "UYVY (640x480", "UYVY (640x480) ", "XYZ (640x480)", "UYVY (0x480)",
        "UYVY (640x480) [Binning 0x]", "UYVY (640x480) [Binning 1x]"}) {
    EXPECT_FALSE(VideoFormatItem::fromString(std::string(bad)).isValid()) << bad;
  }
}
