#include "server/document/marvane_doc.h"

#include <tinyxml2.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/camera/event_manager.h"
#include "server/camera/listener.h"
#include "server/document/frame_rate.h"
#include "server/document/marvane_view.h"
#include "server/framework/language_module.h"
#include "server/framework/qt_message_box.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {
namespace {

constexpr std::uint32_t kSinkBuffers = 4;

QString fromWide(const std::wstring& text) {
  return QString::fromStdWString(text);
}

std::wstring toWide(const char* utf8) {
  return utf8 != nullptr ? QString::fromUtf8(utf8).toStdWString() : std::wstring();
}

std::string toUtf8(const std::wstring& text) {
  return QString::fromStdWString(text).toStdString();
}

}  // namespace

CMarvaneDoc::CMarvaneDoc() {
  listening_ = grabber_.addListener(
      this, Orbelin::GrabberListener::eDEVICELOST | Orbelin::GrabberListener::eFRAMEREADY);
}

CMarvaneDoc::~CMarvaneDoc() {
  detachFromGrabber();
  dropCurrentImage();
}

void CMarvaneDoc::detachFromGrabber() {
  handOff_.close();
  grabber_.setDisplayTarget(nullptr);
  if (listening_) {
    std::lock_guard lock(frameLock_);  // a frame callback in progress finishes first
    detachListener(grabber_, this);
    listening_ = false;
  }
}

CMarvaneView* CMarvaneDoc::view() const {
  return dynamic_cast<CMarvaneView*>(GetFirstView());
}

void CMarvaneDoc::fireChanged(bool deviceSwitch) {
  EventParam param;
  param.flag = deviceSwitch ? 1 : 0;
  param.document = this;
  CEventManager::instance().fire(DocumentChanged, deviceSwitch ? &param : nullptr);
}

// ---- Device ------------------------------------------------------------------

bool CMarvaneDoc::switchToDevice(const DeviceIdentity& identity, bool startLive, bool silent,
                                 bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  if (isLive()) {
    stopLive(false);
  }
  if (grabber_.isDevOpen()) {
    CDeviceManager::instance().closeDevice(grabber_, identity_, this);
    if (grabber_.isDevOpen()) {
      grabber_.closeDev();
    }
  }
  identity_ = DeviceIdentity();
  if (!CDeviceManager::instance().openDevice(grabber_, identity, this)) {
    if (!silent) {
      showMessage(formatString(ids::IDS_OPEN_FAILED, {fromWide(identity.name)}),
                  platform::MbOk | platform::MbIconError);
    }
    dropCurrentImage();
    UpdateAllViews();
    return false;
  }
  afterDeviceOpened(startLive, silent, notify);
  return true;
}

void CMarvaneDoc::afterDeviceOpened(bool startLiveNow, bool silent, bool notify) {
  identity_ = DeviceIdentity::fromItem(grabber_.getDev());
  deviceLost_ = false;
  if (grabber_.isVideoNormAvailableWithCurDev() && !grabber_.getVideoNorm().isValid()) {
    Orbelin::tVidNrmListPtr norms = grabber_.getAvailableVideoNorms();
    if (norms && !norms->empty()) {
      grabber_.setVideoNorm(norms->front());
    }
  }
  ensureValidFormat();
  if (!isLive() && startLiveNow) {
    startLive(false, silent);
  }
  if (notify) {
    fireChanged(true);
  }
  dropCurrentImage();
  updateTitle();
  UpdateAllViews();
}

void CMarvaneDoc::ensureValidFormat() {
  if (!grabber_.getVideoFormat().isValid()) {
    Orbelin::tVidFmtListPtr formats = grabber_.getAvailableVideoFormats();
    if (formats && !formats->empty()) {
      grabber_.setVideoFormat(formats->front(), false);
    }
  }
}

