// Devices, formats, norms, channels, rates, live video, sinks and listeners.
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/orbelin/fixture.h"

using namespace Orbelin;
using namespace orbelin_test;

namespace {

// Turns a format list into its texts, so that one comparison covers content and order and a
// failure prints readable names.
std::vector<std::string> texts(const tVidFmtListPtr& list) {
  std::vector<std::string> out;
  for (const auto& f : *list)
    out.push_back(f.toString());
  return out;
}

}  // namespace

TEST(Devices, EnumerationListsTheBuiltInSetWithNamesAndSerials) {
  Grabber g;
  auto devices = g.getAvailableVideoCaptureDevices();
  ASSERT_EQ(devices->size(), 8u);
  const auto& first = devices->front();
  EXPECT_EQ(first.toStringW(), L"Zorvi SimCam 640");
  EXPECT_EQ(first.getUniqueNameW(), L"Zorvi SimCam 640 10000001");
  EXPECT_EQ(first.getDisplayNameW(), kCam640);
  std::uint64_t serial = 0;
  EXPECT_TRUE(first.getSerialNumber(serial));
  // The digits shown in the display name are read as hexadecimal: 10000001 is 0x10000001, not ten
  // million and one.
  EXPECT_EQ(serial, 0x10000001u);
  auto analog = std::find_if(devices->begin(), devices->end(),
                             [](const auto& d) { return d.getDisplayNameW() == kCamAnalog; });
  ASSERT_NE(analog, devices->end());
  // The analog camera has no serial number, and its display name accordingly has no number in
  // parentheses.
  EXPECT_FALSE(analog->getSerialNumber(serial));
  // Two devices with different names share one unique name.
  int shared = 0;
  // The comparison adds 1 for each match. A unique name is therefore not enough to tell these two
  // devices apart, while the display name is.
  for (const auto& d : *devices)
    shared += d.getUniqueNameW() == L"Zorvi SimCam 10000006";
  EXPECT_EQ(shared, 2);
}

TEST(Devices, OpenByNameUniqueNameAndDisplayName) {
  Grabber g;
  ASSERT_TRUE(g.openDev(L"Zorvi SimCam HD"));
  EXPECT_EQ(g.getDev().getDisplayNameW(), kCamHD);
  ASSERT_TRUE(g.openDevByUniqueName(L"Zorvi SimCam Bayer 10000004"));
  EXPECT_EQ(g.getDev().getDisplayNameW(), kCamBayer);
  ASSERT_TRUE(g.openDevByDisplayName(kCamRGB));
  EXPECT_TRUE(g.isDevOpen());
  EXPECT_TRUE(g.isDevValid());
  // A failed open does not keep the previous device: the RGB camera was open before this call, and
  // afterwards no device is.
  EXPECT_FALSE(g.openDevByDisplayName(L"No Such Camera"));
  EXPECT_EQ(g.getLastError().getVal(), eDEVICE_NOT_FOUND);
  EXPECT_FALSE(g.isDevOpen());
}

TEST(Devices, ADeviceOpensInOneGrabberOnlyAndTheNameFindsTheOtherUnit) {
  Grabber a, b, c;
  ASSERT_TRUE(a.openDevByDisplayName(kCam640));
  EXPECT_FALSE(b.openDevByDisplayName(kCam640));
  EXPECT_EQ(b.getLastError().getVal(), eDEVICE_IN_USE);
  // Opening by plain name takes a unit that is still free. With 10000001 held by a, b gets
  // 10000002, and c finds none left until a closes its device.
  ASSERT_TRUE(b.openDev(L"Zorvi SimCam 640"));
  EXPECT_EQ(b.getDev().getDisplayNameW(), kCam640b);
  EXPECT_FALSE(c.openDev(L"Zorvi SimCam 640"));
  a.closeDev();
  EXPECT_TRUE(c.openDev(L"Zorvi SimCam 640"));
}

