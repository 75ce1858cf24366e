// The chains on live simulated cameras (cameras.xml): de-Bayering with each start
// pattern, force-disable and force-enable, the ROI cut through the real pipeline, the
// display chain with and without a fix file, and changes while frames flow.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "orbelin/orbelin.h"
#include "orbelin/pixels/pixels.h"
#include "orbelin/sim.h"
#include "orbelin/sim/picture.h"
#include "server/frames/debayer_control.h"
#include "server/frames/filter_chain.h"

namespace zorvi::server {
namespace {

using namespace Orbelin;

// Streams from simulated cameras through the real filter chains and compares what arrives with the
// simulator's reference picture or with frames captured earlier. ChainDocument opens a camera,
// derives the sink and the device chain from the current settings and starts it. Capture receives
// the frames on the display path and on the sink path and copies both under one mutex. A test
// changes a setting, waits for further frames through waitFrames, then locks that mutex and
// compares. The library has to be initialised before a grabber is used, which the global
// environment here takes care of.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Both variables are set before InitLibrary, so they are in place when the library starts; the
    // last argument 1 replaces a value the shell may have set.
    setenv("ZORVI_CAMERAS", ZORVI_FRAMES_TEST_CAMERAS, 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(InitLibrary()) << getLastError().toString();
  }
  void TearDown() override { ExitLibrary(); }
};

// The initialiser at namespace scope registers the environment before main runs the tests.
// GoogleTest takes ownership and deletes the object, so nothing here frees it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// The last displayed frame and the last sink buffer, with a counter to wait on.
class Capture : public IDisplayTarget, public GrabberListener {
 public:
  // Copies the frame into tightly packed rows, so a test finds pixel (x, y) at (y * width + x) * 4
  // whatever stride the library used.
  void displayFrame(const DisplayFrame& f) override {
    std::lock_guard l(mutex_);
    width = f.width;
    height = f.height;
    shown.resize(static_cast<std::size_t>(f.width * f.height * 4));
    // The source advances by its stride and the copy by width * 4, so padding between source rows
    // is dropped.
    for (long y = 0; y < f.height; ++y)
      std::memcpy(shown.data() + y * f.width * 4, f.data + y * f.stride,
                  static_cast<std::size_t>(f.width * 4));
    shownNumber = f.frameNumber;
    ++shownCount_;
    cv_.notify_all();
  }
  // The bytes are copied in the buffer's own row order, and the type is kept with them so that a
  // test can interpret them later.
  void frameReady(Grabber&, smart_ptr<MemBuffer> buffer, std::uint32_t) override {
    std::lock_guard l(mutex_);
    sinkType = buffer->getFrameType();
    sink.assign(buffer->getPtr(), buffer->getPtr() + buffer->getBufferSize());
    ++sinkCount_;
    cv_.notify_all();
  }
  /// Waits for `n` more displayed frames and `n` more sink frames (when a sink is set).
  bool waitFrames(int n, bool withSink) {
    std::unique_lock l(mutex_);
    // The targets count from the moment of the call: with 7 frames shown and n = 3 the wait ends
    // at 10. Frames delivered earlier do not count.
    const int shownTarget = shownCount_ + n, sinkTarget = sinkCount_ + n;
    // Gives up after ten seconds and returns false, so a stalled stream fails the test instead of
    // hanging it.
    return cv_.wait_for(l, std::chrono::seconds(10), [&] {
      return shownCount_ >= shownTarget && (!withSink || sinkCount_ >= sinkTarget);
    });
  }
  // Tests hold this lock while they read the public fields. It must be released before waitFrames,
  // which locks the same non-recursive mutex.
  std::mutex& mutex() { return mutex_; }

