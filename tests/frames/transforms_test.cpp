// The ROI, fix-format and FourCC transforms, driven directly with frames in memory.
#include "server/frames/transforms.h"

#include <gtest/gtest.h>

#include <thread>

#include "orbelin/src/pipeline.h"
#include "tests/frames/frame_support.h"

namespace zorvi::server {
namespace {

using Orbelin::FrameTypeInfo;
using Orbelin::RECT;
using test::TestFrame;

// Drives the transforms by hand in the order a stream would: ask for output types, notify the
// start, then transform frames held in memory. Source frames are filled by patternByte, which
// computes a byte from its memory row and byte offset, so a copied byte tells where it came from.
// For row 50, byte 100 it gives 1550 + 700 + 6 = 2256, stored as 208. runROI performs the whole
// sequence for a region transform, and linesAre checks the result against the same formula. The
// last test runs a transform through the library's own chain functions.
std::uint8_t patternByte(long row, long byte) {
  return static_cast<std::uint8_t>(row * 31 + byte * 7 + (row >> 3));
}

// Fills whole strides, padding included. The rows are memory rows, so in a bottom-up format row 0
// is the lowest line of the picture.
TestFrame patterned(Orbelin::tColorformatEnum cf, long w, long h) {
  TestFrame f(cf, w, h);
  const long stride = static_cast<long>(f.getFrameType().stride());
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < stride; ++x)
      f.bytes()[static_cast<std::size_t>(y * stride + x)] = patternByte(y, x);
  return f;
}

// When hasOutput is false, out holds the source type and not a negotiated one.
struct Cut {
  bool hasOutput = false;
  FrameTypeInfo out;
  std::vector<std::uint8_t> bytes;
};

// Negotiates, starts and runs one frame through a ROI transform.
Cut runROI(CROITransform& roi, const TestFrame& src) {
  Cut c;
  std::vector<FrameTypeInfo> outs;
  // outs.front() is read only after S_OK; S_FALSE is the answer for a region without area.
  c.hasOutput = roi.getTransformOutputTypes(src.getFrameType(), outs) == Orbelin::S_OK;
  c.out = c.hasOutput ? outs.front() : src.getFrameType();
  // The start has to come before transform, because this is where the rectangle is clamped to the
  // frame size.
  EXPECT_EQ(roi.notifyStart(src.getFrameType(), c.out), Orbelin::S_OK);
  TestFrame dest(c.out);
  // A type with buffer size 0 gives a frame without bytes; the single marker byte gives it memory.
  if (dest.bytes().empty())
    dest.bytes().resize(1, 0xEE);
  EXPECT_EQ(roi.transform(src, dest), Orbelin::S_OK);
  c.bytes = dest.bytes();
  return c;
}

// The expected bytes of a cut: `rows` memory rows from `firstRow`, each from `byte`.
bool linesAre(const Cut& c, long firstRow, long byte, long lineBytes, long rows) {
  // Checked first so that the loops cannot read past the end of a short result. Lines are taken as
  // unpadded, which holds for the RGB24 cases since 600 and 300 bytes are multiples of 4.
  if (c.bytes.size() < static_cast<std::size_t>(lineBytes * rows))
    return false;
  for (long y = 0; y < rows; ++y)
    for (long x = 0; x < lineBytes; ++x)
      if (c.bytes[static_cast<std::size_t>(y * lineBytes + x)] !=
          patternByte(firstRow + y, byte + x))
        return false;
  return true;
}

// The rectangle is the request in picture coordinates, top line first. Width and height are what
// is left after clamping, and firstRow and firstByte are a position in source memory.
struct ROICase {
  const char* name;
  Orbelin::tColorformatEnum cf;
  RECT rect;
  long width, height;        // reported output size
  long firstRow, firstByte;  // where the first destination line comes from
};

class ROICutTest : public ::testing::TestWithParam<ROICase> {};

TEST_P(ROICutTest, CutsTheRectangleWithTheRowRuleOfTheSubtype) {
  const ROICase& c = GetParam();
  TestFrame src = patterned(c.cf, 640, 480);
  auto roiPtr = tROITransformPtr::attach(
      new CROITransform(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom));
  CROITransform& roi = *roiPtr;
  Cut cut = runROI(roi, src);
  ASSERT_TRUE(cut.hasOutput);
  EXPECT_EQ(cut.out.width, c.width);
  EXPECT_EQ(cut.out.height, c.height);
  EXPECT_EQ(cut.out.subtype, src.getFrameType().subtype);
  // Bytes per pixel, despite the name: 3 for RGB24, so a cut of 200 by 200 needs 120000 bytes.
  const long bpp = src.getFrameType().getBitsPerPixel() / 8;
  EXPECT_EQ(cut.out.buffersize, static_cast<std::uint32_t>(c.width * c.height * bpp));
  EXPECT_TRUE(linesAre(cut, c.firstRow, c.firstByte, c.width * bpp, c.height));
}

// A bottom-up format starts at memory row 480 - bottom, so a bottom of 100 gives row 380. The byte
// offset is left times the bytes per pixel: 100 gives 300 in RGB24 and 400 in RGB32. The region
// past the corner is clamped to 640 and 480, which leaves 40 by 80. The whole frame starts at row
// 0 under either row rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, ROICutTest,
    ::testing::Values(
        // Bottom-up RGB24: the first memory line is source row 480 - 250.
        ROICase{"Rgb24BottomUp", Orbelin::eRGB24, {100, 50, 300, 250}, 200, 200, 230, 300},
        ROICase{"Rgb32BottomUp", Orbelin::eRGB32, {100, 50, 300, 250}, 200, 200, 230, 400},
        // Top-down Y800: row 50, byte 100.
        ROICase{"Y800TopDown", Orbelin::eY800, {100, 50, 300, 250}, 200, 200, 50, 100},
        // Partly outside: clamped to (0, 0, 100, 100).
        ROICase{"NegativeCornerY800", Orbelin::eY800, {-10, -10, 100, 100}, 100, 100, 0, 0},
        ROICase{"NegativeCornerRgb24", Orbelin::eRGB24, {-10, -10, 100, 100}, 100, 100, 380, 0},
        ROICase{"PastTheRightAndBottom", Orbelin::eY800, {600, 400, 700, 500}, 40, 80, 400, 600},
        ROICase{"WholeFrameRgb8", Orbelin::eRGB8, {0, 0, 640, 480}, 640, 480, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ROITransform, ClampedRectangleIsInForceAtStreamStart) {
  TestFrame src = patterned(Orbelin::eY800, 640, 480);
  auto roiPtr = tROITransformPtr::attach(new CROITransform(-10, -10, 100, 100));
  CROITransform& roi = *roiPtr;
  runROI(roi, src);
  const RECT e = roi.getEffectiveRect();
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.right, 100);
  EXPECT_EQ(e.bottom, 100);
}

TEST(ROITransform, RectanglesWithoutAreaGiveNoOutputAndCopyNothing) {
  TestFrame src = patterned(Orbelin::eRGB24, 640, 480);
  // In turn: left and right exchanged, top and bottom exchanged, zero width, wholly right of the
  // frame and wholly left of it.
  for (RECT r : {RECT{300, 50, 100, 250}, RECT{100, 250, 300, 50}, RECT{100, 50, 100, 250},
                 RECT{700, 10, 800, 20}, RECT{-50, 10, -10, 20}}) {
    auto roiPtr = tROITransformPtr::attach(new CROITransform);
    CROITransform& roi = *roiPtr;
    // setRect judges the rectangle by itself, without a frame size. {700, 10, 800, 20} is accepted
    // here although hasAreaIn(640, 480) is false for it.
    EXPECT_EQ(roi.setRect(r), r.right > r.left && r.bottom > r.top);
    EXPECT_EQ(roi.hasAreaIn(640, 480), false);
    std::vector<FrameTypeInfo> outs;
    EXPECT_EQ(roi.getTransformOutputTypes(src.getFrameType(), outs), Orbelin::S_FALSE);
    // Run anyway (a library that ignores the missing type): nothing is written.
    ASSERT_EQ(roi.notifyStart(src.getFrameType(), src.getFrameType()), Orbelin::S_OK);
    TestFrame dest(Orbelin::eRGB24, 10, 10);
    // The marker fill makes a single written byte visible in the count below.
    dest.bytes().assign(dest.bytes().size(), 0xEE);
    EXPECT_EQ(roi.transform(src, dest), Orbelin::S_OK);
    EXPECT_EQ(std::count(dest.bytes().begin(), dest.bytes().end(), 0xEE),
              static_cast<long>(dest.bytes().size()));
  }
}

TEST(ROITransform, SmallerDestinationOrSourceNeverOverruns) {
  // The library hands a destination smaller than the output type, or a smaller frame
  // than the stream started with: the copy stays inside both.
  TestFrame src = patterned(Orbelin::eY800, 640, 480);
  auto roiPtr = tROITransformPtr::attach(new CROITransform(100, 50, 300, 250));
  CROITransform& roi = *roiPtr;
  Cut c = runROI(roi, src);
  TestFrame tinyDest(FrameTypeInfo(Orbelin::MEDIASUBTYPE_Y800, 200, 200, 1000));
  EXPECT_EQ(roi.transform(src, tinyDest), Orbelin::S_OK);
  EXPECT_EQ(tinyDest.bytes()[999], patternByte(54, 299));
  // The stream was started with 640 by 480, and the region reaches beyond this smaller frame on
  // the right and at the bottom. Its first pixel (100, 50) still lies inside and has to be copied.
  TestFrame smallSrc = patterned(Orbelin::eY800, 160, 120);
  TestFrame dest(c.out);
  EXPECT_EQ(roi.transform(smallSrc, dest), Orbelin::S_OK);
  EXPECT_EQ(dest.bytes()[0], patternByte(50, 100));
}

// The expected rectangle is the start rectangle (100, 50, 300, 250) after the shift and after
// clamping to 640 by 480.
struct ShiftCase {
  const char* name;
  long dx, dy;
  RECT expected;
};

class ROIShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ROIShiftTest, LiveShiftKeepsTheSizeAndStaysInsideTheFrame) {
  const ShiftCase& c = GetParam();
  TestFrame src = patterned(Orbelin::eY800, 640, 480);
  auto roiPtr = tROITransformPtr::attach(new CROITransform(100, 50, 300, 250));
  CROITransform& roi = *roiPtr;
  // The start tells the transform the frame size; without it moveBy has nothing to clamp against.
  runROI(roi, src);
  const RECT r = roi.moveBy(c.dx, c.dy);
  // The returned, the requested and the effective rectangle agree after a live shift, so a later
  // start would begin from the clamped place.
  for (const RECT& got : {r, roi.getRect(), roi.getEffectiveRect()}) {
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.bottom, c.expected.bottom);
  }
  // The next frame is cut at the new place without a restart.
  TestFrame dest(Orbelin::eY800, 200, 200);
  ASSERT_EQ(roi.transform(src, dest), Orbelin::S_OK);
  EXPECT_EQ(dest.bytes()[0], patternByte(c.expected.top, c.expected.left));
  // The last of the 40000 bytes is the bottom right pixel. Right and bottom are exclusive, hence
  // the - 1.
  EXPECT_EQ(dest.bytes()[199 * 200 + 199],
            patternByte(c.expected.bottom - 1, c.expected.right - 1));
}

