/*
 * Runs one camera window: it opens the device, builds the sink and filter chain, starts, pauses
 * and stops the video, and carries out changes to format, region, trigger and properties. A
 * setting that cannot change while streaming is wrapped in pushLiveState and popLiveState, which
 * stop the video and restore its earlier state. The library's callbacks frameReady and deviceLost
 * leave user-interface work to handOff_, and atomic flags plus frameLock_ guard what both sides
 * touch. Changes are announced through fireChanged, so controls follow without being called
 * directly.
 */
#include "server/document/marvane_doc.h"

#include <tinyxml2.h>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug_output.h"
#include "server/camera/event_manager.h"
#include "server/camera/listener.h"
#include "server/document/frame_rate.h"
#include "server/document/marvane_view.h"
#include "server/document/title.h"
#include "server/document/video_probe.h"
#include "server/document/zoom.h"
#include "server/frames/filter_chain.h"
#include "server/frames/fix_file_folders.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/profile_store_qt.h"
#include "server/framework/qt_message_box.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {
namespace {

// Each image kept elsewhere, such as the current one or one queued by the sequencer, holds a
// buffer of the sink locked, so long queues eat into this number.
constexpr std::uint32_t kSinkBuffers = 10;
constexpr int kOverlayPathPosition = 4;
// The value switchIsOn compares with and setPropertiesToDefault writes. A switch that reports 1
// does not count as on here.
constexpr long kSwitchOn = -1;
constexpr int kMeasureSeconds = 3;
const QString kLastUsed = QStringLiteral("LastUsed");

// Read by prepareSink when it picks the sink's colour format, so a new depth takes effect at the
// next live start, not on a running video.
std::atomic<int> g_screenBits{32};

// One feed shared by all documents, empty until setHistogramFeed is called, so callers test it
// first. As a function-local static it is built at its first use, whatever the order of static
// initialisation.
std::function<void(const CImagePtr&)>& histogramFeed() {
  static std::function<void(const CImagePtr&)> feed;
  return feed;
}
std::function<bool(CMarvaneDoc&)>& deviceDialog() {
  static std::function<bool(CMarvaneDoc&)> dialog;
  return dialog;
}

QString fromWide(const std::wstring& text) {
  return QString::fromStdWString(text);
}

std::string toUtf8(const std::wstring& text) {
  return QString::fromStdWString(text).toStdString();
}

/// The wait cursor for the life of the object.
class WaitCursor {
 public:
  // Qt stacks override cursors, so nested objects balance, as when setVideoNorm reaches
  // setVideoFormat. set_ records whether this object pushed one, which it does not without an
  // application object.
  WaitCursor() {
    if (QGuiApplication::instance() != nullptr) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      set_ = true;
    }
  }
  ~WaitCursor() {
    if (set_) {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool set_ = false;
};

// Tries the lock until it is taken or the time is over.
bool tryLockFor(std::unique_lock<std::mutex>& lock, std::chrono::microseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    // The lock is tried before the clock is read, so even a limit of zero gives one attempt.
    if (lock.try_lock()) {
      return true;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// A null switch or a failed read counts as off, so the result of autoSwitch can be passed in
// unchecked.
bool switchIsOn(const Orbelin::smart_com<Orbelin::IVCDSwitchProperty>& sw) {
  long value = 0;
  return sw && Orbelin::succeeded(sw->getSwitch(&value)) && value == kSwitchOn;
}

Orbelin::smart_com<Orbelin::IVCDSwitchProperty> autoSwitch(
    const Orbelin::smart_com<Orbelin::IVCDPropertyItem>& item) {
  if (!item) {
    return {};
  }
  const auto element = item->findElement(Orbelin::VCDElement_Auto);
  return element
             ? element->findInterfaceT<Orbelin::IVCDSwitchProperty>(Orbelin::IID_IVCDSwitchProperty)
             : Orbelin::smart_com<Orbelin::IVCDSwitchProperty>();
}

}  // namespace

void CMarvaneDoc::setScreenBitsPerPixel(int bits) {
  g_screenBits = bits;
}

void CMarvaneDoc::setHistogramFeed(std::function<void(const CImagePtr&)> feed) {
  histogramFeed() = std::move(feed);
}

void CMarvaneDoc::setDeviceDialog(std::function<bool(CMarvaneDoc&)> dialog) {
  deviceDialog() = std::move(dialog);
}

// currentImage_ takes handOff_ and deBayer_ takes a transform of grabber_, so those two members
// must be declared ahead of their users. updateManager_ is created here and deleted in the
// destructor.
CMarvaneDoc::CMarvaneDoc()
    : updateManager_(Velpane::createUpdateManager()),
      currentImage_(handOff_, [this] { onNewImage(); }),
      roiTransform_(tROITransformPtr::attach(new CROITransform())),
      deBayer_(std::make_unique<CDeBayer>(*this, grabber_.getDeBayerTransform())) {
  // A plain pointer: deBayer_ keeps the ownership, and the entry must not outlive it.
  extensions_.push_back(deBayer_.get());
  jpegQuality_ = getProfileInt(kLastUsed, QStringLiteral("JPGQuality"), 100);
  showAllFormats_ = getProfileInt(kLastUsed, QStringLiteral("ShowAllFormats"), 0) == 1;
  grabber_.setOverlayBitmapPathPosition(kOverlayPathPosition);
  if (auto overlay = grabber_.getOverlay()) {
    overlay->setColorMode(Orbelin::eCOLOR);
  }
  // Callbacks can arrive from here on, so the listener is added only after the members they use
  // exist.
  listening_ = grabber_.addListener(
      this, Orbelin::GrabberListener::eDEVICELOST | Orbelin::GrabberListener::eFRAMEREADY);
  // Record and Prepare bring up the main frame's recording status window.
  recEnv_.setStatusDialogHook([] {
    if (const auto& show = CMarvaneView::frameHooks().showToolDialog) {
      show(ids::IDD_AVI_STATUS, true);
    }
  });
}

CMarvaneDoc::~CMarvaneDoc() {
  // The listener goes first; otherwise a frame callback could publish a new image after the
  // current one has been dropped.
  detachFromGrabber();
  dropCurrentImage();
  Velpane::deleteUpdateManager(updateManager_);
}

// Called from OnCloseDocument and again from the destructor; listening_ keeps the second call from
// removing the listener twice. frameReady tries frameLock_ for 1 ms only, so a callback that
// arrives while the lock is held here gives up instead of waiting.
void CMarvaneDoc::detachFromGrabber() {
  handOff_.close();
  grabber_.setDisplayTarget(nullptr);
  if (listening_) {
    std::lock_guard lock(frameLock_);  // a frame callback in progress finishes first
    detachListener(grabber_, this);
    listening_ = false;
  }
}

// Null when there is no view or the first one is of another type, so callers check the result
// before using it.
CMarvaneView* CMarvaneDoc::view() const {
  return dynamic_cast<CMarvaneView*>(GetFirstView());
}

void CMarvaneDoc::fireChanged(bool deviceSwitch) {
  EventParam param;
  param.flag = deviceSwitch ? 1 : 0;
  param.document = this;
  // Only a device switch sends the record. For other changes listeners get the zero record, whose
  // document is null, and cannot tell from it which document changed.
  CEventManager::instance().fire(DocumentChanged, deviceSwitch ? &param : nullptr);
}

// ---- Device ------------------------------------------------------------------

bool CMarvaneDoc::switchToDevice(const DeviceIdentity& identity, bool startLiveNow, bool silent,
                                 bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  if (isLive()) {
    stopLive(false);
  }
  updateManager_->reset();
  if (grabber_.isDevOpen()) {
    CDeviceManager::instance().closeDevice(grabber_, identity_, this);
    if (grabber_.isDevOpen()) {
      grabber_.closeDev();
    }
  }
  // closeDevice above still needs the old identity, so it is cleared only now. If the open below
  // fails, the document stays without device, identity and image, and the caller gets false.
  identity_.clear();
  dropCurrentImage();
  if (!CDeviceManager::instance().openDevice(grabber_, identity, this)) {
    if (!silent) {
      showMessage(formatString(ids::IDS_OPEN_FAILED, {fromWide(identity.name)}),
                  platform::MbOk | platform::MbIconError);
    }
    UpdateAllViews();
    return false;
  }
  afterDeviceOpened(startLiveNow, silent, notify);
  return true;
}

// Common tail of switchToDevice and showDeviceDialog. The region history goes first, because its
// rectangles refer to the previous camera's frame and buildDeviceFilterChain would apply the top
// one to the new device.
void CMarvaneDoc::afterDeviceOpened(bool startLiveNow, bool silent, bool notify) {
  roiHistory_.clear();
  cameraROI_.reset();
  buildDeviceFilterChain();
  buildDisplayFilterChain();
  // Read back from the opened device, not copied from the request.
  identity_ = DeviceIdentity::fromItem(grabber_.getDev());
  deviceLost_ = false;
  // handleDeviceLost acts only in state None, so without this reset the loss of the new device
  // would go unreported.
  lossState_ = LossState::None;
  triggerOn_ = grabber_.getTrigger();
  if (grabber_.isVideoNormAvailableWithCurDev() && !grabber_.getVideoNorm().isValid()) {
    Orbelin::tVidNrmListPtr norms = grabber_.getAvailableVideoNorms();
    if (norms && !norms->empty()) {
      // setVideoNorm calls ensureValidFormat itself, which is why only the other branch calls it
      // directly.
      setVideoNorm(norms->front().toStringW(), false);
    }
  } else {
    ensureValidFormat();
  }
  if (!isLive() && startLiveNow) {
    startLive(false, silent);
  }
  if (notify) {
    fireChanged(true);
  }
  dropCurrentImage();
  if (CMarvaneView* v = view()) {
    v->rebuildPropertySheet();
    v->resetLayout();
  }
  updateTitle();
  UpdateAllViews();
}

// Both branches end in afterFormatChange, the first by way of setVideoFormat. With no format
// listed, nothing is changed.
void CMarvaneDoc::ensureValidFormat() {
  if (!grabber_.getVideoFormat().isValid()) {
    Orbelin::tVidFmtListPtr formats = grabber_.getAvailableVideoFormats();
    if (formats && !formats->empty()) {
      setVideoFormat(formats->front().toStringW(), false);
    }
  } else {
    afterFormatChange();
  }
}

void CMarvaneDoc::afterFormatChange() {
  // A rate valid for the old format may be missing from the new one's list. A result of 0 or less
  // from chooseDefaultFrameRate leaves the rate as it is.
  if (!grabber_.isFrameRateListed()) {
    const double rate = CDeviceManager::chooseDefaultFrameRate(grabber_);
    if (rate > 0) {
      grabber_.setFPS(rate);
    }
  }
  const Orbelin::SIZE size = grabber_.getVideoFormat().getSize();
  // Regions are stored in camera pixels, so going from 1280 x 960 to 640 x 480 makes them
  // meaningless, while a new colour format of the same size keeps them.
  if (!(size == formatSize_)) {
    roiHistory_.clear();
    cameraROI_.reset();
  }
  // Stored before the rebuild, because buildDeviceFilterChain passes formatSize_ on to the chain.
  formatSize_ = size;
  buildDeviceFilterChain();
}

std::optional<Orbelin::tColorformatEnum> CMarvaneDoc::sinkColorformat() const {
  if (!sink_) {
    return std::nullopt;
  }
  return sink_->getColorformat();
}

Orbelin::GUID CMarvaneDoc::currentColorSubtype() const {
  return grabber_.getVideoFormat().getSubtype();
}

// Chooses the sink's colour format from the video format, the two force switches of deBayer_ and
// the screen depth, then installs sink and chain. startLive calls it before prepareLive, so
// changed choices take effect at each start.
void CMarvaneDoc::prepareSink() {
  ZORVI_ASSERT_GUI_THREAD();
  grabber_.setOverlayBitmapPathPosition(kOverlayPathPosition);
  fixFormatFilter_ = tFixFormatFilterPtr();
  // Stays empty unless the grabber still uses a frame handler sink that has its buffers; an empty
  // value forces a new sink below.
  std::optional<Orbelin::tColorformatEnum> noted;
  if (Orbelin::tSinkTypePtr current = grabber_.getSinkType();
      current && current->getSinkType() == Orbelin::GrabberSinkType::eFRAMEHANDLERSINK && sink_ &&
      sink_->getMemBufferCollection()) {
    noted = sink_->getColorformat();
  }
  const SinkFormatChoice choice =
      chooseSinkFormat(currentColorSubtype(), deBayer_->getForceEnable(),
                       deBayer_->getForceDisable(), g_screenBits.load());
  fixFormatFilter_ = makeFixFormatFilter(choice);
  // An existing sink of the right colour format is kept, which avoids allocating its buffers again
  // at each live start.
  if (!noted || *noted != choice.colorformat || !sink_) {
    sink_ = Orbelin::FrameHandlerSink::create(choice.colorformat, kSinkBuffers);
  }
  sink_->setSnapMode(false);
  grabber_.setSinkType(Orbelin::tSinkTypePtr(sink_));
  buildDeviceFilterChain();
}

// softFlipH_ also mirrors the flip of a camera that does it itself (see toggleFlipH). Without the
// second test such a flip would be counted again in software.
bool CMarvaneDoc::softFlipNeededH() const {
  return softFlipH_ && !grabber_.isFlipHAvailable();
}

bool CMarvaneDoc::softFlipNeededV() const {
  return softFlipV_ && !grabber_.isFlipVAvailable();
}

// Rebuilds the whole device chain from the current settings. The region is cut in one of two
// places: by the camera, with cameraROI_ set, or by roiTransform_ in the chain, with cameraROI_
// empty. getROIRect and shiftROI use that difference to find the region.
void CMarvaneDoc::buildDeviceFilterChain() {
  ZORVI_ASSERT_GUI_THREAD();
  DeviceChainSettings settings;
  settings.extensions = extensions_;
  const std::optional<Orbelin::RECT> top = roiHistory_.top();
  cameraROI_.reset();
  if (grabber_.isDevValid() && grabber_.isROICapable()) {
    // The camera cuts the region itself; the history's top is what it is given.
    grabber_.setROI(top.value_or(Orbelin::RECT{-1, -1, -1, -1}));
    // Without a region the camera has just been given -1 on all sides, and cameraROI_ stays empty.
    if (top) {
      cameraROI_ = top;
    }
    // The new region can change which rates the camera lists, so the current one is checked again.
    if (!grabber_.isFrameRateListed()) {
      const double rate = CDeviceManager::chooseDefaultFrameRate(grabber_);
      if (rate > 0) {
        grabber_.setFPS(rate);
      }
    }
    // With a region set, the camera's format size is that of the region. Storing it keeps
    // afterFormatChange from taking the cut for a new format and clearing the history.
    formatSize_ = grabber_.getVideoFormat().getSize();
    fireChanged();
    settings.cameraDoesROI = true;
  } else {
    settings.roi = top;
    settings.roiTransform = roiTransform_.get();
  }
  settings.formatWidth = formatSize_.cx;
  settings.formatHeight = formatSize_.cy;
  settings.denoise = denoise_;
  settings.rotation = rotation_;
  settings.flipH = softFlipH_;
  settings.flipV = softFlipV_;
  settings.deviceFlipsH = grabber_.isFlipHAvailable();
  settings.deviceFlipsV = grabber_.isFlipVAvailable();
  settings.fixFormat = fixFormatFilter_.get();
  const DeviceChain chain = buildDeviceChain(settings);
  installDeviceChain(grabber_, chain);
  denoiseFilter_ = chain.denoiseFilter;
  rotateFlipFilter_ = chain.rotateFlipFilter;
  // Tells getROIRect whether roiTransform_ is in use and its rectangle can be trusted over the
  // history's.
  roiInChain_ = chain.usesROITransform;
}

void CMarvaneDoc::buildDisplayFilterChain() {
  displayFixFilter_ = installDisplayChain(grabber_, deviceFixFileFolders());
}

void CMarvaneDoc::applyFilterChange() {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  pushLiveState();
  // A video that was live gets its chain built once more by prepareSink on restart. A stopped one
  // is not started by popLiveState, so this call is the one that serves it.
  buildDeviceFilterChain();
  popLiveState();
  if (CMarvaneView* v = view()) {
    v->resetLayout();
  }
  fireChanged();
}

// ---- Flips, rotation, noise ------------------------------------------------------

void CMarvaneDoc::toggleFlipH() {
  ZORVI_ASSERT_GUI_THREAD();
  pushLiveState();
  const bool device = grabber_.isFlipHAvailable();
  // The starting point comes from whoever does the flipping: a camera that can flip is asked for
  // its present state, since softFlipH_ may lag behind it.
  const bool flip = !(device ? grabber_.getFlipH() : softFlipH_);
  if (device) {
    grabber_.setFlipH(flip);
    // Read back so that softFlipH_ holds what the camera took, even if it refused the change.
    softFlipH_ = grabber_.getFlipH();
  } else {
    softFlipH_ = flip;
    buildDeviceFilterChain();
  }
  popLiveState();
  fireChanged();
}

void CMarvaneDoc::toggleFlipV() {
  ZORVI_ASSERT_GUI_THREAD();
  pushLiveState();
  const bool device = grabber_.isFlipVAvailable();
  // Same choice of source as in toggleFlipH, for the vertical axis.
  const bool flip = !(device ? grabber_.getFlipV() : softFlipV_);
  if (device) {
    grabber_.setFlipV(flip);
    softFlipV_ = grabber_.getFlipV();
  } else {
    softFlipV_ = flip;
    buildDeviceFilterChain();
  }
  popLiveState();
  fireChanged();
}

void CMarvaneDoc::rotateLeft() {
  setRotation(rotation_ == 0 ? 270 : rotation_ - 90);
}

void CMarvaneDoc::rotateRight() {
  setRotation(rotation_ + 90 >= 360 ? 0 : rotation_ + 90);
}

void CMarvaneDoc::setRotation(int degrees) {
  // Any other angle is ignored without a rebuild. rotateLeft from 0 passes 270, not -90, and
  // rotateRight from 270 passes 0, not 360, so both always get through.
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
    return;
  }
  rotation_ = degrees;
  applyFilterChange();
}

void CMarvaneDoc::setDenoise(int value) {
  denoise_ = value;
  applyFilterChange();
}

// ---- Region of interest ---------------------------------------------------------------

Orbelin::SIZE CMarvaneDoc::fullFrameSize() const {
  if (grabber_.isDevValid() && grabber_.isROICapable()) {
    // The current format is the region; the frame is the base format (or the largest).
    if (grabber_.getBaseFormat().isValid()) {
      return grabber_.getBaseFormat().getSize();
    }
    if (const Orbelin::tVidFmtDescPtr desc = grabber_.getCurrentFormatDesc()) {
      return desc->getMaxSize();
    }
  }
  return grabber_.getVideoFormat().getSize();
}

// Describes how the frame is turned after it leaves the camera. Only flips done in software are
// listed, as the camera's own are already in the pixels that region coordinates refer to.
DisplayGeometry CMarvaneDoc::displayGeometry() const {
  const Orbelin::SIZE frame = fullFrameSize();
  return {frame.cx, frame.cy, rotation_, softFlipNeededH(), softFlipNeededV()};
}

// The region as it stands now, including a pan not yet pushed to the history; -1 on all sides when
// there is none. A pan changes cameraROI_ or roiTransform_, so these are asked before the
// history's top.
Orbelin::RECT CMarvaneDoc::getROIRect() const {
  if (!roiHistory_.hasROI()) {
    return {-1, -1, -1, -1};
  }
  if (cameraROI_) {
    return *cameraROI_;
  }
  return roiInChain_ ? roiTransform_->getEffectiveRect() : *roiHistory_.top();
}

void CMarvaneDoc::selectROI(const Orbelin::RECT& displayed) {
  ZORVI_ASSERT_GUI_THREAD();
  const Orbelin::RECT camera = selectionToCamera(displayed, displayGeometry(), roiHistory_.top());
  // A click without a drag gives, say, left 50 and right 50, which holds no pixels. It is dropped
  // before it can enter the history.
  if (camera.right <= camera.left || camera.bottom <= camera.top) {
    return;
  }
  roiHistory_.push(camera);
  applyFilterChange();
}

// Moves the region by camera pixels without stopping the video or touching the history. Callers
// push the result themselves once the move is final.
void CMarvaneDoc::shiftROI(long dx, long dy) {
  if (!roiHistory_.hasROI()) {
    return;
  }
  if (cameraROI_) {
    // The camera cuts the region: move its offset, inside the frame.
    const Orbelin::SIZE frame = fullFrameSize();
    const Orbelin::RECT moved = clampedIntoFrame({cameraROI_->left + dx, cameraROI_->top + dy,
                                                  cameraROI_->right + dx, cameraROI_->bottom + dy},
                                                 frame.cx, frame.cy);
    grabber_.setROI(moved);
    cameraROI_ = moved;
  } else {
    // At once while streaming, clamped into the frame.
    roiTransform_->moveBy(dx, dy);
  }
}

void CMarvaneDoc::moveROI(long dx, long dy, bool commit) {
  ZORVI_ASSERT_GUI_THREAD();
  if (!roiHistory_.hasROI()) {
    return;
  }
  // The mouse moves in displayed pixels, so the displacement is turned back through rotation and
  // software flips before it reaches the camera's axes.
  const Orbelin::POINT d = displacementToCamera(dx, dy, displayGeometry());
  shiftROI(d.x, d.y);
  if (commit) {
    // Pushes the position actually reached, which clamping may have kept short of the requested
    // one. Steps with commit false leave no entry, so a whole drag becomes a single step in the
    // history.
    roiHistory_.push(getROIRect());
    fireChanged();
  }
}

void CMarvaneDoc::centerROI() {
  ZORVI_ASSERT_GUI_THREAD();
  const std::optional<Orbelin::RECT> top = roiHistory_.top();
  if (!top) {
    return;
  }
  const Orbelin::SIZE frame = fullFrameSize();
  const Orbelin::RECT centred = centredInFrame(*top, frame.cx, frame.cy);
  const Orbelin::RECT now = getROIRect();
  // The shift starts from the present position, not from the history's top: with an uncommitted
  // pan at left 150 and a centred left of 220 it is 70.
  shiftROI(centred.left - now.left, centred.top - now.top);
  roiHistory_.push(centred);
  fireChanged();
}

// The history has already moved when this runs, so its top is the target. Move shifts the region
// while streaming; Apply and Clear change whether or how it is cut and need the chain rebuilt. A
// Move step requires a region at the top, as it is dereferenced unchecked.
void CMarvaneDoc::applyROIStep(const CROIHistory::Step& step) {
  switch (step.kind) {
    case CROIHistory::Step::Move: {
      // From where the region is now to the history's top (a pan may lie between).
      const Orbelin::RECT now = getROIRect();
      const Orbelin::RECT target = *roiHistory_.top();
      shiftROI(target.left - now.left, target.top - now.top);
      fireChanged();
      break;
    }
    case CROIHistory::Step::Apply:
      applyFilterChange();
      break;
    case CROIHistory::Step::Clear:
      applyFilterChange();
      break;
    case CROIHistory::Step::None:
      break;
  }
}

void CMarvaneDoc::roiBack() {
  ZORVI_ASSERT_GUI_THREAD();
  applyROIStep(roiHistory_.back());
}

void CMarvaneDoc::roiForward() {
  ZORVI_ASSERT_GUI_THREAD();
  applyROIStep(roiHistory_.forward());
}

void CMarvaneDoc::clearROI() {
  ZORVI_ASSERT_GUI_THREAD();
  roiHistory_.clear();
  cameraROI_.reset();
  applyFilterChange();
}

// ---- Live video -------------------------------------------------------------------------

bool CMarvaneDoc::startLive(bool notify, bool silent) {
  ZORVI_ASSERT_GUI_THREAD();
  // Already live counts as success, and no event is fired for it.
  if (isLive()) {
    return true;
  }
  prepareSink();
  if (!grabber_.prepareLive(true)) {
    if (!grabber_.isLivePrepared() && !silent) {
      liveFailure();
    }
    // liveFailure may let the user change the device settings and start again, so the answer is
    // read from the grabber instead of being a plain false.
    return isLive();
  }
  const Orbelin::SIZE size = grabber_.getVideoDataDimension();
  // The dimension is known only after prepareLive. Fitting just on a change leaves the window as
  // the user sized it when the video merely restarts.
  if (!(size == lastVideoSize_)) {
    lastVideoSize_ = size;
    if (CMarvaneView* v = view()) {
      v->fitFrame();
    }
  }
  if (!grabber_.startLive()) {
    if (!isLive() && !silent) {
      liveFailure();
    }
    return isLive();
  }
  if (isPaused()) {
    togglePause(false);
  }
  // Starts a new watch for checkNoImages and releases a display still held by a snap.
  imageReceived_ = false;
  noImageWarned_ = false;
  snapHeld_ = false;
  dropCurrentImage();
  referenceTime_ = grabber_.getCurReferenceTime();
  if (CMarvaneView* v = view()) {
    v->resetLayout();
    v->startNoImageTimer();
    v->resetOverlay();
    v->update();
  }
  if (notify) {
    fireChanged();
  }
  return true;
}

void CMarvaneDoc::liveFailure() {
  showMessage(loadString(ids::IDS_LIVE_FAILED), platform::MbOk | platform::MbIconError);
  // Repeats through startLive: a failed retry shows the message again, and the loop ends when the
  // live start works, the dialog returns false or no valid device is left.
  if (isDevValid() && deviceDialog() && deviceDialog()(*this)) {
    startLive(true, false);
  }
}

void CMarvaneDoc::checkNoImages() {
  ZORVI_ASSERT_GUI_THREAD();
  // With the trigger on, missing frames are normal. imageReceived_ stays true until the next
  // start, so a video that delivered even one frame is not reported.
  if (!isLive() || triggerOn_.load() || isRecording() || imageReceived_.load() ||
      noImageWarned_.load()) {
    return;
  }
  // Set before the message appears, because a modal box keeps processing events and the timer
  // could otherwise open a second one.
  noImageWarned_ = true;
  UpdateAllViews();
  showMessage(formatString(ids::IDS_NO_IMAGES, {fromWide(identity_.name)}), platform::MbOk);
}

void CMarvaneDoc::pollTransport() {
  ZORVI_ASSERT_GUI_THREAD();
  if (!isDevValid() || !grabber_.hasExternalTransport()) {
    return;
  }
  const long mode = grabber_.getExternalTransportMode();
  // The mode can be changed at the device itself, so it is compared with the last known one.
  // setExternalTransportMode stores its own change, which therefore does not show up here as news.
  if (mode != transportMode_) {
    transportMode_ = mode;
    // The transport buttons follow the mode.
    if (QWidget* main = QApplication::activeWindow()) {
      main->update();
    }
    fireChanged();
  }
}

void CMarvaneDoc::stopLive(bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  if (CMarvaneView* v = view()) {
    v->stopNoImageTimer();
  }
  if (isLive()) {
    grabber_.stopLive();
    // Fired only when a running video was really stopped; the timer above is stopped in either
    // case.
    if (notify) {
      fireChanged();
    }
  }
}

// During a recording this is the recorder's pause, not that of the display, and togglePause makes
// the same distinction.
bool CMarvaneDoc::isPaused() const {
  return isRecording() ? recorder_->isPaused() : grabber_.getPauseLive();
}

void CMarvaneDoc::togglePause(bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  if (isRecording()) {
    recorder_->setPaused(!recorder_->isPaused());
  } else if (isPaused()) {
    grabber_.setPauseLive(false);
    if (CMarvaneView* v = view()) {
      v->resetLayout();
    }
    referenceTime_ = grabber_.getCurReferenceTime();
  } else {
    grabber_.setPauseLive(true);
    // The library's video window shrinks to nothing while paused; resuming calls resetLayout to
    // give it back its place and size.
    grabber_.setWindowPosition(0, 0);
    grabber_.setWindowSize(0, 0);
  }
  snapHeld_ = false;
  if (CMarvaneView* v = view()) {
    v->update();
  }
  if (notify) {
    fireChanged();
  }
}

void CMarvaneDoc::liveCommand() {
  if (!isLive()) {
    startLive(true, false);
  } else {
    togglePause(true);
  }
}

// Only places the request. frameReady takes the next accepted frame for it, and finishSnap then
// freezes the display. A second call is ignored until the first has been handled.
void CMarvaneDoc::snap() {
  ZORVI_ASSERT_GUI_THREAD();
  if (snapDone_.load() || snapPending_.load()) {
    return;
  }
  WaitCursor wait;
  // Set before the start so that the very first frame can already answer the request.
  snapPending_ = true;
  if (!isLive()) {
    startLive(true, false);
    if (!isLive()) {
      // Withdrawn when the video did not start; otherwise the first frame of some later start
      // would be snapped unasked.
      snapPending_ = false;
    }
  } else if (isPaused()) {
    togglePause(true);
  }
}

// A stack, because changes nest: from live video setVideoNorm pushes true, and the setVideoFormat
// it may call pushes false, as the video is already stopped. The inner pop then starts nothing and
// the outer one restarts it. Each push needs its pop.
void CMarvaneDoc::pushLiveState() {
  ZORVI_ASSERT_GUI_THREAD();
  const bool live = isLive();
  liveStateStack_.push_back(live);
  if (live) {
    stopLive(false);
  }
}

void CMarvaneDoc::popLiveState() {
  ZORVI_ASSERT_GUI_THREAD();
  if (liveStateStack_.empty()) {
    return;
  }
  if (liveStateStack_.back()) {
    startLive(false, false);
  }
  liveStateStack_.pop_back();
}

CImagePtr CMarvaneDoc::getCurrentImage() const {
  return currentImage_.latest();
}

void CMarvaneDoc::dropCurrentImage() {
  currentImage_.reset();
}

// ---- Camera settings -------------------------------------------------------------------

bool CMarvaneDoc::setVideoNorm(const std::wstring& norm, bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  pushLiveState();
  const bool ok = grabber_.setVideoNorm(norm);
  // The old format may not exist under the new norm. The returned value still tells only whether
  // the norm was set.
  ensureValidFormat();
  popLiveState();
  if (notify) {
    fireChanged();
  }
  return ok;
}

bool CMarvaneDoc::setVideoFormat(const std::wstring& format, bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  pushLiveState();
  const bool ok = grabber_.setVideoFormat(format, false);
  // Comes before popLiveState, so that frame rate, region and chain fit the new format when the
  // video starts again.
  afterFormatChange();
  popLiveState();
  updateManager_->refresh();
  if (CMarvaneView* v = view()) {
    v->resetLayout();
  }
  if (notify) {
    fireChanged();
  }
  return ok;
}

void CMarvaneDoc::setFrameRateIndex(int index, bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  // A negative index returns before the video is interrupted. One past the end of the list leaves
  // the rate alone, but the video is still stopped and restarted.
  if (index < 0) {
    return;
  }
  WaitCursor wait;
  pushLiveState();
  const Orbelin::tFPSListPtr rates = grabber_.getAvailableFPS();
  if (rates && static_cast<std::size_t>(index) < rates->size()) {
    grabber_.setFPS((*rates)[static_cast<std::size_t>(index)]);
  }
  popLiveState();
  if (notify) {
    fireChanged();
  }
}

void CMarvaneDoc::setBinning(int factor) {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  pushLiveState();
  grabber_.setBinning(factor);
  // Binning changes the frame size, so it needs the same follow-up as a new format.
  afterFormatChange();
  popLiveState();
  fireChanged();
  updateManager_->refresh();
}

bool CMarvaneDoc::setInputChannel(const std::wstring& channel) {
  ZORVI_ASSERT_GUI_THREAD();
  return grabber_.setInputChannel(channel);
}

bool CMarvaneDoc::setExternalTransportMode(long mode) {
  ZORVI_ASSERT_GUI_THREAD();
  if (!grabber_.setExternalTransportMode(mode)) {
    showMessage(loadString(ids::IDS_TRANSPORT_FAILED), platform::MbOk | platform::MbIconError);
    return false;
  }
  transportMode_ = mode;
  return true;
}

void CMarvaneDoc::setPropertiesToDefault() {
  ZORVI_ASSERT_GUI_THREAD();
  WaitCursor wait;
  // The trigger may be among the properties reset below, so its state is noted here and put back
  // at the end.
  const bool trigger = grabber_.getTrigger();
  const Orbelin::tVCDPropertyItemsPtr items = grabber_.getAvailableVCDProperties();
  if (items) {
    for (const auto& item : items->getItems()) {
      for (long e = 0; e < item->getElementCount(); ++e) {
        const auto element = item->getElement(e);
        if (!element) {
          continue;
        }
        // A failed status is reported and the next element is reset.
        auto check = [&](Orbelin::HRESULT hr) {
          if (Orbelin::failed(hr)) {
            platform::outputDebugString("***** EXCEPTION caught while setting " +
                                        toUtf8(item->getName()) + " to default\n");
          }
        };
        // Automatic modes are switched on whatever their default is, and the continue keeps the
        // general code below from overwriting that.
        if (element->getElementID() == Orbelin::VCDElement_Auto) {
          const auto sw =
              element->findInterfaceT<Orbelin::IVCDSwitchProperty>(Orbelin::IID_IVCDSwitchProperty);
          if (sw && !sw->isReadOnly()) {
            check(sw->setSwitch(kSwitchOn));
          }
          continue;
        }
        // A range is preferred over a switch; an element whose range is missing, unavailable or
        // read-only falls through to the switch test.
        const auto range =
            element->findInterfaceT<Orbelin::IVCDRangeProperty>(Orbelin::IID_IVCDRangeProperty);
        if (range && range->isAvailable() && !range->isReadOnly()) {
          long value = 0;
          const Orbelin::HRESULT hr = range->getDefault(&value);
          check(Orbelin::failed(hr) ? hr : range->setValue(value));
          continue;
        }
        const auto sw =
            element->findInterfaceT<Orbelin::IVCDSwitchProperty>(Orbelin::IID_IVCDSwitchProperty);
        if (sw && sw->isAvailable() && !sw->isReadOnly()) {
          long value = 0;
          const Orbelin::HRESULT hr = sw->getDefault(&value);
          check(Orbelin::failed(hr) ? hr : sw->setSwitch(value));
        }
      }
      updateManager_->itemChanged(item->getItemID());
    }
  }
  // Makes getTrigger ask again, so that it does not answer with a state from before the reset.
  grabber_.invalidateTrigger();
  if (grabber_.getTrigger() != trigger) {
    grabber_.setTrigger(trigger);
  }
  triggerOn_ = grabber_.getTrigger();
  fireChanged();
}

void CMarvaneDoc::setShowAllFormats(bool show) {
  showAllFormats_ = show;
  fireChanged();
}

std::vector<std::wstring> CMarvaneDoc::getVideoNormNames() const {
  std::vector<std::wstring> names;
  if (const Orbelin::tVidNrmListPtr norms = grabber_.getAvailableVideoNorms()) {
    for (const auto& n : *norms) {
      names.push_back(n.toStringW());
    }
  }
  return names;
}

// The property passed in is ignored here and in the overload of switchTrigger below; the grabber
// alone answers.
bool CMarvaneDoc::getTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty>) {
  return grabber_.getTrigger();
}

bool CMarvaneDoc::switchTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty>, bool on) {
  return switchTrigger(on);
}

