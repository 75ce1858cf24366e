/*
 * Runs a video capture device: opens it, negotiates a path for its frames and passes them to a
 * sink, a display target and listeners. The public methods record settings and steer Impl;
 * restartIfLive stops a running stream, applies a change and connects again. Backend threads only
 * leave the newest frame or a loss notice for a worker thread, which takes the frame through the
 * device filters, then to sink and display. configMutex guards the settings, pipeMutex the
 * connected pipeline, queueMutex the handover and listenerMutex the listeners. fail() keeps the
 * reason of a failure for getLastError.
 */
#include "orbelin/grabber.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "orbelin/media/media.h"
#include "orbelin/orbelin.h"
#include "orbelin/pixels/pixels.h"
#include "orbelin/src/internal.h"
#include "orbelin/src/pipeline.h"

namespace Orbelin {

using detail::LibFrame;

void GrabberListener::deviceLost(Grabber&) {}
void GrabberListener::frameReady(Grabber&, smart_ptr<MemBuffer>, std::uint32_t) {}
void GrabberListener::overlayCallback(Grabber&, smart_ptr<OverlayBitmap>,
                                      const tsMediaSampleDesc&) {}

namespace {

// Counts in units of 100 ns, so one second is 10,000,000. The steady clock does not jump back, but
// its zero point is arbitrary: values are good for differences, not for the time of day.
REFERENCE_TIME referenceNow() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

using FilterVec = std::vector<smart_com<IFrameFilter>>;

// Null entries are dropped here, so the code that walks these vectors can call the filters without
// testing them.
FilterVec toVec(const tFrameFilterList& list) {
  FilterVec v;
  for (IFrameFilter* f : list) {
    if (f)
      v.emplace_back(f);
  }
  return v;
}

tFrameFilterList toList(const FilterVec& v) {
  tFrameFilterList l;
  for (const auto& f : v)
    l.push_back(f.get());
  return l;
}

}  // namespace

/// One connected stream.
struct Pipeline {
  // The format the device had when the pipeline was built; process() drops frames that do not fit
  // it.
  FrameTypeInfo deviceType;
  detail::Chain device;   // device filters
  detail::Chain sink;     // device output -> sink type
  detail::Chain display;  // device output -> display filters -> RGB32
  bool hasSink = false;
  bool hasDisplay = false;
  detail::WorkBuffer displayBuffer;  // top-down RGB32 for the target
  detail::WorkBuffer copyBuffer;     // writable copy for overlays on device memory
  detail::WorkBuffer orderBuffer;    // device frames delivered in the opposite row order
  // Copy of Impl::generation taken when connecting. A difference later on tells a frame in
  // progress that its stream has been stopped or replaced.
  std::uint64_t generation = 0;
};

// Holds the state and the worker thread behind a Grabber. Where locks nest, the order is
// pipeMutex, then the mutex of the device handle, then configMutex; taking them the other way
// round can deadlock. configMutex and pipeMutex are not recursive, so a thread that holds one must
// not call a method that takes it again.
struct Grabber::Impl final : Backend::IDeviceEvents {
  explicit Impl(Grabber* o) : owner(o) {
    debayer.reset(new DeBayerTransform);
    overlay.reset(new OverlayBitmap);
    // Started in the constructor body, when the members that run() uses have been constructed.
    worker = std::thread([this] { run(); });
  }
  ~Impl() {
    {
      // quit changes under queueMutex, so the worker cannot miss it between testing its wait
      // condition and falling asleep.
      std::lock_guard l(queueMutex);
      quit = true;
    }
    queueCv.notify_all();
    if (worker.joinable())
      worker.join();
  }

  Grabber* owner;

  // ---- State of the controlling side (config) -------------------------------------
  mutable std::mutex configMutex;
  Error lastError;
  detail::DeviceHandlePtr handle;  // null without device
  VideoCaptureDeviceItem devItem;
  tSinkTypePtr sinkPtr;
  FilterVec deviceFilters;
  FilterVec displayFilters;
  smart_ptr<DeBayerTransform> debayer;
  smart_ptr<OverlayBitmap> overlay;
  int overlayPositions = ePP_DISPLAY;
  // Used only while defaultWindow is false.
  long winX = 0, winY = 0, winW = 0, winH = 0;
  bool defaultWindow = true;
  std::atomic<bool> paused{false};
  std::atomic<bool> live{false};
  std::atomic<bool> prepared{false};
  bool useDisplay = true;

  // ---- Pipeline (held while a frame is processed outside callbacks) ---------------
  std::mutex pipeMutex;
  std::shared_ptr<Pipeline> pipe;    // null when not connected
  std::uint64_t generation = 0;      // under pipeMutex
  IDisplayTarget* target = nullptr;  // under pipeMutex

  // ---- Delivery thread ------------------------------------------------------------
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  Backend::DeviceFramePtr pendingFrame;
  bool pendingLost = false;
  detail::DeviceHandlePtr lostHandle;
  bool quit = false;
  std::thread::id workerId;

  // ---- Listeners --------------------------------------------------------------------
  struct ListenerEntry {
    GrabberListener* listener;
    std::uint32_t mask;
    // Number of calls into this listener that are running now. While it is above 0 the entry stays
    // in the list even with an empty mask, so that callListeners can find it again and finish the
    // removal.
    int inCall;
  };
  mutable std::mutex listenerMutex;
  std::vector<ListenerEntry> listeners;

  bool onWorker() const { return std::this_thread::get_id() == workerId; }

  bool fail(const Error& e) {
    std::lock_guard l(configMutex);
    lastError = e;
    return false;
  }
  bool ok() {
    std::lock_guard l(configMutex);
    lastError = Error();
    return true;
  }

  // Returns a shared copy, so the handle itself survives a closeDev() on another thread. Its
  // device may be null by then, which is why users lock the handle's mutex and test device again.
  detail::DeviceHandlePtr currentHandle() const {
    std::lock_guard l(configMutex);
    return handle;
  }

  // Runs fn on the device under its mutex; false (with error) without a valid device.
  template <class F>
  bool withDevice(F&& fn, bool needValid = true) {
    auto h = currentHandle();
    if (!h)
      return fail(Error(eNO_DEVICE_OPENED));
    // configMutex has been released again at this point. fn runs with the handle's mutex held and
    // may call fail() or ok(), which take configMutex inside it.
    std::lock_guard l(h->mutex);
    if (!h->device)
      return fail(Error(eNO_DEVICE_OPENED));
    if (needValid && h->lost)
      return fail(Error(eDEVICE_INVALID));
    return fn(*h->device);
  }
  // With AllowLost the query also answers for a lost device that is still open (its
  // last settings, which the program remembers when it closes the device).
  template <bool AllowLost = false, class T, class F>
  T queryDevice(T fallback, F&& fn) const {
    auto h = currentHandle();
    if (!h)
      return fallback;
    std::lock_guard l(h->mutex);
    // A query that cannot be answered leaves lastError alone and returns the fallback; setters
    // that get a null list from such a query report eNO_DEVICE_OPENED themselves.
    if (!h->device || (h->lost && !AllowLost))
      return fallback;
    return fn(*h->device);
  }