// The size of 200 by 200 is kept, so the furthest left edge is 640 - 200 = 440 and the furthest
// top edge is 480 - 200 = 280.
INSTANTIATE_TEST_SUITE_P(
    Edges, ROIShiftTest,
    ::testing::Values(ShiftCase{"Inside", 20, -30, {120, 20, 320, 220}},
                      ShiftCase{"PastLeft", -500, 0, {0, 50, 200, 250}},
                      ShiftCase{"PastTop", 0, -500, {100, 0, 300, 200}},
                      ShiftCase{"PastRight", 1000, 0, {440, 50, 640, 250}},
                      ShiftCase{"PastBottom", 0, 1000, {100, 280, 300, 480}},
                      ShiftCase{"PastTopLeftCorner", -1000, -1000, {0, 0, 200, 200}},
                      ShiftCase{"PastBottomRightCorner", 1000, 1000, {440, 280, 640, 480}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ROITransform, ShiftBeforeTheFirstStreamMovesTheRequestedRectangle) {
  auto roiPtr = tROITransformPtr::attach(new CROITransform(10, 10, 50, 50));
  CROITransform& roi = *roiPtr;
  // No stream has started and no frame size is known, so the result is not clamped: 10 - 20 stays
  // -10.
  const RECT r = roi.moveBy(-20, 5);
  EXPECT_EQ(r.left, -10);
  EXPECT_EQ(r.top, 15);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 55);
}

TEST(ROITransform, ShiftWhileFramesAreCutIsSafe) {
  // The user pans while the delivery thread cuts frames (run under ThreadSanitizer).
  TestFrame src = patterned(Orbelin::eRGB32, 320, 240);
  auto roiPtr = tROITransformPtr::attach(new CROITransform(0, 0, 64, 48));
  CROITransform& roi = *roiPtr;
  Cut c = runROI(roi, src);
  // Both counters are shared between the two threads and therefore atomic; each transform writes
  // to a destination that belongs to the cutter thread.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread cutter([&] {
    TestFrame dest(c.out);
    while (!stop.load()) {
      if (roi.transform(src, dest) != Orbelin::S_OK)
        ++bad;
    }
  });
  // The steps run from -3 to 3 across and from -2 to 2 down. Starting at the corner (0, 0), the
  // moves meet the left and top limits while frames are being cut.
  for (int i = 0; i < 2000; ++i)
    roi.moveBy((i % 7) - 3, (i % 5) - 2);
  // Set before join, as the cutter loops until it sees the flag.
  stop = true;
  cutter.join();
  EXPECT_EQ(bad.load(), 0);
  const RECT e = roi.getEffectiveRect();
  EXPECT_EQ(e.right - e.left, 64);
  EXPECT_EQ(e.bottom - e.top, 48);
}