// Switches the trigger and returns whether it ended in the requested state. Before switching on,
// it collects the properties whose automatic mode is running and lets the user turn those off or
// cancel.
bool CMarvaneDoc::switchTrigger(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  if (on) {
    std::vector<Orbelin::smart_com<Orbelin::IVCDSwitchProperty>> autos;
    // Runs parallel to autos: entry i is the item that switch i belongs to, so both are filled
    // together.
    std::vector<Orbelin::GUID> autoItems;
    if (const Orbelin::tVCDPropertyItemsPtr items = grabber_.getAvailableVCDProperties()) {
      for (const auto& item : items->getItems()) {
        if (auto sw = autoSwitch(item); switchIsOn(sw)) {
          autos.push_back(sw);
          autoItems.push_back(item->getItemID());
        }
      }
    }
    if (!autos.empty()) {
      // Dialog 111: switch the automatic modes off (1045, preselected) or leave them.
      const CLanguageModule* module = CLanguageModule::current();
      const DialogResource* texts = module != nullptr ? module->dialog(ids::IDD_TRIGGER) : nullptr;
      auto text = [texts](int id) { return texts != nullptr ? texts->control(id) : QString(); };
      QDialog dialog(QApplication::activeWindow());
      dialog.setObjectName(QStringLiteral("CTriggerDlg"));
      dialog.setWindowTitle(texts != nullptr ? texts->title : QString());
      auto* layout = new QVBoxLayout(&dialog);
      layout->addWidget(new QLabel(text(ids::IDC_TRIGGER_TEXT), &dialog));
      auto* off = new QRadioButton(text(ids::IDC_TRIGGER_AUTO_OFF), &dialog);
      off->setObjectName(QString::number(ids::IDC_TRIGGER_AUTO_OFF));
      auto* keep = new QRadioButton(text(ids::IDC_TRIGGER_AUTO_ON), &dialog);
      keep->setObjectName(QString::number(ids::IDC_TRIGGER_AUTO_ON));
      off->setChecked(true);
      auto* buttons =
          new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
      QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
      QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
      layout->addWidget(off);
      layout->addWidget(keep);
      layout->addWidget(buttons);
      if (dialog.exec() != QDialog::Accepted) {
        // After a cancel the control that asked may already show the new state; this makes it read
        // the real one again.
        updateManager_->itemChanged(Orbelin::VCDID_TriggerMode);
        return grabber_.getTrigger() == on;
      }
      if (off->isChecked()) {
        for (std::size_t i = 0; i < autos.size(); ++i) {
          autos[i]->setSwitch(0);
          updateManager_->itemChanged(autoItems[i]);
        }
      }
    }
  }
  WaitCursor wait;
  // Switching off always interrupts the video. Switching on is tried while streaming first, and
  // only a refusal leads to a stop and a second attempt, so a message appears only if that fails
  // too.
  if (!on) {
    pushLiveState();
    grabber_.setTrigger(false);
    popLiveState();
  } else if (!grabber_.setTrigger(true)) {
    pushLiveState();
    if (!grabber_.setTrigger(true)) {
      showMessage(loadString(ids::IDS_TRIGGER_FAILED), platform::MbOk | platform::MbIconError);
    }
    popLiveState();
  }
  triggerOn_ = grabber_.getTrigger();
  if (triggerOn_) {
    // The image from before the switch is dropped, so it cannot be taken for a triggered one.
    dropCurrentImage();
  }
  updateManager_->itemChanged(Orbelin::VCDID_TriggerMode);
  fireChanged();
  return triggerOn_.load() == on;
}