TEST(Formats, ListsAndDescriptionsAsDeclared) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  EXPECT_EQ(texts(g.getAvailableVideoFormats()),
            (std::vector<std::string>{"UYVY (640x480)", "UYVY (1280x960)", "Y800 (640x480)",
                                      "Y800 (1280x960)"}));
  EXPECT_EQ(g.getVideoFormat().toString(), "UYVY (640x480)");
  ASSERT_TRUE(g.setVideoFormat(L"Y800 (1280x960)"));
  EXPECT_EQ(g.getVideoFormat().getColorformat(), MEDIASUBTYPE_Y800);
  EXPECT_EQ(g.getVideoFormat().getSize(), (SIZE{1280, 960}));
  // The text is well formed but the camera does not offer this size, which gives
  // eITEM_NOT_AVAILABLE. Text that cannot be parsed at all gives eINVALID_PARAM_VAL below.
  EXPECT_FALSE(g.setVideoFormat(L"Y800 (1280x961)"));
  EXPECT_EQ(g.getLastError().getVal(), eITEM_NOT_AVAILABLE);
  EXPECT_FALSE(g.setVideoFormat(L"nonsense"));
  EXPECT_EQ(g.getLastError().getVal(), eINVALID_PARAM_VAL);

  ASSERT_TRUE(g.openDevByDisplayName(kCamBayer));
  auto descs = g.getAvailableVideoFormatDescs();
  ASSERT_EQ(descs->size(), 3u);
  const auto& roi = *(*descs)[0];
  EXPECT_TRUE(roi.isROIFormat());
  EXPECT_EQ(roi.getSubtype(), MEDIASUBTYPE_BY8);
  EXPECT_EQ(roi.getMinSize(), (SIZE{64, 32}));
  EXPECT_EQ(roi.getMaxSize(), (SIZE{2048, 1536}));
  EXPECT_EQ(roi.getStepSize(), (SIZE{8, 4}));
  // Sizes must lie on the grid of minimum plus whole steps: 72 = 64 + 8 and 36 = 32 + 4 fit,
  // whereas 70 is 6 above the minimum and misses the step of 8.
  EXPECT_TRUE(roi.createVideoFormat(72, 36).isValid());
  EXPECT_FALSE(roi.createVideoFormat(70, 36).isValid());
  EXPECT_EQ((*descs)[1]->getBinningFactor(), 2);
  auto binned = VideoFormatUtils::getStandardFormatList(g, 2);
  ASSERT_FALSE(binned->empty());
  for (const auto& f : *binned)
    EXPECT_EQ(f.getBinningFactor(), 2);
  // The list's last entry is the full sensor size halved by the binning, 2048x1536 to 1024x768.
  EXPECT_EQ(binned->back().toString(), "BY8 (1024x768) [Binning 2x]");
  ASSERT_TRUE(g.setVideoFormat(binned->back()));
  // Text and item convert both ways. The binning suffix is part of the text, so the item read back
  // must equal the one from the list.
  EXPECT_EQ(VideoFormatItem::fromString(std::string("BY8 (1024x768) [Binning 2x]")),
            binned->back());
}