  long width = 0, height = 0;
  std::vector<std::uint8_t> shown;  // RGB32, top line first
  std::uint32_t shownNumber = 0;
  FrameTypeInfo sinkType;
  std::vector<std::uint8_t> sink;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int shownCount_ = 0;
  int sinkCount_ = 0;
};

// A small document: a grabber, its de-Bayer control, a ROI transform and the chains.
class ChainDocument : public IDeBayerDocument {
 public:
  ChainDocument() : deBayer(*this, grabber.getDeBayerTransform()) {}
  ~ChainDocument() override {
    // The grabber holds pointers to the member capture, which is destroyed before the grabber, so
    // both registrations are taken back here while capture still exists.
    grabber.stopLive();
    grabber.removeListener(&capture);
    grabber.setDisplayTarget(nullptr);
    grabber.closeDev();
  }
  GUID currentColorSubtype() const override { return grabber.getVideoFormat().getSubtype(); }
  // The sink comes first because rebuild puts the fixFormat filter made by prepareSink into the
  // chain. The other order would install the chain with the filter of the previous settings.
  void applyFilterChange() override {
    prepareSink();
    rebuild();
  }
  // The device is opened first because prepareSink and rebuild read its video format. Target,
  // listener, sink and chain are all in place before startLive. False means that the device did
  // not open or the stream did not start.
  bool open(const wchar_t* display) {
    if (!grabber.openDevByDisplayName(display))
      return false;
    grabber.setDisplayTarget(&capture);
    grabber.addListener(&capture, GrabberListener::eFRAMEREADY);
    prepareSink();
    rebuild();
    return grabber.startLive(true);
  }
  void prepareSink() {
    const SinkFormatChoice c = chooseSinkFormat(currentColorSubtype(), deBayer.getForceEnable(),
                                                deBayer.getForceDisable(), 32);
    // The filter and the sink type are made from the same choice, so the format the chain is held
    // to and the format the sink asks for agree.
    fixFormat = makeFixFormatFilter(c);
    grabber.setSinkType(FrameHandlerSink::create(c.colorformat, 4));
  }
  // A failed ASSERT_TRUE records the failure and leaves this method only; the caller carries on.
  void rebuild() {
    DeviceChainSettings s;
    s.extensions = {&deBayer};
    s.roiTransform = roi.get();
    s.roi = region;
    const SIZE size = grabber.getVideoFormat().getSize();
    s.formatWidth = size.cx;
    s.formatHeight = size.cy;
    // The settings take plain pointers from fixFormat and roi, and the document's members keep
    // those filters alive.
    s.fixFormat = fixFormat.get();
    chain = buildDeviceChain(s);
    ASSERT_TRUE(installDeviceChain(grabber, chain)) << grabber.getLastError().toString();
  }

