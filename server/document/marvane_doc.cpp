#include "server/document/marvane_doc.h"

#include <tinyxml2.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "server/camera/event_manager.h"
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
  grabber_.setDisplayTarget(nullptr);
  if (listening_) {
    grabber_.removeListener(this);
    waitForListenerGone();
  }
  dropCurrentImage();
}

void CMarvaneDoc::waitForListenerGone() {
  const bool guiThread = QCoreApplication::instance() != nullptr &&
                         QCoreApplication::instance()->thread() == QThread::currentThread();
  while (grabber_.isListenerRegistered(this)) {
    if (guiThread) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    std::this_thread::yield();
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
  if (!isLive() || imageReceived_.load() || noImageWarned_.load()) {
    return;
  }
  noImageWarned_ = true;
  UpdateAllViews();
  showMessage(formatString(ids::IDS_NO_IMAGES, {fromWide(identity_.name)}), platform::MbOk);
}

void CMarvaneDoc::stopLive(bool notify) {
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
  grabber_.setPauseLive(!grabber_.getPauseLive());
  if (notify) {
    fireChanged();
  }
}

void CMarvaneDoc::pushLiveState() {
  const bool live = isLive();
  liveStateStack_.push_back(live);
  if (live) {
    stopLive(false);
  }
}

void CMarvaneDoc::popLiveState() {
  if (liveStateStack_.empty()) {
    return;
  }
  if (liveStateStack_.back()) {
    startLive(false, false);
  }
  liveStateStack_.pop_back();
}

CImagePtr CMarvaneDoc::getCurrentImage() const {
  std::lock_guard lock(imageMutex_);
  return currentImage_;
}

void CMarvaneDoc::dropCurrentImage() {
  CImagePtr old;
  {
    std::lock_guard lock(imageMutex_);
    old.swap(currentImage_);
  }
  // `old` goes here, outside the lock (it may unlock a library buffer).
}

void CMarvaneDoc::setZoom(int percent) {
  zoom_ = percent;
  CEventManager::instance().fire(ZoomChanged);
}

// ---- Title and tick ------------------------------------------------------------

void CMarvaneDoc::updateTitle() {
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
  if (++tickCount_ >= 3) {
    tickCount_ = 0;
    if (!sink_) {
      measuredFps_ = 0;
      lastFrameCount_ = 0;
    } else {
      const std::uint32_t count = sink_->getFrameCount();
      int measured = static_cast<int>(std::lround((count - lastFrameCount_) / 3.0));
      const int nominal = static_cast<int>(std::lround(grabber_.getFPS()));
      if (std::abs(measured - nominal) <= nominal / 50 + 1) {
        measured = nominal;
      }
      measuredFps_ = measured;
      lastFrameCount_ = count;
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
  // The identity and the view belong to the user-interface thread: the steps run
  // there, and this thread waits until the user has dismissed the box.
  QObject* target = view();
  if (target == nullptr) {
    target = QCoreApplication::instance();
  }
  if (target == nullptr || target->thread() == QThread::currentThread()) {
    handleDeviceLost();
    return;
  }
  QMetaObject::invokeMethod(
      target, [this] { handleDeviceLost(); }, Qt::BlockingQueuedConnection);
}

void CMarvaneDoc::handleDeviceLost() {
  const DeviceIdentity lost = identity_;
  CDeviceManager::instance().closeDevice(grabber_, lost, this);
  identity_.clear();
  const QString text = formatString(ids::IDS_DEVICE_LOST, {fromWide(lost.name)});
  if (CMarvaneView* v = view()) {
    v->OnDeviceErrorMessage(text, 1);
  }
  // Only now: the idle processing, which also runs while the box is open, closes the
  // document once it counts as lost.
  deviceLost_ = true;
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
  CImagePtr image = makeBufferImage(buffer);
  {
    std::lock_guard imageLock(imageMutex_);
    currentImage_.swap(image);
  }
  // `image` (the previous frame) is released here, outside the image lock.
}

void CMarvaneDoc::OnCloseDocument() {
  if (closing()) {
    return;
  }
  // Let a frame callback in progress finish.
  while (!frameLock_.try_lock_for(std::chrono::milliseconds(1))) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  if (listening_ && !grabber_.removeListener(this)) {
    waitForListenerGone();
  }
  listening_ = false;
  frameLock_.unlock();
  grabber_.setDisplayTarget(nullptr);
  CDeviceManager::instance().closeDevice(grabber_, identity_, this);
  if (grabber_.isDevOpen()) {
    grabber_.closeDev();
  }
  CDocument::OnCloseDocument();  // destroys this
}

}  // namespace zorvi::server