  // ---- IDeviceEvents (backend threads) ----------------------------------------------
  void onFrame(Backend::DeviceFramePtr frame) override {
    {
      // Only queueMutex is needed here, and run() releases it while it works on a frame. A slow
      // sink or callback therefore costs frames but does not hold up the backend's thread.
      std::lock_guard l(queueMutex);
      pendingFrame = std::move(frame);  // an older waiting frame is dropped
    }
    queueCv.notify_one();
  }
  void onDeviceLost() override {
    {
      // Only a flag is set on the backend's thread; stopping the device and telling the listeners
      // is left to handleLost() on the worker.
      std::lock_guard l(queueMutex);
      pendingLost = true;
    }
    queueCv.notify_one();
  }

  // ---- Listeners ------------------------------------------------------------------------
  template <class F>
  void callListeners(std::uint32_t event, F&& fn, bool onlyWhileLive = false) {
    // The calls go through a copy of the list, because callbacks run without listenerMutex and may
    // add or remove listeners, which would invalidate iterators into the vector.
    std::vector<GrabberListener*> snapshot;
    {
      std::lock_guard l(listenerMutex);
      for (auto& e : listeners) {
        if (e.mask & event)
          snapshot.push_back(e.listener);
      }
    }
    for (GrabberListener* receiver : snapshot) {
      {
        std::lock_guard l(listenerMutex);
        // The copied pointer is only compared until its entry has been found again, so a listener
        // that was removed in the meantime, and perhaps deleted, is not called.
        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const ListenerEntry& e) { return e.listener == receiver; });
        if (it == listeners.end() || !(it->mask & event))
          continue;  // removed meanwhile
        // Once the stream has stopped, the remaining listeners are skipped as well.
        if (onlyWhileLive && !live.load())
          return;
        // From here until the call is over, removeListener() returns false for this listener.
        ++it->inCall;
      }
      fn(*receiver);
      {
        std::lock_guard l(listenerMutex);
        // The list may have changed during the callback, so the entry is looked up afresh instead
        // of using the earlier iterator.
        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const ListenerEntry& e) { return e.listener == receiver; });
        if (it != listeners.end()) {
          --it->inCall;
          // Completes a removal that was asked for while the call was running.
          if (it->inCall == 0 && it->mask == 0)
            listeners.erase(it);
        }
      }
    }
  }

  // ---- Pipeline set-up -------------------------------------------------------------------
  /// Builds a pipeline for the current device format and settings (no side effects).
  std::shared_ptr<Pipeline> build(bool withDisplay, Error& error) {
    auto h = currentHandle();
    if (!h) {
      error = Error(eNO_DEVICE_OPENED);
      return nullptr;
    }
    FrameTypeInfo deviceType;
    {
      std::lock_guard l(h->mutex);
      if (!h->device) {
        error = Error(eNO_DEVICE_OPENED);
        return nullptr;
      }
      if (h->lost) {
        error = Error(eDEVICE_INVALID);
        return nullptr;
      }
      auto f = h->device->currentFormat();
      deviceType = FrameTypeInfo::make(getColorformatFromSubtype(f.subtype), f.size.cx, f.size.cy);
    }
    FilterVec devFilters, dispFilters;
    tSinkTypePtr sink;
    {
      // Copies the settings under one lock, so that the negotiation works on a consistent set
      // without holding configMutex.
      std::lock_guard l(configMutex);
      devFilters = deviceFilters;
      dispFilters = displayFilters;
      sink = sinkPtr;
    }
    auto p = std::make_shared<Pipeline>();
    p->deviceType = deviceType;
    if (!detail::negotiateFilters(deviceType, devFilters, p->device, error))
      return nullptr;
    // Both branches start from the output of the device chain. A branch that is not used keeps
    // this type, so connectLocked can read its dimensions in either case.
    p->sink.out = p->device.out;
    p->display.out = p->device.out;
    if (sink) {
      if (!detail::reachTypes(p->sink, sink->getAcceptedTypes(), error, "the sink"))
        return nullptr;
      p->hasSink = true;
    }
    if (withDisplay) {
      if (!detail::negotiateFilters(p->device.out, dispFilters, p->display, error))
        return nullptr;
      // process() ends the display path with a conversion to RGB32. A filter output that cannot be
      // converted is refused here, before any filter or sink has been started.
      FrameTypeInfo disp = p->display.out;
      if (!detail::canMake(disp.getColorformat(), eRGB32)) {
        error = Error(eINCOMPATIBLE_FILTER, "the display cannot show " + disp.toString());
        return nullptr;
      }
      p->displayBuffer.ensure(calcBufferSize(disp.width, disp.height, eRGB32));
      p->hasDisplay = true;
    }
    // Room for one frame as it leaves the device chain; drawOverlay copies into it. A buffersize
    // of 0 still asks for one byte.
    p->copyBuffer.ensure(std::max<std::uint32_t>(p->device.out.buffersize, 1));
    return p;
  }

  /// The de-Bayer flag follows the stream that would be connected now.
  void updateDerived() {
    // Builds a trial pipeline with display and throws it away. If that fails, de-Bayer counts as
    // inactive, and the error stays local: settings that do not fit together yet are reported only
    // when the stream is prepared or started.
    Error e;
    auto p = build(true, e);
    bool active =
        p && (p->device.usesDeBayer() || p->sink.usesDeBayer() || p->display.usesDeBayer());
    debayer->setActive(active);
  }

  // Notifies the filters in stream order until one refuses. started collects those that accepted,
  // over both calls in connectLocked, so that exactly these are stopped again when connecting
  // fails. With an error already set, the call does nothing.
  static void startChain(detail::Chain& c, std::vector<IFrameFilter*>& started, Error& error) {
    for (auto& s : c.stages) {
      if (s->kind != detail::Stage::Filter || error.isError())
        continue;
      if (failed(s->filter->notifyStart(s->in, s->out))) {
        error = Error(eFILTER_FAILED, "filter \"" + toUtf8(s->filter->getFilterInfo().getName()) +
                                          "\" refused the stream " + s->in.toString());
        return;
      }
      started.push_back(s->filter.get());
    }
  }
  static void stopChain(detail::Chain& c) {
    for (auto& s : c.stages) {
      if (s->kind == detail::Stage::Filter)
        s->filter->notifyStop();
    }
  }

  /// Connects the pipeline (filters started, sink attached). pipeMutex held by caller.
  bool connectLocked(bool withDisplay) {
    Error e;
    auto p = build(withDisplay, e);
    if (!p)
      return fail(e);
    std::vector<IFrameFilter*> started;
    startChain(p->device, started, e);
    if (p->hasDisplay)
      startChain(p->display, started, e);
    tSinkTypePtr sink;
    {
      std::lock_guard l(configMutex);
      sink = sinkPtr;
    }
    // The sink comes last, so its refusal leaves only filters to undo. It is not started at all
    // when a filter has refused before.
    if (!e.isError() && p->hasSink && !sink->sinkStart(p->sink.out)) {
      e = Error(eNO_SINK, "the sink refused " + p->sink.out.toString());
    }
    if (e.isError()) {
      for (IFrameFilter* f : started)
        f->notifyStop();
      return fail(e);
    }
    // Gives this connection its number. If the counter stood at 4, the connection gets 5,
    // disconnecting makes it 6 and the next connection gets 7, so a frame that began under 5 can
    // tell that it is outdated.
    p->generation = ++generation;
    int positions;
    {
      std::lock_guard l(configMutex);
      positions = overlayPositions;
    }
    // The overlay has one size for all its positions, so the first one selected along the path
    // decides: device before sink before display.
    if (positions & ePP_DEVICE)
      overlay->resize(p->device.out.dim());
    else if (positions & ePP_SINK)
      overlay->resize(p->sink.out.dim());
    else if (positions & ePP_DISPLAY)
      overlay->resize(p->display.out.dim());
    // Published only after filters and sink have accepted the stream, because process() takes a
    // non-null pipe as ready for frames.
    pipe = p;
    debayer->setActive(p->device.usesDeBayer() || p->sink.usesDeBayer() ||
                       p->display.usesDeBayer());
    return true;
  }

  /// Disconnects (filters stopped, sink detached). pipeMutex held by caller.
  void disconnectLocked() {
    // Raised even when nothing is connected. A frame that is waiting in an overlay callback, where
    // pipeMutex is released, compares the number afterwards and gives up.
    ++generation;
    if (!pipe)
      return;
    stopChain(pipe->device);
    if (pipe->hasDisplay)
      stopChain(pipe->display);
    tSinkTypePtr sink;
    {
      std::lock_guard l(configMutex);
      sink = sinkPtr;
    }
    if (pipe->hasSink && sink)
      sink->sinkStop();
    if (pipe->hasDisplay && target)
      target->displayStopped();
    pipe.reset();
  }

  bool startLive(bool withDisplay) {
    // A running stream counts as success and keeps its display setting; withDisplay is then
    // ignored.
    if (live.load())
      return ok();
    auto h = currentHandle();
    if (!h || !h->device)
      return fail(Error(eNO_DEVICE_OPENED));
    {
      std::lock_guard l(pipeMutex);
      if (!connectLocked(withDisplay)) {
        prepared = false;
        return false;
      }
    }
    useDisplay = withDisplay;
    prepared = true;
    // Set before the device starts, because the first frame may arrive before startStreaming()
    // returns, and process() drops frames while live is false.
    live = true;
    Error e;
    {
      std::lock_guard l(h->mutex);
      // The device may have been closed or lost since the handle was fetched.
      if (!h->device || h->lost) {
        e = Error(eDEVICE_INVALID);
      } else {
        e = h->device->startStreaming();
      }
    }
    if (e.isError()) {
      // Cleared before the disconnect, so that the worker does not begin another frame while
      // filters and sink are being stopped.
      live = false;
      std::lock_guard l(pipeMutex);
      disconnectLocked();
      prepared = false;
      return fail(e);
    }
    return ok();
  }

  bool stopLive() {
    bool wasLive = live.exchange(false);
    {
      // Callbacks check the live flag under this lock: none starts after this point.
      std::lock_guard l(listenerMutex);
    }
    // The device is stopped before the waiting frame is dropped and the pipeline taken down; the
    // other way round it could keep delivering in between.
    auto h = currentHandle();
    if (h) {
      std::lock_guard l(h->mutex);
      if (h->device)
        h->device->stopStreaming();
    }
    {
      std::lock_guard l(queueMutex);
      pendingFrame.reset();
    }
    {
      // Waits until the worker has finished its current frame. The exception is a frame inside an
      // overlay callback, which does not hold pipeMutex; it ends at the generation test in
      // drawOverlay.
      std::lock_guard l(pipeMutex);
      disconnectLocked();
    }
    prepared = false;
    (void)wasLive;
    return ok();
  }

  /// Reconnects a running stream after a change of settings.
  bool restartIfLive(const std::function<bool()>& change) {
    const bool wasLive = live.load();
    const bool disp = useDisplay;
    // The stream stops before change() runs because disconnectLocked takes the sink from sinkPtr.
    // After a change of sink, the new one would get the sinkStop() and the old one none.
    if (wasLive)
      stopLive();
    bool result = change();
    // Saved now, since startLive() below clears or replaces lastError.
    Error changeError;
    {
      std::lock_guard l(configMutex);
      changeError = lastError;
    }
    updateDerived();
    // The stream resumes even when the change was refused, and the refusal is still reported
    // afterwards. If the restart itself fails, its error is the one that remains.
    if (wasLive) {
      if (!startLive(disp))
        return false;
    }
    if (!result)
      return fail(changeError);
    return ok();
  }

  // ---- Delivery thread --------------------------------------------------------------------
  void run() {
    workerId = std::this_thread::get_id();
    std::unique_lock l(queueMutex);
    for (;;) {
      // The condition covers spurious wake-ups as well as notifications that came while the worker
      // was busy and nobody was waiting.
      queueCv.wait(l, [&] { return quit || pendingFrame || pendingLost; });
      if (quit)
        break;
      // A loss goes before a waiting frame, which is dropped because its stream ends here.
      if (pendingLost) {
        pendingLost = false;
        pendingFrame.reset();
        l.unlock();
        handleLost();
        l.lock();
        continue;
      }
      // Moving the frame out empties the slot, and the unlock below lets the backend leave its
      // next frame while this one is processed.
      Backend::DeviceFramePtr frame = std::move(pendingFrame);
      l.unlock();
      process(frame);
      frame.reset();  // gives the buffer back to the backend
      l.lock();
    }
  }

  void handleLost() {
    auto h = currentHandle();
    if (h) {
      std::lock_guard l(h->mutex);
      // The device object stays in the handle, so its last settings remain readable, but build(),
      // startLive() and, by default, withDevice() refuse it from now on.
      h->lost = true;
      if (h->device)
        h->device->stopStreaming();
    }
    live = false;
    {
      std::lock_guard l(pipeMutex);
      disconnectLocked();
    }
    prepared = false;
    // Sent without the live condition, because live is already false here. No lock of the grabber
    // is held, so a listener may call back into it.
    callListeners(GrabberListener::eDEVICELOST, [&](GrabberListener& g) { g.deviceLost(*owner); });
  }

  void drawOverlay(int positions, int position, LibFrame& frame, bool& writable, Pipeline& p,
                   std::unique_lock<std::mutex>& lock, bool& aborted) {
    if (!(positions & position))
      return;
    // pipeMutex is released during the callbacks because they may call grabber methods that need
    // it, such as stopLive(), which would otherwise deadlock. The shared pointer in process()
    // keeps p alive meanwhile.
    const std::uint64_t gen = p.generation;
    lock.unlock();
    callListeners(
        GrabberListener::eOVERLAYCALLBACK,
        [&](GrabberListener& g) { g.overlayCallback(*owner, overlay, frame.desc); }, true);
    lock.lock();
    // The stream was stopped or reconnected during the callbacks. Its filters have been told to
    // stop and the sink may be another one, so the caller has to drop the frame.
    if (generation != gen) {
      aborted = true;
      return;
    }
    // Tested after the callbacks, so that they can switch the overlay on or off for this very
    // frame.
    if (!overlay->getEnable())
      return;
    // Device memory must not be drawn on, so the frame moves to the pipeline's own buffer first.
    // With writable set, later drawing on this frame needs no second copy.
    if (!writable) {
      std::memcpy(p.copyBuffer.data(), frame.ptr, frame.type.buffersize);
      frame.ptr = p.copyBuffer.data();
      writable = true;
    }
    overlay->apply(frame.type, frame.ptr);
  }

  void process(const Backend::DeviceFramePtr& df) {
    if (!live.load())
      return;
    std::unique_lock lock(pipeMutex);
    std::shared_ptr<Pipeline> p = pipe;
    // live is tested again because stopLive() may have run while the worker waited for pipeMutex.
    if (!p || !live.load())
      return;
    // The sign of the height is ignored, as it only marks the row order: a frame of -480 rows fits
    // a pipeline of 480. A larger buffer than expected is accepted, a smaller one is not, since
    // later steps read buffersize bytes.
    if (!(df->type.subtype == p->deviceType.subtype) || df->type.width != p->deviceType.width ||
        std::labs(df->type.height) != p->deviceType.height ||
        df->type.buffersize < p->deviceType.buffersize || df->data == nullptr) {
      return;  // a frame of the previous format
    }
    const std::uint64_t gen = p->generation;
    tSinkTypePtr sink;
    int positions;
    {
      // Read once for each frame, so a change of the overlay positions shows from the next frame
      // on without a restart.
      std::lock_guard l(configMutex);
      sink = sinkPtr;
      positions = overlayPositions;
    }
    // The cast only satisfies LibFrame. The data stay read-only as long as writable is false.
    LibFrame frame(p->deviceType, const_cast<std::uint8_t*>(df->data), df->desc);
    bool writable = false;
    if (df->type.height < 0) {
      // Rows in the opposite order: reverse them once, so that everything behind sees the
      // subtype's order.
      const std::size_t stride = p->deviceType.stride();
      const long h = p->deviceType.height;
      p->orderBuffer.ensure(p->deviceType.buffersize);
      // Copies the rows last to first: with 480 rows, row 0 is filled from row 479 and row 479
      // from row 0. The result lies in the pipeline's own memory, which is why writable becomes
      // true.
      for (long y = 0; y < h; ++y)
        std::memcpy(p->orderBuffer.data() + static_cast<std::size_t>(y) * stride,
                    df->data + static_cast<std::size_t>(h - 1 - y) * stride, stride);
      frame.ptr = p->orderBuffer.data();
      writable = true;
    }
    // When the device chain yields no frame, neither sink nor display gets one.
    if (!detail::runChain(p->device, frame, writable, *debayer))
      return;
    bool aborted = false;
    drawOverlay(positions, ePP_DEVICE, frame, writable, *p, lock, aborted);
    if (aborted)
      return;

    tMemBufferPtr stored;
    // A sink in a mode other than eRUN gets no frames and its conversions are not run, while the
    // display carries on.
    if (p->hasSink && sink && sink->getSinkMode() == eRUN) {
      // Frame description and flag are copied, so the display branch below starts from the device
      // output again and not from what the sink branch made of it.
      LibFrame sf = frame;
      bool sw = writable;
      if (!p->sink.stages.empty() || (positions & ePP_SINK)) {
        if (detail::runChain(p->sink, sf, sw, *debayer)) {
          drawOverlay(positions, ePP_SINK, sf, sw, *p, lock, aborted);
          if (aborted)
            return;
          // Called under pipeMutex, so disconnectLocked cannot stop the sink in the middle of a
          // frame. A buffer returned here is announced to the listeners further down.
          stored = sink->sinkFrame(sf);
        }
      } else {
        stored = sink->sinkFrame(sf);
      }
    }

    // Pausing holds back the display only; the sink still gets frames and frameReady is still
    // sent.
    if (p->hasDisplay && !paused.load() && target != nullptr) {
      LibFrame d = frame;
      bool dw = writable;
      if (detail::runChain(p->display, d, dw, *debayer)) {
        // Rows are packed at four bytes per pixel: 640 pixels make a stride of 2560, which matches
        // the size reserved in build().
        Pixels::ImageView out{p->displayBuffer.data(), d.type.width, d.type.height,
                              d.type.width * 4, eRGB32};
        if (Pixels::convert(Pixels::viewOf(static_cast<const std::uint8_t*>(d.ptr), d.type), out)) {
          // Top-down RGB32: a negative height reverses the subtype's row order.
          LibFrame shown(FrameTypeInfo(MEDIASUBTYPE_RGB32, d.type.width, -d.type.height,
                                       calcBufferSize(d.type.width, d.type.height, eRGB32)),
                         p->displayBuffer.data(), d.desc);
          // displayBuffer belongs to the pipeline, so the overlay can draw on it without a copy.
          bool sw = true;
          drawOverlay(positions, ePP_DISPLAY, shown, sw, *p, lock, aborted);
          if (aborted)
            return;
          // target is tested a second time because the overlay callbacks ran without the lock and
          // may have set another target or none.
          if (target != nullptr && generation == gen) {
            DisplayFrame f;
            f.data = p->displayBuffer.data();
            f.width = d.type.width;
            f.height = d.type.height;
            f.stride = d.type.width * 4;
            {
              std::lock_guard l(configMutex);
              if (defaultWindow) {
                f.window = RECT{0, 0, f.width, f.height};
              } else {
                // RECT holds edges, not a size: position 10, 20 with size 640 x 480 gives 10, 20,
                // 650, 500.
                f.window = RECT{winX, winY, winX + winW, winY + winH};
              }
            }
            f.frameNumber = d.desc.FrameNumber;
            f.time = d.desc.SampleStart;
            // Runs under pipeMutex, so the target must not call setDisplayTarget(), stopLive() or
            // other methods that take this lock. The pixels lie in displayBuffer, which the next
            // displayed frame overwrites.
            target->displayFrame(f);
          }
        }
      }
    }
    lock.unlock();

    // The listeners are told after the unlock, so they may stop or reconfigure the stream. The
    // lambda uses the local smart pointer stored, which keeps its reference to the buffer during
    // the calls.
    if (stored) {
      const std::uint32_t number = frame.desc.FrameNumber;
      callListeners(
          GrabberListener::eFRAMEREADY,
          [&](GrabberListener& g) { g.frameReady(*owner, stored, number); }, true);
    }
  }
};