TEST(Formats, NormsChannelsAndRates) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamAnalog));
  EXPECT_TRUE(g.isVideoNormAvailableWithCurDev());
  auto norms = g.getAvailableVideoNorms();
  ASSERT_EQ(norms->size(), 3u);
  EXPECT_STREQ((*norms)[0].c_str(), "PAL_B");
  EXPECT_EQ(g.getVideoNorm().toString(), "PAL_B");
  // The analog camera's rate follows from its video norm, 25 for PAL_B and 29.97 for NTSC_M. There
  // are no rates to choose from, so the list of rates exists but is empty.
  EXPECT_DOUBLE_EQ(g.getFPS(), 25.0);
  EXPECT_FALSE(g.isFrameRateListAvailable());
  ASSERT_TRUE(g.getAvailableFPS());
  EXPECT_TRUE(g.getAvailableFPS()->empty());
  ASSERT_TRUE(g.setVideoNorm(L"NTSC_M"));
  EXPECT_DOUBLE_EQ(g.getFPS(), 29.97);
  EXPECT_FALSE(g.setVideoNorm(L"PAL_X"));
  auto channels = g.getAvailableInputChannels();
  ASSERT_EQ(channels->size(), 2u);
  EXPECT_EQ((*channels)[1].getIndex(), 1);
  ASSERT_TRUE(g.setInputChannel(std::string("S-Video")));
  // The channel was chosen by its name; its index 1 shows that the second entry was taken. Index 5
  // below is past the end of the two channels and is refused.
  EXPECT_EQ(g.getInputChannel().getIndex(), 1);
  EXPECT_FALSE(g.setInputChannel(5));
  EXPECT_TRUE(g.hasExternalTransport());
  EXPECT_TRUE(g.setExternalTransportMode(4298));
  EXPECT_EQ(g.getExternalTransportMode(), 4298);
  EXPECT_FALSE(g.setExternalTransportMode(1234));

  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  EXPECT_FALSE(g.isVideoNormAvailableWithCurDev());
  // Without norms the list is empty rather than null and the current norm is an invalid item, so
  // callers can loop over the list without a null check.
  EXPECT_TRUE(g.getAvailableVideoNorms()->empty());
  EXPECT_FALSE(g.getVideoNorm().isValid());
  EXPECT_FALSE(g.isInputChannelAvailableWithCurDev());
  EXPECT_EQ(*g.getAvailableFPS(), (std::vector<double>{7.5, 15, 30, 60}));
  EXPECT_TRUE(g.setFPS(15.0));
  EXPECT_DOUBLE_EQ(g.getFPS(), 15.0);
  // setFPS() accepts only rates from the list, so 16 is refused. setFrameRate() is lenient and
  // turns 29 into the listed 30.
  EXPECT_FALSE(g.setFPS(16.0));
  EXPECT_TRUE(g.setFrameRate(29));
  EXPECT_DOUBLE_EQ(g.getFPS(), 30.0);
  EXPECT_TRUE(g.isFlipHAvailable());
  EXPECT_TRUE(g.setFlipH(true));
  EXPECT_TRUE(g.getFlipH());
  EXPECT_FALSE(g.hasExternalTransport());

  ASSERT_TRUE(g.openDevByDisplayName(kCamRGB));
  EXPECT_FALSE(g.isFlipHAvailable());
  EXPECT_FALSE(g.setFlipH(true));
  EXPECT_EQ(g.getLastError().getVal(), eNOT_AVAILABLE);
}

TEST(Live, StartPauseStopWithFramesCounted) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  auto sink = FrameHandlerSink::create(eRGB32, 4);
  ASSERT_TRUE(g.setSinkType(sink));
  CountingListener c;
  ASSERT_TRUE(g.addListener(&c, GrabberListener::eFRAMEREADY));
  ASSERT_TRUE(g.startLive(false)) << g.getLastError().toString();
  EXPECT_TRUE(g.isLive());
  ASSERT_TRUE(waitFor([&] { return c.frames >= 10; }));
  ASSERT_TRUE(g.setPauseLive(true));
  EXPECT_TRUE(g.getPauseLive());
  // The count is taken after the pause has begun, so the three further frames waited for must have
  // arrived during the pause.
  const int before = c.frames;
  ASSERT_TRUE(waitFor([&] { return c.frames >= before + 3; }));  // sinks keep receiving
  g.setPauseLive(false);
  ASSERT_TRUE(g.stopLive());
  EXPECT_FALSE(g.isLive());
  const int atStop = c.frames;
  // 100 ms is six frame times at 60 frames per second, long enough for a callback that outlived
  // stopLive() to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.frames.load(), atStop);
  EXPECT_EQ(c.mismatched.load(), 0);
  // The sink may hold one more frame: the one in progress when the stop came.
  EXPECT_GE(sink->getFrameCount(), static_cast<std::uint32_t>(atStop));
  EXPECT_LE(sink->getFrameCount(), static_cast<std::uint32_t>(atStop) + 1);
  auto last = sink->getLastAcqMemBuffer();
  ASSERT_TRUE(last);
  // Not an equality: when the sink holds that one extra frame, its newest number is ahead of the
  // last one the listener saw.
  EXPECT_GE(last->getFrameNumber(), c.last.load());
  auto header = last->getBitmapInfoHeader();
  EXPECT_EQ(header->biWidth, 640);
  EXPECT_EQ(header->biHeight, 480);  // RGB32: bottom-up
  EXPECT_EQ(header->biBitCount, 32);
  // Numbers keep increasing across live starts.
  ASSERT_TRUE(g.startLive(false));
  const std::uint32_t lastBefore = c.last;
  ASSERT_TRUE(waitFor([&] { return c.last > lastBefore; }));
  g.stopLive();
  g.removeListener(&c);
}