void CMarvaneDoc::showDeviceDialog(QWidget* parent) {
  ZORVI_ASSERT_GUI_THREAD();
  stopLive(false);
  const bool hadDevice = grabber_.isDevOpen() && !identity_.empty();
  if (hadDevice) {
    // Saved while the grabber still holds the old camera, because the page below can replace it.
    CDeviceManager::instance().rememberSettings(grabber_, this, identity_);
    writeDeBayerProfile(identity_);
  }
  // Cameras open in other windows, passed to the page by unique name.
  std::vector<std::wstring> excluded;
  for (const DeviceIdentity& other :
       CDeviceManager::instance().getOtherOpenDevices(identity_.name)) {
    excluded.push_back(other.uniqueName);
  }
  updateManager_->reset();
  grabber_.showDevicePage(parent, excluded);
  if (!grabber_.isDevValid()) {
    OnCloseDocument();  // destroys this
    return;
  }
  grabber_.invalidateCaches();
  grabber_.setVideoFormat(grabber_.getVideoFormat(), false);
  // The page swaps the device without going through closeDevice and openDevice, so the manager's
  // list is updated by hand. This must precede afterDeviceOpened, which overwrites identity_ with
  // the new camera.
  if (hadDevice) {
    CDeviceManager::instance().removeOpenDevice(identity_);
  }
  CDeviceManager::instance().addOpenDevice(DeviceIdentity::fromItem(grabber_.getDev()));
  afterDeviceOpened(/*startLive=*/true, /*silent=*/false, /*notify=*/true);
}