// ---- Grabber ------------------------------------------------------------------------------

Grabber::Grabber() : impl_(std::make_shared<Impl>(this)) {}

// The device is closed first because the backend was given impl_.get() as its event receiver.
// Releasing Impl then joins the worker, so a Grabber must not be destroyed from one of its own
// callbacks.
Grabber::~Grabber() {
  closeDev();
  impl_.reset();
}

Error Grabber::getLastError() const {
  std::lock_guard l(impl_->configMutex);
  return impl_->lastError;
}

// The result is not null even on failure: before the library is initialised the list is empty and
// the reason is in getLastError().
tVidCapDevListPtr Grabber::getAvailableVideoCaptureDevices() const {
  tVidCapDevListPtr list(new tVidCapDevList);
  if (!isLibraryInitialized()) {
    impl_->fail(Error(eNOT_INITIALIZED));
    return list;
  }
  for (auto& d : detail::Library::instance().devices()) {
    list->emplace_back(d.info.name, d.info.uniqueName, d.info.displayName, d.info.hasSerial,
                       d.info.serial, d.backend, d.info.key);
  }
  return list;
}

namespace {

// A device that knows its sensor's colour order (V4L2 names it in the pixel format)
// gives the de-Bayer transform its start pattern; the user can still change it.
void adoptDeviceStartPattern(Backend::IDevice& device, DeBayerTransform& debayer) {
  // A value outside the enum range leaves the pattern that was set before.
  const int pattern = device.bayerStartPattern();
  if (pattern >= eBG && pattern <= eRG)
    debayer.setStartPattern(static_cast<tStartPattern>(pattern));
}

}  // namespace