TEST(Live, SnapModeStoresOnlyTheFramesAskedFor) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  auto sink = FrameHandlerSink::create(MEDIASUBTYPE_Y800, 3);
  sink->setSnapMode(true);
  // Asking for frames without live video must fail with an error at once, as no frame could ever
  // arrive.
  EXPECT_EQ(sink->snapImages(1, 100).getVal(), eNOT_IN_LIVEMODE);
  ASSERT_TRUE(g.setSinkType(sink));
  CountingListener c;
  g.addListener(&c, GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(g.startLive(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // About six frames went by in 100 ms, and in snap mode none of them may be stored.
  EXPECT_EQ(sink->getFrameCount(), 0u);
  // The call returns once both frames are stored, so the count can be checked straight away. The
  // pause after it shows that storing stops again by itself.
  ASSERT_FALSE(sink->snapImages(2, 3000).isError());
  EXPECT_EQ(sink->getFrameCount(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink->getFrameCount(), 2u);
  // The listener hears of stored frames only, so the frames that passed before and after the snap
  // do not appear here. The pause above also gives its two calls time to finish.
  EXPECT_EQ(c.frames.load(), 2);
  auto header = sink->getLastAcqMemBuffer()->getBitmapInfoHeader();
  EXPECT_EQ(header->biHeight, -480);  // Y800: top-down
  g.stopLive();
  g.removeListener(&c);
}

TEST(Live, ALockedBufferIsNotOverwritten) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  auto sink = FrameHandlerSink::create(eRGB24, 2);
  ASSERT_TRUE(g.setSinkType(sink));
  ASSERT_TRUE(g.startLive(false));
  ASSERT_TRUE(waitFor([&] { return sink->getFrameCount() >= 2; }));
  auto held = sink->getLastAcqMemBuffer();
  // From here until unlock() the sink must not write into this buffer, whatever the stream does.
  held->lock();
  const std::uint32_t number = held->getFrameNumber();
  const std::uint32_t count = sink->getFrameCount();
  // Five more frames exceed the two buffers of the sink, so the held one would have been reused by
  // now if the lock had no effect.
  ASSERT_TRUE(waitFor([&] { return sink->getFrameCount() >= count + 5; }));
  EXPECT_EQ(held->getFrameNumber(), number);
  // The number inside the picture is checked as well as the buffer's own, because the pixels could
  // be overwritten while the description stays the same.
  EXPECT_EQ(Sim::decodeFrameNumber(*held).value_or(0), number);
  held->unlock();
  g.stopLive();
}

TEST(Live, DisplayTargetGetsTopDownFramesInTheWindowRectangle) {
  struct Target : IDisplayTarget {
    void displayFrame(const DisplayFrame& f) override {
      // Display frames start with the top row. The negative height says so to the decoder, which
      // would otherwise take RGB32 rows as bottom-up.
      FrameTypeInfo t(MEDIASUBTYPE_RGB32, f.width, -f.height,
                      static_cast<std::uint32_t>(f.stride * f.height));
      auto n = Sim::decodeFrameNumber(f.data, t);
      if (n && *n == f.frameNumber)
        ++good;
      window = f.window;
      ++frames;
    }
    std::atomic<int> frames{0}, good{0};
    RECT window;
  } target;
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamHD));
  g.setDisplayTarget(&target);
  // Turns the default placement off in favour of the position and size set next.
  g.setDefaultWindowPosition(false);
  g.setWindowPosition(10, 20);
  g.setWindowSize(320, 240);
  ASSERT_TRUE(g.startLive(true));
  ASSERT_TRUE(waitFor([&] { return target.frames >= 3; }));
  g.stopLive();
  EXPECT_EQ(target.good.load(), target.frames.load());
  // The rectangle holds edges, not a size: right is 10 + 320 = 330 and bottom is 20 + 240 = 260.
  EXPECT_EQ(target.window, (RECT{10, 20, 330, 260}));
  g.setDisplayTarget(nullptr);
}