// ---- View state -------------------------------------------------------------------------

void CMarvaneDoc::setZoom(int percent) {
  ZORVI_ASSERT_GUI_THREAD();
  zoom_ = percent;
  CEventManager::instance().fire(ZoomChanged);
}

bool CMarvaneDoc::canZoomIn() const {
  return zorvi::server::canZoomIn(zoom_);
}

bool CMarvaneDoc::canZoomOut() const {
  return zorvi::server::canZoomOut(zoom_);
}

Orbelin::SIZE CMarvaneDoc::getScaledSize() const {
  const Orbelin::SIZE size = getVideoDataDimension();
  // Integer division cuts fractions: 1280 x 1024 at 33 percent gives 422 x 337.
  return {size.cx * zoom_ / 100, size.cy * zoom_ / 100};
}

// ---- Title and tick ------------------------------------------------------------

void CMarvaneDoc::updateTitle() {
  ZORVI_ASSERT_GUI_THREAD();
  if (!isDevValid()) {
    return;
  }
  TitleParts parts;
  parts.device = deviceDisplayText(identity_.name, identity_.uniqueName);
  parts.zoom = zoom_;
  parts.recording = isRecording();
  parts.live = isLive();
  parts.paused = isPaused();
  parts.denoise = denoise_;
  parts.rotation = rotation_;
  parts.measuredFps = measuredFps_;
  parts.recordingWord = loadString(ids::IDS_RECORDING).toStdWString();
  parts.liveWord = loadString(ids::IDS_LIVE).toStdWString();
  parts.pausedWord = loadString(ids::IDS_PAUSED).toStdWString();
  if (denoise_ > 0) {
    parts.denoiseText = formatString(ids::IDS_DENOISE, {denoise_}).toStdWString();
  }
  const QString title = QString::fromStdWString(documentTitle(parts));
  // tick comes here at each call, so the window title is set only when its text differs.
  if (title != GetTitle()) {
    SetTitle(title);
  }
}

