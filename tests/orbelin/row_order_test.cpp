// Backends mark the row order of their frames in the sign of the frame height; the grabber
// hands every filter and sink the subtype's order. A small backend of the test's own
// delivers the same picture both ways.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "orbelin/backend.h"
#include "orbelin/orbelin.h"

namespace orbelin_test {
namespace {

using namespace Orbelin;

constexpr long kW = 6, kH = 4;

// Stands in for a camera without a streaming thread: frames appear only when the test calls send,
// and the callback runs on the calling thread. Properties, norms, channels and flips answer with
// empty lists, false or E_FAIL, as the test needs only formats and frames.
class RowDevice : public Backend::IDevice {
 public:
  explicit RowDevice(Backend::IDeviceEvents* events) : events_(events) {}
  Backend::DeviceInfo info() const override { return deviceInfo(); }
  // Static, so that the backend can list the camera before a device object exists.
  static Backend::DeviceInfo deviceInfo() {
    return {L"Row Cam", L"Row Cam 1", L"Row Cam (1)", true, 1, "row"};
  }
  // One subtype stored from the bottom up (RGB24) and one stored from the top down (Y800), so both
  // directions of reordering get exercised.
  std::vector<Backend::FormatDesc> formats() override {
    std::vector<Backend::FormatDesc> f(2);
    f[0].subtype = MEDIASUBTYPE_RGB24;
    f[0].sizes = {SIZE{kW, kH}};
    f[1].subtype = MEDIASUBTYPE_Y800;
    f[1].sizes = {SIZE{kW, kH}};
    return f;
  }
  Backend::FormatRequest currentFormat() override { return format_; }
  // The format is kept because send derives its subtype, and with it the layout and row order,
  // from it.
  Error setFormat(const Backend::FormatRequest& f) override {
    format_ = f;
    return {};
  }
  std::vector<std::string> norms() override { return {}; }
  std::string currentNorm() override { return {}; }
  Error setNorm(const std::string&) override { return {}; }
  std::vector<std::string> inputChannels() override { return {}; }
  int currentInputChannel() override { return 0; }
  Error setInputChannel(int) override { return {}; }
  std::vector<double> frameRates() override { return {}; }
  double frameRate() override { return 30; }
  Error setFrameRate(double) override { return {}; }
  bool hasFlipH() override { return false; }
  bool hasFlipV() override { return false; }
  bool flipH() override { return false; }
  bool flipV() override { return false; }
  Error setFlipH(bool) override { return {}; }
  Error setFlipV(bool) override { return {}; }
  bool hasExternalTransport() override { return false; }
  long transportMode() override { return 0; }
  Error setTransportMode(long) override { return {}; }
  std::vector<Backend::ItemDesc> properties() override { return {}; }
  HRESULT getState(const Backend::PropertyAddress&, Backend::PropertyState&) override {
    return E_FAIL;
  }
  HRESULT getValue(const Backend::PropertyAddress&, long&) override { return E_FAIL; }
  HRESULT setValue(const Backend::PropertyAddress&, long) override { return E_FAIL; }
  HRESULT getAbsValue(const Backend::PropertyAddress&, double&) override { return E_FAIL; }
  HRESULT setAbsValue(const Backend::PropertyAddress&, double) override { return E_FAIL; }
  HRESULT push(const Backend::PropertyAddress&) override { return E_FAIL; }
  Error startStreaming() override {
    streaming = true;
    return {};
  }
  void stopStreaming() override { streaming = false; }

  /// Sends one frame whose picture row y (top line 0) holds the bytes 16 y + byte index.
  void send(bool reversed, std::uint32_t number) {
    // Keeps the bytes in the same object as the frame header, so the data pointer stays valid for
    // as long as someone holds the shared frame.
    struct Owned : Backend::DeviceFrame {
      std::vector<std::uint8_t> bytes;
    };
    auto f = std::make_shared<Owned>();
    const tColorformatEnum cf = getColorformatFromSubtype(format_.subtype);
    const FrameTypeInfo type = FrameTypeInfo::make(cf, kW, kH);
    const long stride = static_cast<long>(type.stride());
    f->bytes.resize(type.buffersize);
    const bool subtypeBottomUp = isBottomUpFrameType(format_.subtype);
    // Reversed flips the order natural to the subtype. RGB24 is written bottom-up when reversed is
    // false and top-down when it is true; Y800 is the other way round.
    const bool memoryBottomUp = subtypeBottomUp != reversed;
    for (long y = 0; y < kH; ++y) {
      // With four rows stored bottom-up, picture row 0 goes to memory row 3 and picture row 3 to
      // memory row 0.
      const long memRow = memoryBottomUp ? kH - 1 - y : y;
      for (long x = 0; x < stride; ++x)
        f->bytes[static_cast<std::size_t>(memRow * stride + x)] =
            static_cast<std::uint8_t>(16 * y + x);
    }
    f->type = type;
    // Only the sign changes, and only after the buffer size was computed from the positive height.
    // The negative sign tells the receiver that the rows are in the opposite order to the
    // subtype's.
    if (reversed)
      f->type.height = -kH;
    // Taken after the resize, which may move the bytes.
    f->data = f->bytes.data();
    f->desc.FrameNumber = number;
    events_->onFrame(f);
  }