TEST(FixFormatFilter, AcceptsItsFormatOnlyAndChangesNothing) {
  auto f = tFixFormatFilterPtr::attach(new CFixFormatFilter(Orbelin::eRGB24));
  EXPECT_EQ(f->checkInputType(FrameTypeInfo::make(Orbelin::eRGB24, 8, 8)), Orbelin::S_OK);
  EXPECT_NE(f->checkInputType(FrameTypeInfo::make(Orbelin::eRGB32, 8, 8)), Orbelin::S_OK);
  // The filter acts as a gate in negotiation: it declares that it works in place and leaves the
  // data alone, so one frame can serve as source and destination below.
  EXPECT_FALSE(f->modifiesData());
  EXPECT_EQ(f->isInPlace(), 1);
  TestFrame frame = patterned(Orbelin::eRGB24, 8, 8);
  const auto before = frame.bytes();
  EXPECT_EQ(f->transform(frame, frame), Orbelin::S_OK);
  EXPECT_EQ(frame.bytes(), before);
}

TEST(ChangeFourCC, RelabelsBY8AsY800WithIdenticalBytes) {
  CChangeFourCCTransform* t = relabelBY8ToY800();
  // Repeated calls return the same shared object, so the test does not release it.
  EXPECT_EQ(t, relabelBY8ToY800());
  TestFrame src = patterned(Orbelin::eBY8, 64, 32);
  std::vector<FrameTypeInfo> outs;
  ASSERT_EQ(t->getTransformOutputTypes(src.getFrameType(), outs), Orbelin::S_OK);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].subtype, Orbelin::MEDIASUBTYPE_Y800);
  EXPECT_EQ(outs[0].width, 64);
  EXPECT_EQ(outs[0].height, 32);
  outs.clear();
  // An input that is not BY8 gets S_FALSE and no relabelled type.
  EXPECT_EQ(t->getTransformOutputTypes(FrameTypeInfo::make(Orbelin::eY800, 64, 32), outs),
            Orbelin::S_FALSE);
  TestFrame dest(Orbelin::eY800, 64, 32);
  ASSERT_EQ(t->transform(src, dest), Orbelin::S_OK);
  EXPECT_EQ(dest.bytes(), src.bytes());
}