void CMarvaneDoc::tick() {
  ZORVI_ASSERT_GUI_THREAD();
  for (IDocExtension* e : extensions_) {
    e->onTick();
  }
  seq_.sequencer().onTick();
  // Counts calls, so the measurement holds only if tick runs once a second. A counter going from
  // 300 to 390 over the 3 calls gives 30 frames per second.
  if (++tickCount_ >= kMeasureSeconds) {
    tickCount_ = 0;
    const Orbelin::tSinkTypePtr current = grabber_.getSinkType();
    if (!sink_ || !current ||
        current->getSinkType() != Orbelin::GrabberSinkType::eFRAMEHANDLERSINK) {
      measuredFps_ = 0;
      // Without a frame sink there is no counter to compare with, so the next measurement starts
      // from 0.
      lastFrameCount_ = 0;
    } else {
      const FrameRateMeasurement m = measureFrameRate(lastFrameCount_, sink_->getFrameCount(),
                                                      kMeasureSeconds, grabber_.getFPS());
      measuredFps_ = m.measured;
      lastFrameCount_ = m.lastFrameCount;
    }
  }
  updateTitle();
}

void CMarvaneDoc::checkLastVideo() {
  ZORVI_ASSERT_GUI_THREAD();
  if (videoCheckWindow_) {
    videoCheckWindow_->raise();
    videoCheckWindow_->activateWindow();
    return;
  }
  const QString path = fromWide(lastVideoFile_);
  QFile file(path);
  // Opened only to tell an unreadable file from one that probeVideoFile cannot make sense of; the
  // two get different messages.
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    showMessage(formatString(ids::IDS_VIDEO_NOT_READABLE, {path}), platform::MbOk);
    return;
  }
  file.close();
  const std::optional<VideoFileInfo> info = probeVideoFile(path.toStdString());
  if (!info) {
    showMessage(loadString(ids::IDS_VIDEO_CHECK_FAILED), platform::MbOk | platform::MbIconError);
    return;
  }
  auto* window = new QDialog(QApplication::activeWindow());
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("AviCheck"));
  window->setWindowTitle(QStringLiteral("AVI Check - ") + QFileInfo(path).fileName());
  auto* layout = new QVBoxLayout(window);
  auto* label = new QLabel(QString::fromStdString(describeVideoFile(*info)), window);
  label->setObjectName(QStringLiteral("AviCheckText"));
  layout->addWidget(label);
  videoCheckWindow_ = window;
  window->show();
  window->activateWindow();
}