bool Grabber::openDev(const VideoCaptureDeviceItem& device) {
  if (!isLibraryInitialized())
    return impl_->fail(Error(eNOT_INITIALIZED));
  if (!device.isValid())
    return impl_->fail(Error(eDEVICE_NOT_FOUND));
  // Invalid requests have been turned away above and leave the current device open. From here on
  // it is gone, even if the new one cannot be opened.
  closeDev();
  Error e;
  auto dev =
      detail::Library::instance().open(device.getBackend(), device.getDeviceKey(), impl_.get(), e);
  if (!dev)
    return impl_->fail(e.isError() ? e : Error(eDEVICE_NOT_FOUND));
  auto h = std::make_shared<detail::DeviceHandle>();
  // Information and start pattern are read before dev is moved into the handle.
  auto info = dev->info();
  adoptDeviceStartPattern(*dev, *impl_->debayer);
  h->device = std::move(dev);
  {
    std::lock_guard l(impl_->configMutex);
    impl_->handle = h;
    impl_->devItem =
        VideoCaptureDeviceItem(info.name, info.uniqueName, info.displayName, info.hasSerial,
                               info.serial, device.getBackend(), info.key);
  }
  impl_->updateDerived();
  return impl_->ok();
}

namespace {

// The backend's own words for why a device did not open ("/dev/video0 is in use by
// another program"), to keep them in the grabber's error; empty when it gave none.
std::string reasonOf(const Error& e) {
  // Strips the standard text of the error code. If that text is A and the full one is A: busy, the
  // result is busy in parentheses with a space in front. A text that begins differently or adds
  // nothing gives an empty result.
  const std::string prefix = Error(e.getVal()).toString() + ": ";
  const std::string full = e.toString();
  if (full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0)
    return " (" + full.substr(prefix.size()) + ")";
  return {};
}

// Tries the matching devices in list order until one opens, so the second of two equally named
// cameras is used when the first is busy. error ends up with the failure of the last match tried,
// or eDEVICE_NOT_FOUND when nothing matched.
template <class Pred>
bool openFirst(Grabber& g, const tVidCapDevListPtr& list, Pred pred, Error& error) {
  g.closeDev();  // opening always gives up the current device first
  bool any = false;
  for (const auto& d : *list) {
    if (!pred(d))
      continue;
    any = true;
    if (g.openDev(d))
      return true;
    error = g.getLastError();
  }
  if (!any)
    error = Error(eDEVICE_NOT_FOUND);
  return false;
}

}  // namespace