TEST(Listeners, ARemovedListenerIsNeverCalledAgain) {
  // A listener that is slow in its callback, removed from another thread while frames
  // keep coming: after removal has completed no call may start.
  struct Slow : GrabberListener {
    void frameReady(Grabber&, smart_ptr<MemBuffer>, std::uint32_t) override {
      if (removed.load())
        ++afterRemoval;
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0}, afterRemoval{0};
  };
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eY800, 3)));
  ASSERT_TRUE(g.startLive(false));
  // The delay of 0 to 3 ms before removal varies with the round, so that removal falls at
  // different points of the 3 ms callback, including between two calls.
  for (int round = 0; round < 20; ++round) {
    Slow s;
    g.addListener(&s, GrabberListener::eFRAMEREADY);
    ASSERT_TRUE(waitFor([&] { return s.calls >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    // False means that a call is still running, so the removal is only pending. The listener lives
    // on this loop's stack and must not go away before isListenerRegistered() turns false.
    if (!g.removeListener(&s)) {
      while (g.isListenerRegistered(&s))
        std::this_thread::yield();
    }
    // Set only after removal is complete, so any call that starts from here on counts as an error.
    s.removed = true;
    // One frame lasts about 17 ms at 60 frames per second, so at least one frame comes by in 25 ms
    // and would trigger a forbidden call.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(s.afterRemoval.load(), 0);
    EXPECT_FALSE(g.isListenerRegistered(&s));
  }
  g.stopLive();
}

TEST(Listeners, RemovalFromInsideTheCallbackAndCloseFromDeviceLost) {
  // Both flags start with the value the test does not expect, true for result and false for
  // closed, so they can pass only if the callbacks really ran and set them.
  struct Self : GrabberListener {
    void frameReady(Grabber& g, smart_ptr<MemBuffer>, std::uint32_t) override {
      ++calls;
      result = g.removeListener(this);
    }
    void deviceLost(Grabber& g) override {
      // The device is closed from within the loss callback, so closeDev() must not wait for that
      // very callback to end. lost is raised afterwards, which means that a test seeing lost == 1
      // can rely on closed.
      closed = g.closeDev();
      ++lost;
    }
    std::atomic<int> calls{0}, lost{0};
    std::atomic<bool> result{true}, closed{false};
  } s;
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640b));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eRGB32, 2)));
  g.addListener(&s, GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(g.startLive(false));
  // A listener that removes itself stays registered until its running call returns, so the test
  // waits instead of checking once.
  ASSERT_TRUE(waitFor([&] { return !g.isListenerRegistered(&s); }));
  EXPECT_FALSE(s.result.load());  // it was running when it asked
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.calls.load(), 1);
  // The same object can be registered again after its removal, this time for another event.
  g.addListener(&s, GrabberListener::eDEVICELOST);
  ASSERT_TRUE(Sim::unplugDevice(kCam640b));
  ASSERT_TRUE(waitFor([&] { return s.lost == 1; }));
  EXPECT_TRUE(waitFor([&] { return !g.isDevOpen(); }));
  EXPECT_TRUE(s.closed.load());
  // The simulated cameras are shared by the whole test program, so the unit is plugged in again
  // for the tests that open it by name.
  ASSERT_TRUE(Sim::plugDevice(kCam640b));
}

