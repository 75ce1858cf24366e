// Frame filter chains, type negotiation and the named filters.
#include <cstring>

#include "orbelin/pixels/pixels.h"
#include "tests/orbelin/fixture.h"

using namespace Orbelin;
using namespace orbelin_test;

namespace {

// Accepts exactly one subtype and records what it was given.
class OnlyFilter : public FrameUpdateFilterImpl<OnlyFilter> {
 public:
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"Only", eFC_GENERIC); }
  explicit OnlyFilter(GUID subtype) : subtype_(subtype) {}
  // Only the subtype is given, which leaves the size open. Negotiation fills it in: the type
  // passed to onStreamStart() has the camera's width of 640.
  void listInputTypes(std::vector<FrameTypeInfo>& types) override { types.emplace_back(subtype_); }
  bool onStreamStart(const FrameTypeInfo& in, const FrameTypeInfo&) override {
    started = in;
    return true;
  }
  // good keeps up with frames only while every frame has the accepted subtype, so equal counters
  // at the end mean that no unconverted frame slipped through.
  bool updateFrame(IFrame& frame) override {
    if (frame.getFrameType().subtype == subtype_)
      ++good;
    ++frames;
    return true;
  }
  bool modifiesData() const override { return false; }
  FrameTypeInfo started;
  std::atomic<int> frames{0}, good{0};

 private:
  GUID subtype_;
};

// A filter that needs the stream and refuses everything.
class RefuseAll : public FrameUpdateFilterImpl<RefuseAll> {
 public:
  // The failed start must contain this name in its error text, so the test below depends on the
  // spelling.
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"Refuse All", eFC_GENERIC); }
  void listInputTypes(std::vector<FrameTypeInfo>& types) override {
    // No conversion leads to this subtype, so negotiation cannot put a step in front of the filter
    // to satisfy it.
    types.emplace_back(fourccSubtype("ABCD"));
  }
  bool updateFrame(IFrame&) override { return true; }
};

// Reads a switch or a number as a long. COM stores a true VT_BOOL as -1, so it is mapped to 1
// here; otherwise the check of Flip H against 1 would fail.
long paramLong(IFrameFilter* f, const wchar_t* name) {
  VARIANT v;
  EXPECT_EQ(f->getParameter(name, &v), S_OK);
  return v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : v.lVal;
}

}  // namespace

TEST(Negotiation, AFilterThatTakesOnlyRGB32BehindAUYVYCameraGetsRGB32) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  auto* f = new OnlyFilter(MEDIASUBTYPE_RGB32);
  // attach() takes over the reference that new created instead of adding one, which is why the
  // counts below are 2 with the grabber's and 1 after it lets go. The raw pointer f is valid as
  // long as keep lives.
  tFrameFilterPtr keep = tFrameFilterPtr::attach(f);
  ASSERT_TRUE(g.setDeviceFrameFilters(f));
  auto sink = FrameHandlerSink::create(eY800, 3);
  ASSERT_TRUE(g.setSinkType(sink));
  ASSERT_TRUE(g.startLive(false)) << g.getLastError().toString();
  ASSERT_TRUE(waitFor([&] { return f->frames >= 3 && sink->getFrameCount() >= 3; }));
  g.stopLive();
  EXPECT_EQ(f->started.subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(f->started.width, 640);
  EXPECT_EQ(f->good.load(), f->frames.load());
  // The sink behind it still gets its own format, and the picture survives both steps.
  EXPECT_EQ(sink->getLastAcqMemBuffer()->getColorformat(), eY800);
  EXPECT_TRUE(Sim::decodeFrameNumber(*sink->getLastAcqMemBuffer()).has_value());
  EXPECT_EQ(f->refCount(), 2u);  // ours and the grabber's
  g.setDeviceFrameFilters(nullptr);
  EXPECT_EQ(f->refCount(), 1u);
}

TEST(Negotiation, AChainThatCannotConnectFailsTheStartNamingTheFilter) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  tFrameFilterPtr f = tFrameFilterPtr::attach(new RefuseAll);
  ASSERT_TRUE(g.setDeviceFrameFilters(f.get()));
  // Both calls have to connect the chain, so the refusal shows in prepareLive() already and again
  // in startLive().
  EXPECT_FALSE(g.prepareLive(false));
  EXPECT_FALSE(g.startLive(false));
  EXPECT_EQ(g.getLastError().getVal(), eINCOMPATIBLE_FILTER);
  EXPECT_NE(g.getLastError().toString().find("Refuse All"), std::string::npos);
  EXPECT_FALSE(g.isLive());
}

TEST(Negotiation, DeBayerTransformIsActiveForBayerStreamsOnly) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamBayer));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eRGB32, 2)));
  auto t = g.getDeBayerTransform();
  EXPECT_TRUE(t->isActive());
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eBY8, 2)));  // raw frames: nothing to do
  EXPECT_FALSE(t->isActive());
  ASSERT_TRUE(g.openDevByDisplayName(kCamMono));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eRGB32, 2)));
  EXPECT_FALSE(t->isActive());
  // The transform object is the same one across device changes, so a pointer taken once keeps
  // reporting the state of the current stream.
  EXPECT_EQ(t.get(), g.getDeBayerTransform().get());
}