bool Grabber::openDev(const std::wstring& name) {
  if (!isLibraryInitialized())
    return impl_->fail(Error(eNOT_INITIALIZED));
  Error e;
  if (openFirst(
          *this, getAvailableVideoCaptureDevices(),
          [&](const VideoCaptureDeviceItem& d) { return d.toStringW() == name; }, e)) {
    return true;
  }
  // Keeps the error code of the failed attempt but replaces its text with one that names the
  // request.
  return impl_->fail(
      Error(e.getVal(), "no free device named \"" + toUtf8(name) + "\"" + reasonOf(e)));
}

bool Grabber::openDev(const std::string& name) {
  return openDev(toWide(name));
}

bool Grabber::openDevByUniqueName(const std::wstring& uniqueName) {
  if (!isLibraryInitialized())
    return impl_->fail(Error(eNOT_INITIALIZED));
  Error e;
  if (openFirst(
          *this, getAvailableVideoCaptureDevices(),
          [&](const VideoCaptureDeviceItem& d) { return d.getUniqueNameW() == uniqueName; }, e)) {
    return true;
  }
  return impl_->fail(Error(
      e.getVal(), "no free device with unique name \"" + toUtf8(uniqueName) + "\"" + reasonOf(e)));
}

bool Grabber::openDevByDisplayName(const std::wstring& displayName) {
  if (!isLibraryInitialized())
    return impl_->fail(Error(eNOT_INITIALIZED));
  Error e;
  if (openFirst(
          *this, getAvailableVideoCaptureDevices(),
          [&](const VideoCaptureDeviceItem& d) { return d.getDisplayNameW() == displayName; }, e)) {
    return true;
  }
  return impl_->fail(Error(
      e.getVal(), "no device with display name \"" + toUtf8(displayName) + "\"" + reasonOf(e)));
}

bool Grabber::closeDev() {
  impl_->stopLive();
  detail::DeviceHandlePtr h;
  {
    std::lock_guard l(impl_->configMutex);
    // With the handle taken out under the lock, later calls see no device. Threads that already
    // hold a copy find its device null once it has been moved out below.
    h = std::move(impl_->handle);
    impl_->handle.reset();
    impl_->devItem = VideoCaptureDeviceItem();
  }
  if (h) {
    std::unique_ptr<Backend::IDevice> dev;
    {
      std::lock_guard l(h->mutex);
      // Taken out under the handle's mutex, but destroyed after that mutex has been released.
      dev = std::move(h->device);
    }
    dev.reset();
  }
  {
    // The closed device may have left a frame or a loss notice after stopLive(). Left in place, it
    // would be taken for one from the device opened next.
    std::lock_guard l(impl_->queueMutex);
    impl_->pendingFrame.reset();
    impl_->pendingLost = false;
  }
  impl_->debayer->setActive(false);
  return impl_->ok();
}

// A lost device still counts as open until closeDev(); isDevValid() returns false for it.
bool Grabber::isDevOpen() const {
  return static_cast<bool>(impl_->currentHandle());
}

bool Grabber::isDevValid() const {
  auto h = impl_->currentHandle();
  if (!h)
    return false;
  std::lock_guard l(h->mutex);
  return h->device && !h->lost;
}

VideoCaptureDeviceItem Grabber::getDev() const {
  std::lock_guard l(impl_->configMutex);
  return impl_->devItem;
}

// ---- Formats ----------------------------------------------------------------------------------