TEST(ChangeFourCC, SmallerOrMissingDestinationFails) {
  auto t = Orbelin::smart_com<CChangeFourCCTransform>::attach(
      new CChangeFourCCTransform(Orbelin::MEDIASUBTYPE_BY8, Orbelin::MEDIASUBTYPE_Y800));
  TestFrame src = patterned(Orbelin::eBY8, 64, 32);
  // The source has 64 * 32 = 2048 bytes. A destination of 100 bytes is refused rather than filled
  // in part, and so is one without memory.
  TestFrame small(FrameTypeInfo(Orbelin::MEDIASUBTYPE_Y800, 64, 32, 100));
  EXPECT_NE(t->transform(src, small), Orbelin::S_OK);
  TestFrame none(FrameTypeInfo(Orbelin::MEDIASUBTYPE_Y800, 64, 32, 0));
  EXPECT_NE(t->transform(src, none), Orbelin::S_OK);
  // A larger destination gets the source's bytes, the rest untouched.
  TestFrame big(FrameTypeInfo(Orbelin::MEDIASUBTYPE_Y800, 64, 32, 64 * 32 + 10));
  big.bytes().assign(big.bytes().size(), 0xEE);
  EXPECT_EQ(t->transform(src, big), Orbelin::S_OK);
  EXPECT_TRUE(std::equal(src.bytes().begin(), src.bytes().end(), big.bytes().begin()));
  // The buffer has 2058 bytes, so the last one lies beyond the 2048 copied.
  EXPECT_EQ(big.bytes().back(), 0xEE);
}

}  // namespace
}  // namespace zorvi::server