TEST(Negotiation, BayerDeviceGivesTheTransformItsStartPattern) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamBayer));  // a BG sensor
  auto t = g.getDeBayerTransform();
  EXPECT_EQ(t->getStartPattern(), eBG);
  // A value that differs from the sensor's order, so that finding eBG again after the format
  // change can only come from the change itself.
  t->setStartPattern(eRG);
  auto descs = g.getAvailableVideoFormatDescs();
  ASSERT_TRUE(descs && descs->size() > 1);
  const auto& binned = (*descs)[1];
  ASSERT_EQ(binned->getBinningFactor(), 2);
  ASSERT_TRUE(g.setVideoFormat(binned->createVideoFormat(binned->getMaxSize())));
  EXPECT_EQ(t->getStartPattern(), eBG);  // the new format's order, as the device reports it
  // Differs from eBG, so a reset on opening the next device would be noticed.
  t->setStartPattern(eGR);
  ASSERT_TRUE(g.openDevByDisplayName(kCamHD));  // not Bayer: the user's choice stays
  EXPECT_EQ(t->getStartPattern(), eGR);
}

TEST(NamedFilters, AllThreeExistWithTheirParameters) {
  EXPECT_FALSE(FilterLoader::createFilter("No Such Filter"));
  auto debayer = FilterLoader::createFilter("DeBayer", "");
  auto denoise = FilterLoader::createFilter("DeNoise", "");
  auto rotate = FilterLoader::createFilter("Rotate Flip", "");
  ASSERT_TRUE(debayer && denoise && rotate);
  debayer->lockParameters();
  EXPECT_EQ(debayer->setParameter(L"Start Pattern", makeVariantI4(3)), S_OK);
  EXPECT_EQ(debayer->setParameter(L"Mode", makeVariantI4(1)), S_OK);
  debayer->unlockParameters();
  EXPECT_EQ(paramLong(debayer.get(), L"Start Pattern"), 3);
  EXPECT_EQ(paramLong(debayer.get(), L"Mode"), 1);
  // A level above the limit is not an error: the call returns S_OK and stores the limit.
  EXPECT_EQ(denoise->setParameter(L"DeNoise Level", makeVariantI4(9)), S_OK);
  EXPECT_EQ(paramLong(denoise.get(), L"DeNoise Level"), 5);  // clamped
  EXPECT_EQ(rotate->setParameter(L"Flip H", makeVariantBool(true)), S_OK);
  EXPECT_EQ(paramLong(rotate.get(), L"Flip H"), 1);
  EXPECT_EQ(rotate->setParameter(L"No Such Parameter", makeVariantI4(1)), E_INVALIDARG);
  std::string data;
  ASSERT_EQ(rotate->getFilterData(data), S_OK);
  // The saved text has one name=value line per parameter, with switches written as 0 or 1. Order
  // and final newline are part of the comparison.
  EXPECT_EQ(data, "Rotation Angle=0\nFlip H=1\nFlip V=0\n");
  // Flip V is left out: a text naming only some of the parameters is accepted.
  EXPECT_EQ(rotate->setFilterData("Rotation Angle=90\nFlip H=0\n"), S_OK);
  EXPECT_EQ(paramLong(rotate.get(), L"Rotation Angle"), 90);
  // A value that is no number and a name that does not exist are both refused, and the angle of 90
  // set before must survive both attempts.
  EXPECT_NE(rotate->setFilterData("Rotation Angle=ninety\n"), S_OK);
  EXPECT_NE(rotate->setFilterData("Bogus=1\n"), S_OK);
  EXPECT_EQ(paramLong(rotate.get(), L"Rotation Angle"), 90);
  EXPECT_EQ(FilterLoader::getAvailableFrameFilters()->size(), 3u);
}

TEST(NamedFilters, RotateFlipTurnsTheStreamAndKeepsTheCode) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamHD));
  ASSERT_TRUE(g.setVideoFormat(L"RGB32 (640x480)"));
  auto rotate = FilterLoader::createFilter("Rotate Flip");
  rotate->setParameter(L"Rotation Angle", makeVariantI4(90));
  rotate->setParameter(L"Flip V", makeVariantBool(true));
  ASSERT_TRUE(g.setDeviceFrameFilters(rotate.get()));
  // The quarter turn swaps 640x480 to 480x640, and the grabber reports this before live video
  // starts.
  EXPECT_EQ(g.getVideoDataDimension(), (SIZE{480, 640}));
  auto sink = FrameHandlerSink::create(eRGB32, 2);
  ASSERT_TRUE(g.setSinkType(sink));
  ASSERT_TRUE(g.startLive(false));
  ASSERT_TRUE(waitFor([&] { return sink->getFrameCount() >= 2; }));
  g.stopLive();
  auto b = sink->getLastAcqMemBuffer();
  EXPECT_EQ(b->getSize(), (SIZE{480, 640}));
  // A quarter turn combined with a flip mirrors the picture along a diagonal, so the code strip's
  // row becomes a column and must still decode. An unreadable code becomes 0 and fails against a
  // nonzero frame number.
  EXPECT_EQ(Sim::decodeFrameNumber(*b).value_or(0), b->getFrameNumber());
}