tVidFmtDescListPtr Grabber::getAvailableVideoFormatDescs() const {
  return impl_->queryDevice(tVidFmtDescListPtr(), [](Backend::IDevice& d) {
    tVidFmtDescListPtr list(new tVidFmtDescList);
    for (const auto& f : d.formats()) {
      // Formats with roi set are described by size limits and a step, the others by a list of
      // fixed sizes.
      if (f.roi) {
        list->emplace_back(
            new VideoFormatDesc(f.subtype, f.binning, f.minSize, f.maxSize, f.stepSize));
      } else {
        list->emplace_back(new VideoFormatDesc(f.subtype, f.binning, f.sizes));
      }
    }
    return list;
  });
}

tVidFmtListPtr Grabber::getAvailableVideoFormats() const {
  return VideoFormatUtils::getStandardFormatList(*this, 0, true, true, true);
}

bool Grabber::setVideoFormat(const VideoFormatItem& format) {
  if (!format.isValid())
    return impl_->fail(Error(eINVALID_PARAM_VAL, "invalid video format"));
  auto descs = getAvailableVideoFormatDescs();
  if (!descs)
    return impl_->fail(Error(eNO_DEVICE_OPENED));
  // The request is compared with the offered formats before restartIfLive, so one that does not
  // fit leaves a running stream undisturbed.
  bool offered = false;
  for (const auto& d : *descs) {
    if (d->getSubtype() == format.getSubtype() &&
        d->getBinningFactor() == format.getBinningFactor() &&
        d->isValidSize(format.getSize().cx, format.getSize().cy)) {
      offered = true;
    }
  }
  if (!offered) {
    return impl_->fail(Error(eITEM_NOT_AVAILABLE, "the device has no format " + format.toString()));
  }
  return impl_->restartIfLive([&] {
    return impl_->withDevice([&](Backend::IDevice& d) {
      Error e = d.setFormat({format.getSubtype(), format.getSize(), format.getBinningFactor()});
      if (e.isError())
        return impl_->fail(e);
      // The new format may come with another colour order. If the device reports one, it replaces
      // a pattern the user has set.
      adoptDeviceStartPattern(d, *impl_->debayer);
      return impl_->ok();
    });
  });
}

bool Grabber::setVideoFormat(const std::wstring& format) {
  VideoFormatItem item = VideoFormatItem::fromString(format);
  if (!item.isValid()) {
    return impl_->fail(Error(eINVALID_PARAM_VAL, "not a video format: \"" + toUtf8(format) + "\""));
  }
  return setVideoFormat(item);
}

bool Grabber::setVideoFormat(const std::string& format) {
  return setVideoFormat(toWide(format));
}

VideoFormatItem Grabber::getVideoFormat() const {
  return impl_->queryDevice<true>(VideoFormatItem(), [](Backend::IDevice& d) {
    auto f = d.currentFormat();
    return VideoFormatItem(f.subtype, f.size, f.binning);
  });
}

// Gives the size behind the device filters, found by a trial build without display. When that
// fails, for example with a lost device, the size of the device's own format is returned.
SIZE Grabber::getVideoDataDimension() const {
  Error e;
  auto p = impl_->build(false, e);
  if (p)
    return p->device.out.dim();
  return getVideoFormat().getSize();
}

// ---- Norms ------------------------------------------------------------------------------------

tVidNrmListPtr Grabber::getAvailableVideoNorms() const {
  return impl_->queryDevice(tVidNrmListPtr(), [](Backend::IDevice& d) {
    tVidNrmListPtr list(new tVidNrmList);
    for (auto& n : d.norms())
      list->emplace_back(n);
    return list;
  });
}

bool Grabber::isVideoNormAvailableWithCurDev() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return !d.norms().empty(); });
}

bool Grabber::setVideoNorm(const VideoNormItem& norm) {
  return setVideoNorm(norm.toString());
}
bool Grabber::setVideoNorm(const std::wstring& norm) {
  return setVideoNorm(toUtf8(norm));
}

bool Grabber::setVideoNorm(const std::string& norm) {
  auto norms = getAvailableVideoNorms();
  // A null list means there is no usable device, an empty one that the device has no norms; the
  // two get different errors.
  if (!norms)
    return impl_->fail(Error(eNO_DEVICE_OPENED));
  if (norms->empty())
    return impl_->fail(Error(eNOT_AVAILABLE, "the device has no video norms"));
  if (std::find(norms->begin(), norms->end(), VideoNormItem(norm)) == norms->end()) {
    return impl_->fail(Error(eITEM_NOT_AVAILABLE, "the device has no norm \"" + norm + "\""));
  }
  return impl_->restartIfLive([&] {
    return impl_->withDevice([&](Backend::IDevice& d) {
      Error e = d.setNorm(norm);
      return e.isError() ? impl_->fail(e) : impl_->ok();
    });
  });
}

VideoNormItem Grabber::getVideoNorm() const {
  return impl_->queryDevice<true>(VideoNormItem(), [](Backend::IDevice& d) {
    return d.norms().empty() ? VideoNormItem() : VideoNormItem(d.currentNorm());
  });
}

// ---- Input channels ------------------------------------------------------------------------

tInChnListPtr Grabber::getAvailableInputChannels() const {
  return impl_->queryDevice(tInChnListPtr(), [](Backend::IDevice& d) {
    tInChnListPtr list(new tInChnList);
    auto names = d.inputChannels();
    for (std::size_t i = 0; i < names.size(); ++i)
      list->emplace_back(static_cast<int>(i), names[i]);
    return list;
  });
}

bool Grabber::isInputChannelAvailableWithCurDev() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return !d.inputChannels().empty(); });
}

bool Grabber::setInputChannel(int index) {
  auto channels = getAvailableInputChannels();
  if (!channels)
    return impl_->fail(Error(eNO_DEVICE_OPENED));
  if (channels->empty())
    return impl_->fail(Error(eNOT_AVAILABLE, "the device has no input channels"));
  if (index < 0 || index >= static_cast<int>(channels->size())) {
    return impl_->fail(Error(eITEM_NOT_AVAILABLE, "no input channel " + std::to_string(index)));
  }
  return impl_->restartIfLive([&] {
    return impl_->withDevice([&](Backend::IDevice& d) {
      Error e = d.setInputChannel(index);
      return e.isError() ? impl_->fail(e) : impl_->ok();
    });
  });
}

bool Grabber::setInputChannel(const std::string& name) {
  auto channels = getAvailableInputChannels();
  if (!channels)
    return impl_->fail(Error(eNO_DEVICE_OPENED));
  // Finds the first channel with this name and leaves the range check and the restart to the
  // overload that takes an index.
  for (const auto& c : *channels) {
    if (c.toString() == name)
      return setInputChannel(c.getIndex());
  }
  return impl_->fail(Error(eITEM_NOT_AVAILABLE, "no input channel \"" + name + "\""));
}

bool Grabber::setInputChannel(const std::wstring& name) {
  return setInputChannel(toUtf8(name));
}

AnalogChannelItem Grabber::getInputChannel() const {
  return impl_->queryDevice<true>(AnalogChannelItem(), [](Backend::IDevice& d) {
    auto names = d.inputChannels();
    int i = d.currentInputChannel();
    // An index outside the list gives a default item instead of a read past the end.
    if (i < 0 || i >= static_cast<int>(names.size()))
      return AnalogChannelItem();
    return AnalogChannelItem(i, names[static_cast<std::size_t>(i)]);
  });
}