TEST(DeviceLoss, UnplugReportsLossAndPlugBringsItBack) {
  Grabber g;
  CountingListener c;
  std::atomic<int> changes{0};
  // The callback refers to the local counter, so it has to be removed by its id before the test
  // ends.
  int id = addDeviceChangeListener([&] { ++changes; });
  ASSERT_TRUE(g.openDevByDisplayName(kCamRGB));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eRGB24, 2)));
  g.addListener(&c, GrabberListener::eDEVICELOST | GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(g.startLive(false));
  ASSERT_TRUE(waitFor([&] { return c.frames >= 1; }));
  ASSERT_TRUE(Sim::unplugDevice(kCamRGB));
  ASSERT_TRUE(waitFor([&] { return c.lost == 1; }));
  // Loss and closing are separate states: the device stays open but invalid, live video has ended
  // and the property list is null, until closeDev() is called.
  EXPECT_TRUE(g.isDevOpen());
  EXPECT_FALSE(g.isDevValid());
  EXPECT_FALSE(g.isLive());
  EXPECT_FALSE(g.getAvailableVCDProperties());
  auto devices = g.getAvailableVideoCaptureDevices();
  EXPECT_EQ(std::count_if(devices->begin(), devices->end(),
                          [](const auto& d) { return d.getDisplayNameW() == kCamRGB; }),
            0);
  // Unplugging and plugging each have to report a change. The checks use >= because the number of
  // reports per event is not fixed.
  EXPECT_TRUE(waitFor([&] { return changes >= 1; }));
  EXPECT_TRUE(g.closeDev());
  Grabber other;
  // The grabber has released the camera, so this failure comes from the missing device and not
  // from another user.
  EXPECT_FALSE(other.openDevByDisplayName(kCamRGB));
  ASSERT_TRUE(Sim::plugDevice(kCamRGB));
  EXPECT_TRUE(waitFor([&] { return changes >= 2; }));
  EXPECT_TRUE(other.openDevByDisplayName(kCamRGB));
  // One unplug gives exactly one loss report; closing the device and plugging it in again add
  // none.
  EXPECT_EQ(c.lost.load(), 1);
  removeDeviceChangeListener(id);
  g.removeListener(&c);
}