// ---- What the device manager asks of the document -------------------------------------

std::map<std::string, std::string> CMarvaneDoc::collectFilterData() {
  std::map<std::string, std::string> data;
  for (IDocExtension* e : extensions_) {
    std::string text;
    // An extension that returns false gets no entry, and restoreFilterData then leaves it
    // untouched. Data is found again by name, so renaming an extension cuts it off from what was
    // saved.
    if (e->getFilterData(text)) {
      data[e->getName()] = text;
    }
  }
  return data;
}

void CMarvaneDoc::restoreFilterData(const std::map<std::string, std::string>& data) {
  for (IDocExtension* e : extensions_) {
    if (auto it = data.find(e->getName()); it != data.end()) {
      e->restoreFilterData(it->second);
    }
  }
}

void CMarvaneDoc::readDeBayerProfile(const DeviceIdentity& device) {
  deBayer_->readProfile(applicationProfile(), device.name, device.uniqueName);
}

void CMarvaneDoc::writeDeBayerProfile(const DeviceIdentity& device) {
  deBayer_->writeProfile(applicationProfile(), device.name, device.uniqueName);
}

// ---- Library callbacks ----------------------------------------------------------

void CMarvaneDoc::deviceLost(Orbelin::Grabber&) {
  // Set at once, so reportDeviceLoss can act before the posted call runs. Whichever comes first
  // handles the loss, and lossState_ turns the other away.
  deviceLost_ = true;
  handOff_.post([this] { handleDeviceLost(); });
}