// ---- Frame rates -----------------------------------------------------------------------------

tFPSListPtr Grabber::getAvailableFPS() const {
  return impl_->queryDevice(
      tFPSListPtr(), [](Backend::IDevice& d) { return tFPSListPtr(new tFPSList(d.frameRates())); });
}

bool Grabber::isFrameRateListAvailable() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return !d.frameRates().empty(); });
}

double Grabber::getFPS() const {
  return impl_->queryDevice<true>(0.0, [](Backend::IDevice& d) { return d.frameRate(); });
}

bool Grabber::setFPS(double fps) {
  // The negated comparison also catches NaN, for which fps <= 0.0 would be false.
  if (!(fps > 0.0) || !std::isfinite(fps)) {
    return impl_->fail(Error(eINVALID_PARAM_VAL, "frame rate " + std::to_string(fps)));
  }
  // The rate is set on the device as it is; unlike a format change, this does not go through
  // restartIfLive.
  return impl_->withDevice([&](Backend::IDevice& d) {
    auto rates = d.frameRates();
    if (rates.empty())
      return impl_->fail(Error(eNOT_AVAILABLE, "the device runs at a fixed rate"));
    for (double r : rates) {
      // The tolerance absorbs rounding: 29.9705 finds an offered 29.97, and the device gets its
      // own value r rather than the caller's.
      if (std::fabs(r - fps) < 0.001) {
        Error e = d.setFrameRate(r);
        return e.isError() ? impl_->fail(e) : impl_->ok();
      }
    }
    return impl_->fail(
        Error(eITEM_NOT_AVAILABLE, "the device offers no rate " + std::to_string(fps)));
  });
}

bool Grabber::setFrameRate(long fps) {
  auto rates = getAvailableFPS();
  if (!rates)
    return impl_->fail(Error(eNO_DEVICE_OPENED));
  if (rates->empty())
    return impl_->fail(Error(eNOT_AVAILABLE, "the device runs at a fixed rate"));
  if (fps <= 0)
    return impl_->fail(Error(eINVALID_PARAM_VAL, "frame rate " + std::to_string(fps)));
  // Picks the offered rate nearest to the whole number: with 15, 25 and 29.97, a request for 30
  // selects 29.97. On a tie the earlier entry stays, so 20 between 15 and 25 gives 15 in this
  // list.
  double best = rates->front();
  for (double r : *rates) {
    if (std::fabs(r - static_cast<double>(fps)) < std::fabs(best - static_cast<double>(fps)))
      best = r;
  }
  return setFPS(best);
}

// ---- Flips, transport -----------------------------------------------------------------------

bool Grabber::isFlipHAvailable() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return d.hasFlipH(); });
}
bool Grabber::isFlipVAvailable() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return d.hasFlipV(); });
}
bool Grabber::getFlipH() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return d.hasFlipH() && d.flipH(); });
}
bool Grabber::getFlipV() const {
  return impl_->queryDevice(false, [](Backend::IDevice& d) { return d.hasFlipV() && d.flipV(); });
}

bool Grabber::setFlipH(bool flip) {
  // The query returns false both for a missing device and for one that cannot flip; isDevValid()
  // tells which error to report.
  if (!isFlipHAvailable()) {
    return isDevValid() ? impl_->fail(Error(eNOT_AVAILABLE, "the device cannot flip"))
                        : impl_->fail(Error(eNO_DEVICE_OPENED));
  }
  return impl_->withDevice([&](Backend::IDevice& d) {
    Error e = d.setFlipH(flip);
    return e.isError() ? impl_->fail(e) : impl_->ok();
  });
}

bool Grabber::setFlipV(bool flip) {
  if (!isFlipVAvailable()) {
    return isDevValid() ? impl_->fail(Error(eNOT_AVAILABLE, "the device cannot flip"))
                        : impl_->fail(Error(eNO_DEVICE_OPENED));
  }
  return impl_->withDevice([&](Backend::IDevice& d) {
    Error e = d.setFlipV(flip);
    return e.isError() ? impl_->fail(e) : impl_->ok();
  });
}

bool Grabber::hasExternalTransport() const {
  // A plain false would be ambiguous, so this query sets lastError too: eNO_DEVICE_OPENED without
  // a valid device, no error when the device just has no transport.
  if (!isDevValid()) {
    impl_->fail(Error(eNO_DEVICE_OPENED));
    return false;
  }
  bool has =
      impl_->queryDevice(false, [](Backend::IDevice& d) { return d.hasExternalTransport(); });
  impl_->ok();
  return has;
}

long Grabber::getExternalTransportMode() const {
  return impl_->queryDevice(
      0L, [](Backend::IDevice& d) { return d.hasExternalTransport() ? d.transportMode() : 0L; });
}

bool Grabber::setExternalTransportMode(long mode) {
  return impl_->withDevice([&](Backend::IDevice& d) {
    if (!d.hasExternalTransport())
      return impl_->fail(Error(eNOT_AVAILABLE, "no external transport"));
    Error e = d.setTransportMode(mode);
    return e.isError() ? impl_->fail(e) : impl_->ok();
  });
}

// ---- Compressors, de-Bayer, properties -----------------------------------------------------

tFilterInfoListPtr Grabber::getAvailableVideoCompressors() const {
  // The encoders of the media stream sinks (orbelin/media).
  tFilterInfoListPtr list(new tFilterInfoList);
  const tCodecListPtr codecs = Codec::getAvailableCodecs();
  for (const tCodecPtr& codec : *codecs) {
    list->push_back(FilterInfoObject(codec->toStringW(), eFC_GENERIC));
  }
  return list;
}

smart_ptr<DeBayerTransform> Grabber::getDeBayerTransform() const {
  return impl_->debayer;
}

// ---- Device page -------------------------------------------------------------------------------

namespace {
// One page function serves all grabbers of the program. It is atomic because it may be installed
// while another thread is in showDevicePage().
std::atomic<Grabber::DevicePageFunction> devicePage{nullptr};
}

void Grabber::setDevicePage(DevicePageFunction page) {
  devicePage.store(page);
}

bool Grabber::showDevicePage(QWidget* parent,
                             const std::vector<std::wstring>& excludedUniqueNames) {
  // Loaded once, so the pointer that was tested is also the one that is called.
  DevicePageFunction page = devicePage.load();
  if (page == nullptr)
    return impl_->fail(Error(eNOT_AVAILABLE, "no device page is installed"));
  return page(*this, parent, excludedUniqueNames);
}

tVCDPropertyItemsPtr Grabber::getAvailableVCDProperties() const {
  auto h = impl_->currentHandle();
  if (!h || !isDevValid())
    return {};
  return detail::makePropertyItems(h);
}

// ---- Sink, filters ---------------------------------------------------------------------------

bool Grabber::setSinkType(const tSinkTypePtr& sink) {
  // The lambda holds configMutex and therefore clears lastError itself; ok() would lock the same
  // mutex again and hang. The two filter setters below do the same.
  return impl_->restartIfLive([&] {
    std::lock_guard l(impl_->configMutex);
    impl_->sinkPtr = sink;
    impl_->lastError = Error();
    return true;
  });
}