namespace zorvi::server {
namespace {

// Relabelling in a chain changes the frame's type and leaves its pointer alone, unlike the direct
// transform call, which copies into a destination.
TEST(ChangeFourCC, InAChainTheFrameMemoryGoesOnWithoutACopy) {
  TestFrame src = patterned(Orbelin::eBY8, 64, 32);
  Orbelin::detail::Chain chain;
  Orbelin::Error error;
  ASSERT_TRUE(Orbelin::detail::negotiateFilters(
      src.getFrameType(), {Orbelin::tFrameFilterPtr(relabelBY8ToY800())}, chain, error))
      << error.toString();
  EXPECT_EQ(chain.out.subtype, Orbelin::MEDIASUBTYPE_Y800);
  // The frame wraps the source's memory without owning a copy, so an equal pointer after the run
  // proves that nothing was copied.
  Orbelin::detail::LibFrame frame(src.getFrameType(), src.getPtr(), src.getSampleDesc());
  // False marks the memory as not to be written to. A chain that had copied the frame into memory
  // of its own could have set it to true.
  bool writable = false;
  Orbelin::DeBayerTransform debayer;
  ASSERT_TRUE(Orbelin::detail::runChain(chain, frame, writable, debayer));
  EXPECT_EQ(frame.ptr, src.getPtr());
  EXPECT_FALSE(writable);  // still the device's memory
  EXPECT_EQ(frame.type.subtype, Orbelin::MEDIASUBTYPE_Y800);
  EXPECT_EQ(frame.type.buffersize, src.getFrameType().buffersize);
}

}  // namespace
}  // namespace zorvi::server