TEST(DeviceLoss, StoppedFramesAndTrigger) {
  Grabber g;
  CountingListener c;
  ASSERT_TRUE(g.openDevByDisplayName(kCam640));
  ASSERT_TRUE(g.setFPS(60));
  ASSERT_TRUE(g.setSinkType(FrameHandlerSink::create(eRGB32, 3)));
  g.addListener(&c, GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(g.startLive(false));
  ASSERT_TRUE(waitFor([&] { return c.frames >= 2; }));
  ASSERT_TRUE(Sim::setFramesStopped(kCam640, true));
  // Gives frames already under way time to land before the count is taken as the baseline.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  int stopped = c.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // At most the frames that were already on their way (one waiting at the backend, one
  // in delivery) arrive late; a running camera would have sent nine meanwhile.
  EXPECT_LE(c.frames.load(), stopped + 2);
  ASSERT_TRUE(Sim::setFramesStopped(kCam640, false));
  ASSERT_TRUE(waitFor([&] { return c.frames > stopped; }));

  auto props = g.getAvailableVCDProperties();
  auto trigger = props->findInterfaceT<IVCDSwitchProperty>(VCDID_TriggerMode, VCDElement_Value,
                                                           IID_IVCDSwitchProperty);
  ASSERT_TRUE(trigger);
  // Switch properties use -1 for on and 0 for off. With trigger mode on, the camera sends a frame
  // only when it is triggered.
  ASSERT_EQ(trigger->setSwitch(-1), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int quiet = c.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.frames.load(), quiet);
  ASSERT_TRUE(Sim::fireTrigger(kCam640));
  // Equality works here because nothing else raises the count: one trigger gives one frame, from
  // the simulated input now and from the software button afterwards.
  ASSERT_TRUE(waitFor([&] { return c.frames == quiet + 1; }));
  auto soft = props->findInterfaceT<IVCDButtonProperty>(
      VCDID_TriggerMode, VCDElement_SoftwareTrigger, IID_IVCDButtonProperty);
  ASSERT_TRUE(soft);
  ASSERT_EQ(soft->push(), S_OK);
  ASSERT_TRUE(waitFor([&] { return c.frames == quiet + 2; }));
  trigger->setSwitch(0);
  g.stopLive();
  g.removeListener(&c);
}

TEST(Overlay, DrawnOverTheDisplayWithTheDropOutColourTransparent) {
  struct Target : IDisplayTarget {
    void displayFrame(const DisplayFrame& f) override {
      // The delivering thread replaces pixels while the test may look at it, so both sides take
      // this lock. The frame's bytes are copied because they are examined after live video has
      // stopped.
      std::lock_guard l(m);
      pixels.assign(f.data, f.data + f.stride * f.height);
      width = f.width;
      ++frames;
    }
    std::mutex m;
    std::vector<std::uint8_t> pixels;
    long width = 0;
    std::atomic<int> frames{0};
  } target;
  struct Callback : GrabberListener {
    void overlayCallback(Grabber&, smart_ptr<OverlayBitmap>, const tsMediaSampleDesc&) override {
      ++calls;
    }
    std::atomic<int> calls{0};
  } cb;
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamHD));
  ASSERT_TRUE(g.setVideoFormat(L"RGB32 (640x480)"));
  ASSERT_TRUE(g.setOverlayBitmapPathPosition(ePP_DISPLAY));
  EXPECT_FALSE(g.setOverlayBitmapPathPosition(9));
  auto ov = g.getOverlay();
  ov->setColorMode(eCOLOR);
  g.setDisplayTarget(&target);
  g.addListener(&cb, GrabberListener::eOVERLAYCALLBACK);
  ASSERT_TRUE(g.startLive(true));
  // The overlay is drawn on only after the first displayed frame, when it has the stream's size of
  // 640x480.
  ASSERT_TRUE(waitFor([&] { return target.frames >= 1; }));
  EXPECT_EQ(ov->getSize(), (SIZE{640, 480}));
  ov->setDropOutColor(RGB(255, 0, 255));
  // Filling with the drop-out colour makes the whole overlay transparent, so that only the
  // rectangle and the text drawn next cover the picture.
  ov->fill(RGB(255, 0, 255));
  ov->drawFrameRect(RGB(255, 0, 0), RECT{100, 200, 200, 300});
  ov->drawText(RGB(0, 255, 0), 300, 300, "ROI 1");
  ov->setEnable(true);
  // Two more frames are awaited because the first may have been in progress when the overlay was
  // enabled; the second was drawn entirely with it.
  const int now = target.frames;
  ASSERT_TRUE(waitFor([&] { return target.frames >= now + 2; }));
  g.stopLive();
  g.setDisplayTarget(nullptr);  // before taking the target's lock: it is taken in displayFrame
  std::lock_guard l(target.m);
  // Finds a pixel by counting packed rows of width * 4 bytes from the top. The bytes are in the
  // order blue, green, red, so index 2 is red.
  auto px = [&](long x, long y) {
    return &target.pixels[static_cast<std::size_t>((y * target.width + x) * 4)];
  };
  EXPECT_EQ(px(100, 250)[2], 255);  // red frame, left edge
  EXPECT_EQ(px(100, 250)[1], 0);
  // (150, 250) is the centre of the rectangle. Pure red there would mean that the outline was
  // drawn filled or that the drop-out colour hid the picture.
  EXPECT_NE(px(150, 250)[2] == 255 && px(150, 250)[1] == 0 && px(150, 250)[0] == 0,
            true);  // inside: picture
  EXPECT_GT(cb.calls.load(), 0);
  g.removeListener(&cb);
}