void CMarvaneDoc::prepareSink() {
  ZORVI_ASSERT_GUI_THREAD();
  const Orbelin::tColorformatEnum format = grabber_.getVideoFormat().getColorformatEnum();
  const Orbelin::tColorformatEnum wanted =
      (format == Orbelin::eY800 || format == Orbelin::eRGB8 || format == Orbelin::eBY8)
          ? Orbelin::eRGB8
          : Orbelin::eRGB24;
  if (!sink_ || sink_->getColorformat() != wanted) {
    sink_ = Orbelin::FrameHandlerSink::create(wanted, kSinkBuffers);
    grabber_.setSinkType(Orbelin::tSinkTypePtr(sink_));
  }
}

bool CMarvaneDoc::startLive(bool notify, bool silent) {
  ZORVI_ASSERT_GUI_THREAD();
  if (isLive()) {
    return true;
  }
  prepareSink();
  if (!grabber_.prepareLive(true)) {
    if (!silent) {
      showMessage(loadString(ids::IDS_LIVE_FAILED), platform::MbOk | platform::MbIconError);
    }
    return false;
  }
  const Orbelin::SIZE size = grabber_.getVideoDataDimension();
  if (size.cx != lastVideoWidth_ || size.cy != lastVideoHeight_) {
    lastVideoWidth_ = size.cx;
    lastVideoHeight_ = size.cy;
    if (CMarvaneView* v = view()) {
      v->fitFrame();
    }
  }
  if (!grabber_.startLive()) {
    if (!isLive() && !silent) {
      showMessage(loadString(ids::IDS_LIVE_FAILED), platform::MbOk | platform::MbIconError);
    }
    return false;
  }
  if (isPaused()) {
    togglePause(false);
  }
  imageReceived_ = false;
  noImageWarned_ = false;
  dropCurrentImage();
  if (CMarvaneView* v = view()) {
    v->startNoImageTimer();
  }
  UpdateAllViews();
  if (notify) {
    fireChanged();
  }
  return true;
}

void CMarvaneDoc::checkNoImages() {
  ZORVI_ASSERT_GUI_THREAD();
  if (!isLive() || imageReceived_.load() || noImageWarned_.load()) {
    return;
  }
  noImageWarned_ = true;
  UpdateAllViews();
  showMessage(formatString(ids::IDS_NO_IMAGES, {fromWide(identity_.name)}), platform::MbOk);
}

void CMarvaneDoc::stopLive(bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  if (CMarvaneView* v = view()) {
    v->stopNoImageTimer();
  }
  if (isLive()) {
    grabber_.stopLive();
    if (notify) {
      fireChanged();
    }
  }
}

void CMarvaneDoc::togglePause(bool notify) {
  ZORVI_ASSERT_GUI_THREAD();
  grabber_.setPauseLive(!grabber_.getPauseLive());
  if (notify) {
    fireChanged();
  }
}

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

void CMarvaneDoc::setZoom(int percent) {
  ZORVI_ASSERT_GUI_THREAD();
  zoom_ = percent;
  CEventManager::instance().fire(ZoomChanged);
}

// ---- Title and tick ------------------------------------------------------------

void CMarvaneDoc::updateTitle() {
  ZORVI_ASSERT_GUI_THREAD();
  if (!isDevValid()) {
    return;
  }
  QString title = fromWide(deviceItemText(identity_));
  title += formatPrintf(QStringLiteral(" [%d%%] "), {zoom_});
  if (isLive() && !isPaused()) {
    title += formatPrintf(QStringLiteral(" [%s] "), {loadString(ids::IDS_LIVE)});
  }
  if (measuredFps_ > 0) {
    title += formatPrintf(QStringLiteral(" [%d FPS]"), {measuredFps_});
  }
  if (title != GetTitle()) {
    SetTitle(title);
  }
}

void CMarvaneDoc::tick() {
  ZORVI_ASSERT_GUI_THREAD();
  if (++tickCount_ >= 3) {
    tickCount_ = 0;
    if (!sink_) {
      measuredFps_ = 0;
      lastFrameCount_ = 0;
    } else {
      const FrameRateMeasurement m =
          measureFrameRate(lastFrameCount_, sink_->getFrameCount(), 3, grabber_.getFPS());
      measuredFps_ = m.measured;
      lastFrameCount_ = m.lastFrameCount;
    }
  }
  updateTitle();
}