tSinkTypePtr Grabber::getSinkType() const {
  std::lock_guard l(impl_->configMutex);
  return impl_->sinkPtr;
}

bool Grabber::setDeviceFrameFilters(const tFrameFilterList& filters) {
  FilterVec v = toVec(filters);
  return impl_->restartIfLive([&] {
    std::lock_guard l(impl_->configMutex);
    impl_->deviceFilters = v;
    impl_->lastError = Error();
    return true;
  });
}

bool Grabber::setDeviceFrameFilters(IFrameFilter* filter) {
  // A null pointer becomes an empty list, which removes all device filters.
  return setDeviceFrameFilters(filter ? tFrameFilterList{filter} : tFrameFilterList{});
}

tFrameFilterList Grabber::getDeviceFrameFilters() const {
  std::lock_guard l(impl_->configMutex);
  return toList(impl_->deviceFilters);
}

bool Grabber::setDisplayFrameFilters(const tFrameFilterList& filters) {
  FilterVec v = toVec(filters);
  return impl_->restartIfLive([&] {
    std::lock_guard l(impl_->configMutex);
    impl_->displayFilters = v;
    impl_->lastError = Error();
    return true;
  });
}

bool Grabber::setDisplayFrameFilters(IFrameFilter* filter) {
  return setDisplayFrameFilters(filter ? tFrameFilterList{filter} : tFrameFilterList{});
}

tFrameFilterList Grabber::getDisplayFrameFilters() const {
  std::lock_guard l(impl_->configMutex);
  return toList(impl_->displayFilters);
}

// ---- Live
// ----------------------------------------------------------------------------------------

bool Grabber::prepareLive(bool useDisplay) {
  if (isLive())
    return impl_->ok();
  Error e;
  // The pipeline is built only as a test and then discarded; startLive() builds its own. No
  // filter, sink or device is started here.
  auto p = impl_->build(useDisplay, e);
  if (!p) {
    impl_->prepared = false;
    return impl_->fail(e);
  }
  impl_->prepared = true;
  impl_->useDisplay = useDisplay;
  return impl_->ok();
}

bool Grabber::isLivePrepared() const {
  return impl_->prepared.load();
}
bool Grabber::startLive(bool useDisplay) {
  return impl_->startLive(useDisplay);
}
bool Grabber::stopLive() {
  return impl_->stopLive();
}
bool Grabber::isLive() const {
  return impl_->live.load();
}

bool Grabber::setPauseLive(bool pause) {
  // The worker reads this flag for each frame, so pausing and resuming need no reconnection.
  impl_->paused = pause;
  return impl_->ok();
}

bool Grabber::getPauseLive() const {
  return impl_->paused.load();
}

REFERENCE_TIME Grabber::getCurReferenceTime() const {
  return referenceNow();
}

// ---- Display
// --------------------------------------------------------------------------------------

void Grabber::setDisplayTarget(IDisplayTarget* target) {
  // Waits while a frame is being processed. As the target is used only under this lock, the old
  // one is not called any more after the return and may then be destroyed.
  std::lock_guard l(impl_->pipeMutex);
  impl_->target = target;
}

IDisplayTarget* Grabber::getDisplayTarget() const {
  std::lock_guard l(impl_->pipeMutex);
  return impl_->target;
}

bool Grabber::setWindowPosition(long x, long y) {
  std::lock_guard l(impl_->configMutex);
  impl_->winX = x;
  impl_->winY = y;
  return true;
}

bool Grabber::getWindowPosition(long& x, long& y) const {
  std::lock_guard l(impl_->configMutex);
  x = impl_->winX;
  y = impl_->winY;
  return true;
}

bool Grabber::setWindowSize(long width, long height) {
  if (width < 0 || height < 0)
    return impl_->fail(Error(eINVALID_PARAM_VAL, "negative window size"));
  std::lock_guard l(impl_->configMutex);
  impl_->winW = width;
  impl_->winH = height;
  return true;
}

bool Grabber::getWindowSize(long& width, long& height) const {
  std::lock_guard l(impl_->configMutex);
  width = impl_->winW;
  height = impl_->winH;
  return true;
}

bool Grabber::setDefaultWindowPosition(bool useDefault) {
  std::lock_guard l(impl_->configMutex);
  impl_->defaultWindow = useDefault;
  return true;
}

bool Grabber::getDefaultWindowPosition() const {
  std::lock_guard l(impl_->configMutex);
  return impl_->defaultWindow;
}

// ---- Overlay ------------------------------------------------------------------------------------

smart_ptr<OverlayBitmap> Grabber::getOverlay() const {
  return impl_->overlay;
}

bool Grabber::setOverlayBitmapPathPosition(int positions) {
  // Accepts each combination of the three flags. 0 draws the overlay nowhere and also ends the
  // overlay callbacks.
  if (positions < 0 || positions > (ePP_DEVICE | ePP_SINK | ePP_DISPLAY)) {
    return impl_->fail(Error(eINVALID_PARAM_VAL, "path position " + std::to_string(positions)));
  }
  std::lock_guard l(impl_->configMutex);
  impl_->overlayPositions = positions;
  return true;
}

int Grabber::getOverlayBitmapPathPosition() const {
  std::lock_guard l(impl_->configMutex);
  return impl_->overlayPositions;
}

// ---- Listeners
// -----------------------------------------------------------------------------------

bool Grabber::addListener(GrabberListener* listener, std::uint32_t mask) {
  if (listener == nullptr || mask == 0)
    return impl_->fail(Error(eINVALID_PARAM_VAL, "no listener"));
  std::lock_guard l(impl_->listenerMutex);
  for (auto& e : impl_->listeners) {
    // A listener has a single entry. Registering it again adds the new mask bits, so it is not
    // called twice for one event.
    if (e.listener == listener) {
      e.mask |= mask;
      return true;
    }
  }
  impl_->listeners.push_back({listener, mask, 0});
  return true;
}

bool Grabber::removeListener(GrabberListener* listener, std::uint32_t mask) {
  std::lock_guard l(impl_->listenerMutex);
  auto& v = impl_->listeners;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.listener == listener; });
  if (it == v.end())
    return true;
  // Clearing the bits prevents new calls for these events at once, but a call may still be
  // running. The false below says that the listener must not be destroyed yet; an entry with an
  // empty mask is then erased by callListeners when the call ends.
  it->mask &= ~mask;
  if (it->inCall > 0)
    return false;
  if (it->mask == 0)
    v.erase(it);
  return true;
}

bool Grabber::isListenerRegistered(GrabberListener* listener, std::uint32_t mask) const {
  std::lock_guard l(impl_->listenerMutex);
  for (const auto& e : impl_->listeners) {
    // A listener that is being called counts as registered whatever its mask. After
    // removeListener() has returned false, a program can repeat this test until it gives false and
    // destroy the listener then.
    if (e.listener == listener)
      return (e.mask & mask) != 0 || e.inCall > 0;
  }
  return false;
}

}  // namespace Orbelin