TEST(RoiFormats, OffsetsMoveTheSensorWindow) {
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamHD));
  // A window much smaller than the sensor, so that there is room to move it: horizontally the
  // offset can go up to 1920 - 320 = 1600.
  ASSERT_TRUE(g.setVideoFormat(L"UYVY (320x240)"));
  auto props = g.getAvailableVCDProperties();
  auto x = props->findInterfaceT<IVCDRangeProperty>(
      VCDID_PartialScanOffset, VCDElement_PartialScanOffsetX, IID_IVCDRangeProperty);
  auto centre = props->findInterfaceT<IVCDSwitchProperty>(
      VCDID_PartialScanOffset, VCDElement_PartialScanAutoCenter, IID_IVCDSwitchProperty);
  ASSERT_TRUE(x && centre);
  long max = 0;
  x->getRangeMax(&max);
  EXPECT_EQ(max, 1920 - 320);  // the ROI format's maximum size
  long on = 0;
  centre->getSwitch(&on);
  EXPECT_EQ(on, -1);
  std::vector<std::uint8_t> centred, left;
  SIZE size;
  ASSERT_TRUE(Sim::renderReferencePicture(kCamHD, 0, centred, size));
  // Automatic centring determines the offset while it is on, so it is switched off before the
  // offset is set by hand.
  centre->setSwitch(0);
  ASSERT_EQ(x->setValue(0), S_OK);
  ASSERT_TRUE(Sim::renderReferencePicture(kCamHD, 0, left, size));
  // Both pictures are rendered for frame number 0, so the difference comes from the moved window
  // and not from a change over time.
  EXPECT_NE(centred, left);
  EXPECT_EQ(size, (SIZE{320, 240}));
}

TEST(Description, TheFileNamedByZorviCamerasIsUsedAndAMalformedOneFailsInit) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("orbelin_desc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.xml", bad = dir / "bad.xml";
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before InitLibrary() reads it.
    std::ofstream(good) << "<cameras><camera name='Only One' display='One' fps='30'>"
                           "<format colour='RGB24' sizes='320x240'/></camera></cameras>";
    std::ofstream(bad)
        << "<cameras>\n<camera name='x' fps='30'><format colour='RGB24' sizes='32Ox240'/>"
           "</camera></cameras>";
  }
  // The test program's environment has already started the library, and the variable takes effect
  // at start-up, so the library must be shut down before each new value.
  ExitLibrary();
  setenv("ZORVI_CAMERAS", good.c_str(), 1);
  ASSERT_TRUE(InitLibrary()) << getLastError().toString();
  {
    // The block ends the grabber's life before ExitLibrary() is called below.
    Grabber g;
    auto devices = g.getAvailableVideoCaptureDevices();
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ(devices->front().toStringW(), L"Only One");
    ASSERT_TRUE(g.openDev(L"Only One"));
    EXPECT_EQ(g.getVideoFormat().toString(), "RGB24 (320x240)");
  }
  ExitLibrary();
  setenv("ZORVI_CAMERAS", bad.c_str(), 1);
  EXPECT_FALSE(InitLibrary());
  EXPECT_EQ(getLastError().getVal(), eXML_ERROR);
  EXPECT_NE(getLastError().toString().find("line 2"), std::string::npos)
      << getLastError().toString();
  // A file that does not exist is told apart from one that cannot be parsed: eFILE_ERROR here,
  // eXML_ERROR above.
  setenv("ZORVI_CAMERAS", (dir / "missing.xml").c_str(), 1);
  EXPECT_FALSE(InitLibrary());
  EXPECT_EQ(getLastError().getVal(), eFILE_ERROR);
  {
    Grabber g;
    EXPECT_FALSE(g.openDev(L"Only One"));
    // After a failed start a grabber can still be created, but opening a device reports that the
    // library is not initialised rather than that the device is missing.
    EXPECT_EQ(g.getLastError().getVal(), eNOT_INITIALIZED);
  }
  // Puts the built-in cameras back, since later tests and the environment's final ExitLibrary()
  // expect a running library.
  setenv("ZORVI_CAMERAS", "builtin", 1);
  ASSERT_TRUE(InitLibrary());
  std::filesystem::remove_all(dir);
}