bool CMarvaneDoc::reportDeviceLoss() {
  ZORVI_ASSERT_GUI_THREAD();
  if (lossState_ == LossState::None && deviceLost_.load()) {
    handleDeviceLost();
  }
  // False while the message is still open, so the caller does not close the document underneath
  // it.
  return lossState_ == LossState::Reported;
}

void CMarvaneDoc::handleDeviceLost() {
  ZORVI_ASSERT_GUI_THREAD();
  if (lossState_ != LossState::None) {
    return;
  }
  lossState_ = LossState::Reporting;
  // A copy, because identity_ is cleared before the message needs the camera's name.
  const DeviceIdentity lost = identity_;
  CDeviceManager::instance().closeDevice(grabber_, lost, this);
  identity_.clear();
  // As after a device switch: the property controls and lists bind again, now to no
  // device, so nothing reaches the closed one while the box is up or later.
  fireChanged(/*deviceSwitch=*/true);
  const QString text = formatString(ids::IDS_DEVICE_LOST, {fromWide(lost.name)});
  if (CMarvaneView* v = view()) {
    v->OnDeviceErrorMessage(text, 1);
  }
  // Only now may the idle processing (which also runs while the box is open) close
  // the document.
  lossState_ = LossState::Reported;
}

void CMarvaneDoc::frameReady(Orbelin::Grabber&, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                             std::uint32_t frameNumber) {
  // Set ahead of the early returns, so a paused video still counts as delivering and checkNoImages
  // stays quiet.
  imageReceived_ = true;
  // Paused, or frozen on a snapped frame until the display is paused.
  if (grabber_.getPauseLive() || snapHeld_.load()) {
    return;
  }
  std::unique_lock lock(frameLock_, std::defer_lock);
  // Gives the frame up after 1 ms instead of holding back the library's callback; the next frame
  // gets its own chance.
  if (!tryLockFor(lock, std::chrono::milliseconds(1))) {
    return;
  }
  if (frameNumber == lastFrameNumber_) {
    return;
  }
  lastFrameNumber_ = frameNumber;
  noImageWarned_ = false;
  // Read once, so a request placed by snap() halfway through waits for the next frame instead of
  // being half handled.
  const bool snapped = snapPending_.load();
  if (snapped) {
    // Stays set until this frame is finished. snap() tests both flags, so no new request can slip
    // in after snapPending_ is cleared below.
    snapDone_ = true;
    snapHeld_ = true;
  }
  const CImagePtr image = makeBufferImage(buffer);
  currentImage_.publish(image);
  ++framesAccepted_;
  // The sequencer only queues the frame; its writer thread writes it.
  seq_.sequencer().onFrame(image);
  if (snapped) {
    seq_.sequencer().onSnap(image);
    snapPending_ = false;
    handOff_.post([this] { finishSnap(); });
  }
  lock.unlock();
  snapDone_ = false;
}