// ---- Device state ----------------------------------------------------------------

void CMarvaneDoc::saveDeviceState(tinyxml2::XMLElement* device) const {
  if (device == nullptr) {
    return;
  }
  tinyxml2::XMLDocument* xml = device->GetDocument();
  device->SetAttribute("name", toUtf8(identity_.name).c_str());
  tinyxml2::XMLElement* unique = xml->NewElement("unique");
  unique->SetText(toUtf8(identity_.uniqueName).c_str());
  device->InsertEndChild(unique);
  tinyxml2::XMLElement* format = xml->NewElement("videoformat");
  format->SetText(grabber_.getVideoFormat().c_str());
  device->InsertEndChild(format);
}

bool CMarvaneDoc::restoreDeviceState(const tinyxml2::XMLElement* device, bool silent) {
  ZORVI_ASSERT_GUI_THREAD();
  if (device == nullptr || std::strcmp(device->Name(), "device") != 0) {
    return false;
  }
  const char* name = device->Attribute("name");
  if (name == nullptr || *name == '\0') {
    return false;
  }
  const tinyxml2::XMLElement* uniqueElement = device->FirstChildElement("unique");
  DeviceIdentity wanted(toWide(name),
                        toWide(uniqueElement != nullptr ? uniqueElement->GetText() : nullptr),
                        std::wstring());
  if (!(wanted == identity_ && isDevValid())) {
    if (!switchToDevice(wanted, /*startLive=*/false, silent, /*notify=*/false)) {
      return false;
    }
  }
  const tinyxml2::XMLElement* formatElement = device->FirstChildElement("videoformat");
  if (formatElement != nullptr && formatElement->GetText() != nullptr) {
    const std::string format = formatElement->GetText();
    if (format != grabber_.getVideoFormat().toString()) {
      pushLiveState();
      if (!grabber_.setVideoFormat(toWide(format.c_str()), false)) {
        ensureValidFormat();
      }
      popLiveState();
    }
  }
  fireChanged();
  updateTitle();
  return true;
}

// ---- Library callbacks ----------------------------------------------------------

void CMarvaneDoc::deviceLost(Orbelin::Grabber&) {
  deviceLost_ = true;
  handOff_.post([this] { handleDeviceLost(); });
}

bool CMarvaneDoc::reportDeviceLoss() {
  ZORVI_ASSERT_GUI_THREAD();
  if (lossState_ == LossState::None && deviceLost_.load()) {
    handleDeviceLost();
  }
  return lossState_ == LossState::Reported;
}

void CMarvaneDoc::handleDeviceLost() {
  ZORVI_ASSERT_GUI_THREAD();
  if (lossState_ != LossState::None) {
    return;
  }
  lossState_ = LossState::Reporting;
  const DeviceIdentity lost = identity_;
  CDeviceManager::instance().closeDevice(grabber_, lost, this);
  identity_.clear();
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
  imageReceived_ = true;
  if (grabber_.getPauseLive()) {
    return;
  }
  std::unique_lock lock(frameLock_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(1))) {
    return;
  }
  if (frameNumber == lastFrameNumber_) {
    return;
  }
  lastFrameNumber_ = frameNumber;
  noImageWarned_ = false;
  currentImage_.publish(makeBufferImage(buffer));
}

void CMarvaneDoc::OnCloseDocument() {
  if (closing()) {
    return;
  }
  ZORVI_ASSERT_GUI_THREAD();
  detachFromGrabber();
  CDeviceManager::instance().closeDevice(grabber_, identity_, this);
  if (grabber_.isDevOpen()) {
    grabber_.closeDev();
  }
  CDocument::OnCloseDocument();  // destroys this
}

}  // namespace zorvi::server