TEST(NamedFilters, DeNoiseAveragesOverTheLevelsFrames) {
  // A constant frame after a step: the average moves by 1/2^level per frame.
  auto denoise = FilterLoader::createFilter("DeNoise");
  denoise->setParameter(L"DeNoise Level", makeVariantI4(2));
  FrameTypeInfo t = FrameTypeInfo::make(eY800, 8, 2);
  // No grabber is involved: the test makes the calls of a stream itself, in order: type check,
  // start, one transform per frame, stop. An 8x2 Y800 frame has 16 bytes, the size of px.
  ASSERT_EQ(denoise->checkInputType(t), S_OK);
  ASSERT_EQ(denoise->notifyStart(t, t), S_OK);
  std::vector<std::uint8_t> px(16);
  // A minimal frame that owns nothing: type and ptr point to the test's t and px, which outlive
  // it.
  struct F : IFrame {
    const FrameTypeInfo& getFrameType() const override { return *type; }
    std::uint8_t* getPtr() const override { return ptr; }
    const tsMediaSampleDesc& getSampleDesc() const override { return desc; }
    const FrameTypeInfo* type;
    std::uint8_t* ptr;
    tsMediaSampleDesc desc;
  } frame;
  frame.type = &t;
  frame.ptr = px.data();
  std::fill(px.begin(), px.end(), 0);
  // The black frame gives the average its starting value of 0. Input and output are the same
  // frame, so the result replaces the pixels in px.
  ASSERT_EQ(denoise->transform(frame, frame), S_OK);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    // The previous call left the average in px, so the constant input must be written again before
    // each step.
    std::fill(px.begin(), px.end(), 200);
    ASSERT_EQ(denoise->transform(frame, frame), S_OK);
    seen.push_back(px[5]);
  }
  // Each step closes a quarter of the gap to 200: 0 + 200/4 = 50, then 50 + 150/4 = 87.5, then
  // 87.5 + 112.5/4 = 115.6, rounded to 88 and 116.
  EXPECT_EQ(seen, (std::vector<int>{50, 88, 116}));  // 200 * (1 - (3/4)^n)
  denoise->notifyStop();
}

TEST(NamedFilters, DeBayerFilterColoursAGreyCameraThatDeliversBayerData) {
  // The grey camera carries a GR mosaic: with that start pattern the filter gives the
  // known colour picture back in the flat bars.
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamMono));
  auto debayer = FilterLoader::createFilter("DeBayer");
  debayer->lockParameters();
  debayer->setParameter(L"Start Pattern", makeVariantI4(eGR));
  debayer->setParameter(L"Mode", makeVariantI4(eBilinear));
  debayer->unlockParameters();
  ASSERT_TRUE(g.setDeviceFrameFilters(debayer.get()));
  auto sink = FrameHandlerSink::create(eRGB32, 2);
  ASSERT_TRUE(g.setSinkType(sink));
  EXPECT_FALSE(g.getDeBayerTransform()->isActive());  // the filter does it, not the transform
  ASSERT_TRUE(g.startLive(false)) << g.getLastError().toString();
  ASSERT_TRUE(waitFor([&] { return sink->getFrameCount() >= 1; }));
  g.stopLive();
  auto b = sink->getLastAcqMemBuffer();
  std::vector<std::uint8_t> ref;
  SIZE size;
  // The reference is rendered for the same frame number as the captured buffer, so both show the
  // same moment.
  ASSERT_TRUE(Sim::renderReferencePicture(kCamMono, b->getFrameNumber(), ref, size));
  auto view = Pixels::viewOf(static_cast<const std::uint8_t*>(b->getPtr()), b->getFrameType());
  // The middle of the red bar (5/8 of the width) at the height of 150.
  const long y = 150, x = size.cx * 5 / 8 + size.cx / 16;
  // x is the bar's left edge plus half a bar, as a bar is 1/8 of the width. The view's stride
  // accounts for the buffer's row order, while ref is indexed as packed rows of 4 bytes per pixel.
  const std::uint8_t* got = view.data + y * view.stride + x * 4;
  const std::uint8_t* want = &ref[static_cast<std::size_t>((y * size.cx + x) * 4)];
  // An exact match can be asked for because bilinear interpolation averages equal neighbours
  // inside a flat bar. Only blue, green and red are compared, not the fourth byte.
  EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3));
  EXPECT_GT(want[2], 150);  // it is the red bar
}