void CMarvaneDoc::onNewImage() {
  // User-interface thread, once per batch of new frames.
  if (activeWindow_ && histogramFeed()) {
    histogramFeed()(getCurrentImage());
  }
  for (IDocExtension* e : extensions_) {
    e->onFrame();
  }
  if (triggerOn_.load() || snapHeld_.load()) {
    if (CMarvaneView* v = view()) {
      v->update();
    }
  }
}

void CMarvaneDoc::finishSnap() {
  // The display freezes on the snapped frame (message 1425 of the view).
  if (isLive() && !isPaused()) {
    // Pausing comes before the hold is released. frameReady drops frames while either is in force,
    // so no later frame can replace the snapped one in between.
    togglePause(false);
  }
  // Also needed when the video stopped meanwhile and togglePause was skipped, as a remaining hold
  // would block later frames.
  snapHeld_ = false;
  for (IDocExtension* e : extensions_) {
    e->onSnap();
  }
  if (CMarvaneView* v = view()) {
    v->update();
  }
  fireChanged();
}

void CMarvaneDoc::stopRecordingAndSequence() {
  if (recorder_->isRecording()) {
    recorder_->stop();
  }
  if (seq_.sequencer().isRunning()) {
    seq_.sequencer().stopTimedSequence();
  }
}

void CMarvaneDoc::OnCloseDocument() {
  ZORVI_ASSERT_GUI_THREAD();
  // Closing can be requested again while it is under way, for instance from events handled during
  // the steps below; the second call does nothing.
  if (closing()) {
    return;
  }
  // A running recording or timed sequence is finished first: nothing is left half
  // written when the window goes.
  stopRecordingAndSequence();
  // The callbacks end before the device is closed, so none of them meets a half-closed grabber.
  detachFromGrabber();
  if (videoCheckWindow_) {
    videoCheckWindow_->close();
  }
  CDeviceManager::instance().closeDevice(grabber_, identity_, this);
  if (grabber_.isDevOpen()) {
    grabber_.closeDev();
  }
  // Counterpart of the reads in the constructor. The keys are shared by all documents, so the one
  // closed last decides what the next starts with.
  writeProfileInt(kLastUsed, QStringLiteral("JPGQuality"), jpegQuality_);
  writeProfileInt(kLastUsed, QStringLiteral("ShowAllFormats"), showAllFormats_ ? 1 : 0);
  CDocument::OnCloseDocument();  // destroys this
}

}  // namespace zorvi::server