  // The grabber is declared ahead of deBayer because the constructor passes the grabber's de-Bayer
  // transform to it, and members are built in this order.
  Grabber grabber;
  CDeBayer deBayer;
  Capture capture;
  tROITransformPtr roi = tROITransformPtr::attach(new CROITransform);
  // Empty means that no region is requested. After a change on a live document, applyFilterChange
  // has to be called to bring it into the chain.
  std::optional<RECT> region;
  tFixFormatFilterPtr fixFormat;
  DeviceChain chain;
};

// Mean absolute difference of B, G, R between the shown frame and the device's reference
// picture, outside the frame-number stamps.
double differenceToReference(ChainDocument& doc, const wchar_t* display) {
  // Held for the whole comparison, so the picture, its size and its frame number belong to one
  // frame.
  std::lock_guard l(doc.capture.mutex());
  std::vector<std::uint8_t> ref;
  SIZE size{};
  EXPECT_TRUE(Sim::renderReferencePicture(display, doc.capture.shownNumber, ref, size));
  EXPECT_EQ(size.cx, doc.capture.width);
  EXPECT_EQ(size.cy, doc.capture.height);
  const RECT box = Sim::digitsBox(size);
  double sum = 0;
  long n = 0;
  // The code rows at the top and the box with the digits are skipped, each with two more pixels
  // around them, because de-Bayering mixes neighbouring pixels into the result. The outer two
  // pixels of the picture are left out likewise.
  for (long y = Sim::kCodeRows + 2; y < size.cy - 2; ++y) {
    if (y >= box.top - 2 && y < box.bottom + 2)
      continue;
    for (long x = 2; x < size.cx - 2; ++x)
      for (int c = 0; c < 3; ++c) {
        const auto i = static_cast<std::size_t>((y * size.cx + x) * 4 + c);
        sum += std::abs(int{doc.capture.shown[i]} - int{ref[i]});
        ++n;
      }
  }
  // With no pixel compared the result is 1e9, so a check against an upper limit fails instead of
  // passing on a mean of 0.
  return n ? sum / static_cast<double>(n) : 1e9;
}

// Pairs a simulated camera with the start pattern of the mosaic it delivers.
struct PatternCase {
  const wchar_t* display;
  tStartPattern pattern;
};

// The table is indexed by the enum value, BG 0 to RG 3. The XOR with 3 in the pattern test relies
// on the same numbering: it turns 0 into 3 (BG and RG) and 1 into 2 (GB and GR).
std::string patternName(tStartPattern p) {
  static const char* const names[] = {"BG", "GB", "GR", "RG"};
  return names[p];
}

class BayerPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(BayerPatternTest, DisplayedPictureMatchesTheReference) {
  const PatternCase& c = GetParam();
  ChainDocument doc;
  ASSERT_TRUE(doc.open(c.display)) << doc.grabber.getLastError().toString();
  doc.deBayer.setStartPatternIndex(startPatternIndexFromLibrary(c.pattern));
  for (int mode : {0, 1, 2}) {
    doc.deBayer.setMode(mode);
    // Three further frames give those already under way with the previous setting time to pass
    // before the picture is judged.
    ASSERT_TRUE(doc.capture.waitFrames(3, true));
    EXPECT_TRUE(doc.deBayer.isDeBayerActive());
    EXPECT_LT(differenceToReference(doc, c.display), 8.0) << "mode " << mode;
  }
  // The opposite pattern (red and blue exchanged) is plainly wrong.
  doc.deBayer.setStartPatternIndex(startPatternIndexFromLibrary(c.pattern ^ 3));
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  EXPECT_GT(differenceToReference(doc, c.display), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, BayerPatternTest,
                         ::testing::Values(PatternCase{L"Bayer BG (00000101)", eBG},
                                           PatternCase{L"Bayer GB (00000102)", eGB},
                                           PatternCase{L"Bayer GR (00000103)", eGR},
                                           PatternCase{L"Bayer RG (00000104)", eRG}),
                         [](const auto& test) { return patternName(test.param.pattern); });

// Grey means B = G = R in each pixel of the frame. A frame that was never captured has no pixels
// and counts as not grey.
bool shownIsGrey(ChainDocument& doc) {
  std::lock_guard l(doc.capture.mutex());
  for (std::size_t i = 0; i + 3 < doc.capture.shown.size(); i += 4) {
    if (doc.capture.shown[i] != doc.capture.shown[i + 1] ||
        doc.capture.shown[i] != doc.capture.shown[i + 2])
      return false;
  }
  return !doc.capture.shown.empty();
}

TEST(ForceSwitches, ForceDisableShowsTheRawDataAsGreyAndKeepsBY8) {
  const wchar_t* cam = L"Bayer BG (00000101)";
  ChainDocument doc;
  ASSERT_TRUE(doc.open(cam));
  ASSERT_TRUE(doc.capture.waitFrames(2, true));
  // Colour before the switch shows that the grey found afterwards comes from force-disable and not
  // from the camera.
  EXPECT_FALSE(shownIsGrey(doc));
  doc.deBayer.setForceDisable(true);
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  EXPECT_TRUE(shownIsGrey(doc));
  EXPECT_FALSE(doc.deBayer.isDeBayerActive());
  // The camera keeps its BY8 format; the switch changes what the sink and the display receive.
  EXPECT_EQ(doc.grabber.getVideoFormat().getSubtype(), MEDIASUBTYPE_BY8);
  std::lock_guard l(doc.capture.mutex());
  EXPECT_EQ(doc.capture.sinkType.subtype, MEDIASUBTYPE_Y800);
  // The grey value is the mosaic: at a red site (BG: odd row, odd column) the red of the
  // reference picture.
  std::vector<std::uint8_t> ref;
  SIZE size{};
  ASSERT_TRUE(Sim::renderReferencePicture(cam, doc.capture.shownNumber, ref, size));
  // All chosen rows and columns are odd, so each point is a red site of the BG mosaic. The
  // reference is stored as B, G, R, X, which puts red at i + 2.
  for (long y : {121L, 161L, 201L})
    for (long x : {1L, 41L, 151L, 301L}) {
      const auto i = static_cast<std::size_t>((y * size.cx + x) * 4);
      EXPECT_EQ(doc.capture.shown[i], ref[i + 2]) << x << "," << y;
      // Y800 has one byte per pixel, so the sink index is the display index without the factor 4.
      EXPECT_EQ(doc.capture.sink[static_cast<std::size_t>(y * size.cx + x)], ref[i + 2]);
    }
}

TEST(ForceSwitches, ForceEnableDeBayersAGreyCameraWithBayerData) {
  const wchar_t* cam = L"Grey Bayer (00000105)";
  ChainDocument doc;
  ASSERT_TRUE(doc.open(cam));
  ASSERT_TRUE(doc.capture.waitFrames(2, true));
  EXPECT_TRUE(shownIsGrey(doc));
  EXPECT_FALSE(doc.deBayer.isDeBayerActive());
  doc.deBayer.setStartPatternIndex(startPatternIndexFromLibrary(eGB));
  doc.deBayer.setForceEnable(true);
  // Checked before waiting for frames: the filter is held as soon as setForceEnable returns.
  ASSERT_TRUE(doc.deBayer.heldFilter());
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  EXPECT_TRUE(doc.deBayer.isDeBayerActive());
  EXPECT_LT(differenceToReference(doc, cam), 8.0);
  {
    // The block ends the lock before the next waitFrames.
    std::lock_guard l(doc.capture.mutex());
    EXPECT_EQ(doc.capture.sinkType.subtype, MEDIASUBTYPE_RGB32);
  }
  // Pattern changes reach the streaming filter (under its parameter lock).
  doc.deBayer.setStartPatternIndex(startPatternIndexFromLibrary(eRG));
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  // The data is a GB mosaic (G B over R G). Read as RG (R G over G B), each of the four sites is
  // taken for a wrong colour.
  EXPECT_GT(differenceToReference(doc, cam), 20.0);
  doc.deBayer.setForceEnable(false);
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  EXPECT_TRUE(shownIsGrey(doc));
}

TEST(LiveROI, BottomUpFramesAreCutAtTheRightRows) {
  ChainDocument doc;
  ASSERT_TRUE(doc.open(L"Colour (0000AB12)"));
  ASSERT_TRUE(doc.capture.waitFrames(2, true));
  std::vector<std::uint8_t> full;
  FrameTypeInfo fullType;
  {
    std::lock_guard l(doc.capture.mutex());
    full = doc.capture.sink;
    fullType = doc.capture.sinkType;
  }
  ASSERT_EQ(fullType.subtype, MEDIASUBTYPE_RGB24);
  // The region is 160 by 120 pixels. The uncut picture comes from an earlier frame, so the rows
  // compared must not change from frame to frame.
  doc.region = RECT{40, 100, 200, 220};
  doc.applyFilterChange();
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  std::lock_guard l(doc.capture.mutex());
  ASSERT_EQ(doc.capture.sinkType.width, 160);
  ASSERT_EQ(doc.capture.sinkType.height, 120);
  auto fullView = Pixels::viewOf(static_cast<const std::uint8_t*>(full.data()), fullType);
  auto cutView = Pixels::viewOf(static_cast<const std::uint8_t*>(doc.capture.sink.data()),
                                doc.capture.sinkType);
  // Row y of the cut must equal row y + 100 of the full picture from byte 40 * 3 = 120, over 480
  // bytes. In the bottom-up memory of a 240-row frame, the cut starts at row 240 - 220 = 20.
  for (long y = 0; y < 120; ++y)
    ASSERT_EQ(std::memcmp(cutView.data + y * cutView.stride,
                          fullView.data + (y + 100) * fullView.stride + 40L * 3, 160UL * 3),
              0)
        << "row " << y;
  EXPECT_EQ(doc.capture.width, 160);
}

TEST(LiveROI, PanningWhileLiveMovesTheCutAtOnce) {
  ChainDocument doc;
  // Set before open, so the first chain already cuts and no second rebuild is needed.
  doc.region = RECT{0, 100, 64, 164};
  ASSERT_TRUE(doc.open(L"Colour (0000AB12)"));
  ASSERT_TRUE(doc.capture.waitFrames(2, true));
  std::vector<std::uint8_t> before;
  {
    std::lock_guard l(doc.capture.mutex());
    before = doc.capture.sink;
  }
  // The steps alternate between -1 and +3 and gain 2 a pair. The left edge reaches its limit 320 -
  // 64 = 256 within the 150 pairs, and the last step is a +3 that ends on the limit.
  for (int i = 0; i < 300; ++i)
    doc.roi->moveBy(i % 2 ? 3 : -1, 0);  // ends at x = 300 - 64 after clamping
  const RECT r = doc.roi->getEffectiveRect();
  EXPECT_EQ(r.right - r.left, 64);
  EXPECT_EQ(r.left, 256);
  ASSERT_TRUE(doc.capture.waitFrames(3, true));
  std::lock_guard l(doc.capture.mutex());
  EXPECT_EQ(doc.capture.sinkType.width, 64);
  EXPECT_NE(doc.capture.sink, before);  // another part of the colour bars
}

class DisplayChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/zorvi-frames-live-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(DisplayChainTest, FixFileCorrectsTheDisplayInBufferOrder) {
  ChainDocument doc;
  ASSERT_TRUE(doc.open(L"Colour (0000AB12)"));
  // The folder is still empty, so no fix filter is returned and the frames that follow serve as
  // the uncorrected picture.
  EXPECT_FALSE(installDisplayChain(doc.grabber, {dir_ + "/"}));
  ASSERT_TRUE(doc.capture.waitFrames(2, false));
  std::vector<std::uint8_t> plain;
  {
    std::lock_guard l(doc.capture.mutex());
    plain = doc.capture.shown;
  }
  // -20 for the first half of the RGB32 buffer: the bottom half of the picture.
  std::string table(320UL * 120 * 4, static_cast<char>(-20));
  // The file is named after the serial 0000AB12 without its leading zeros. The temporary stream
  // closes at the end of the statement, so the table is complete on disk before the chain looks
  // for it.
  std::ofstream(dir_ + "/AB12.dat", std::ios::binary) << table;
  tDeviceFixFilterPtr fix = installDisplayChain(doc.grabber, {dir_ + "/"});
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->file()->size(), table.size());
  ASSERT_TRUE(doc.capture.waitFrames(3, false));
  std::lock_guard l(doc.capture.mutex());
  // The table covers memory rows 0 to 119. Stored bottom-up, picture row 130 is memory row 109 and
  // is corrected, while picture row 110 is memory row 129 and is not.
  for (long y : {20L, 110L, 130L, 230L})
    for (long x : {5L, 100L, 310L})
      for (int c = 0; c < 3; ++c) {
        const auto i = static_cast<std::size_t>((y * 320 + x) * 4 + c);
        const int p = plain[i];
        // In the corrected half 100 becomes 80 and 10 stops at 0, while a saturated 255 stays 255.
        const int expected = y < 120 || p == 255 ? p : std::max(0, p - 20);
        EXPECT_EQ(doc.capture.shown[i], expected) << x << "," << y << " channel " << c;
      }
}

TEST_F(DisplayChainTest, DeviceWithoutSerialGetsThePassThrough) {
  ChainDocument doc;
  ASSERT_TRUE(doc.open(L"No Serial"));
  EXPECT_FALSE(installDisplayChain(doc.grabber, {dir_ + "/"}));
  const tFrameFilterList filters = doc.grabber.getDisplayFrameFilters();
  ASSERT_EQ(filters.size(), 1u);
  // The cast gives both sides the same base type, so this compares the identity of the shared
  // pass-through filter.
  EXPECT_EQ(filters[0], static_cast<IFrameFilter*>(dummyUpdateFilter()));
  ASSERT_TRUE(doc.capture.waitFrames(2, true));
}

}  // namespace
}  // namespace zorvi::server