  bool streaming = false;

 private:
  // Not owned; it has to outlive the device, since send calls it without a check.
  Backend::IDeviceEvents* events_;
  Backend::FormatRequest format_{MEDIASUBTYPE_RGB24, SIZE{kW, kH}, 1};
};

// Lets the test reach the device that the grabber opened. Ownership goes to the caller of open, so
// the pointer must not be used once the grabber has closed the device.
RowDevice* gDevice = nullptr;

class RowBackend : public Backend::IBackend {
 public:
  std::string name() const override { return "rows"; }
  Error start(std::function<void()>) override { return {}; }
  void stop() override {}
  std::vector<Backend::DeviceInfo> enumerate() override { return {RowDevice::deviceInfo()}; }
  std::unique_ptr<Backend::IDevice> open(const std::string&, Backend::IDeviceEvents* events,
                                         Error&) override {
    auto d = std::make_unique<RowDevice>(events);
    gDevice = d.get();
    return d;
  }
};

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The environment variable and the factory are both set before InitLibrary, so that the
    // library starts up with the test's backend.
    setenv("ZORVI_CAMERAS", "none", 1);
    Backend::setRealCameraBackendFactory([] { return std::make_unique<RowBackend>(); });
    ASSERT_TRUE(InitLibrary()) << getLastError().toString();
  }
  void TearDown() override {
    // The library goes down first, and the factory is removed only when nothing can use it any
    // more.
    ExitLibrary();
    Backend::setRealCameraBackendFactory({});
  }
};
// Initialising this variable registers the environment before main runs the tests. The test
// framework takes ownership of the object, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Collects the latest frame for the test thread. The mutex guards the three result members, and a
// reader has to hold it too.
class Frames : public GrabberListener {
 public:
  void frameReady(Grabber&, smart_ptr<MemBuffer> b, std::uint32_t number) override {
    std::lock_guard l(mutex);
    // A deep copy, so the comparison does not depend on what happens to the sink's buffer after
    // the callback.
    last = std::vector<std::uint8_t>(b->getPtr(), b->getPtr() + b->getBufferSize());
    height = b->getFrameType().height;
    lastNumber = number;
    cv.notify_all();
  }
  // Waits for exactly this number, not for a later one, so the test must send one frame at a time.
  // Numbers start at 1, because 0 is the value before any frame. Returns false after ten seconds.
  bool waitFor(std::uint32_t number) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return lastNumber == number; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint8_t> last;
  long height = 0;
  std::uint32_t lastNumber = 0;
};

class RowOrder : public ::testing::TestWithParam<tColorformatEnum> {};

TEST_P(RowOrder, FramesOfEitherOrderReachTheSinkInTheSubtypesOrder) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(L"Row Cam (1)")) << g.getLastError().toString();
  const tColorformatEnum cf = GetParam();
  ASSERT_TRUE(g.setVideoFormat(VideoFormatItem(getSubtypeFromColorformat(cf), SIZE{kW, kH})));
  Frames frames;
  // Registered before live mode starts, so the first frame sent cannot be missed.
  g.addListener(&frames, GrabberListener::eFRAMEREADY);
  g.setSinkType(FrameHandlerSink::create(cf, 2));
  ASSERT_TRUE(g.startLive(false)) << g.getLastError().toString();
  ASSERT_NE(gDevice, nullptr);
  // The first frame is already in the subtype's order and serves as the reference for the second.
  gDevice->send(false, 1);
  ASSERT_TRUE(frames.waitFor(1));
  std::vector<std::uint8_t> plain;
  {
    std::lock_guard l(frames.mutex);
    plain = frames.last;
    EXPECT_GT(frames.height, 0);
  }
  gDevice->send(true, 2);
  ASSERT_TRUE(frames.waitFor(2));
  {
    std::lock_guard l(frames.mutex);
    // The second frame arrived with its rows swapped; equal bytes mean that the grabber put them
    // back. The positive height below shows that the sign mark does not reach the listener.
    EXPECT_EQ(frames.last, plain);
    EXPECT_GT(frames.height, 0);
  }
  // The picture's top row (bytes 0, 1, 2, ...) sits where the subtype stores its top row.
  const long stride = static_cast<long>(FrameTypeInfo::make(cf, kW, kH).stride());
  // Equality alone would also hold if both frames were turned the wrong way, so the position is
  // checked too: memory row 3 for RGB24, row 0 for Y800.
  const long topRow = isBottomUpColorformat(cf) ? kH - 1 : 0;
  // Byte 1 of the top row is 16 * 0 + 1 = 1; in the other rows the same byte is 17, 33 or 49.
  EXPECT_EQ(plain[static_cast<std::size_t>(topRow * stride + 1)], 1);
  g.stopLive();
  // Needed before the function ends: frames is declared after g and is destroyed first, which
  // would leave the grabber with a dangling listener.
  g.removeListener(&frames);
  g.closeDev();
}

INSTANTIATE_TEST_SUITE_P(Formats, RowOrder, ::testing::Values(eRGB24, eY800), [](const auto& test) {
  return std::string(getColorformatName(test.param));
});

}  // namespace
}  // namespace orbelin_test
