// The capture document on simulated cameras, with the real application, document, view
// and frame chain under the offscreen platform.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "orbelin/filter.h"
#include "orbelin/media/media.h"
#include "orbelin/sim.h"
#include "server/app/marvane_app.h"
#include "server/camera/device_manager.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/document/video_probe.h"
#include "server/framework/doc_view.h"
#include "server/framework/profile_store_qt.h"
#include "server/framework/resource_ids.h"
#include "server/recording/recorder.h"
#include "server/recording/sequencer.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace zorvi::server {
namespace {

// Runs capture documents on simulated cameras and checks what the grabber, the filters, the
// message-box log and the written files show afterwards. The fixture's open() makes a document and
// gives it a device; the tests then send commands and, where a result depends on frames or timers,
// pump the event loop until it appears. Modal dialogs block the caller, so their answers are
// queued before the call that opens them. Some settings belong to classes or to the simulation
// rather than to a document, and TearDown() puts them back for the next test.
const DeviceIdentity kCam{L"Doc Cam", L"Doc Cam 00000101", L"Doc Cam (00000101)"};
const DeviceIdentity kPlain{L"Doc Plain", L"Doc Plain 00000102", L"Doc Plain (00000102)"};
const DeviceIdentity kBayer{L"Doc Bayer", L"Doc Bayer 00000103", L"Doc Bayer (00000103)"};
const DeviceIdentity kROI{L"Doc ROI", L"Doc ROI 00000104", L"Doc ROI (00000104)"};
// All three names are equal here, so there is no serial part to tell this device by.
const DeviceIdentity kDeck{L"Doc Deck", L"Doc Deck", L"Doc Deck"};

// The lookup goes through the document's grabber at the time of the call, so after a change of
// device it has to be made again.
Orbelin::smart_com<Orbelin::IVCDSwitchProperty> switchOf(CMarvaneDoc& doc,
                                                         const Orbelin::GUID& item,
                                                         const Orbelin::GUID& element) {
  return doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDSwitchProperty>(
      item, element, Orbelin::IID_IVCDSwitchProperty);
}

Orbelin::smart_com<Orbelin::IVCDRangeProperty> rangeOf(CMarvaneDoc& doc,
                                                       const Orbelin::GUID& item) {
  return doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDRangeProperty>(
      item, Orbelin::VCDElement_Value, Orbelin::IID_IVCDRangeProperty);
}

// Answers the next modal dialog: picks the radio button with that object name (if
// any), then presses OK or Cancel.
void answerNextDialog(const QString& radio, bool ok) {
  // The zero timer fires once an event loop runs, which is inside the dialog's own loop. Call this
  // before the blocking call, and only when a dialog will come, since the function queues itself
  // again until it finds one. The lambda copies its arguments because it runs after this function
  // has returned.
  QTimer::singleShot(0, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (dialog == nullptr) {
      answerNextDialog(radio, ok);  // not open yet
      return;
    }
    // With a name that matches no button, the dialog keeps the choice it opened with.
    if (auto* button = dialog->findChild<QRadioButton*>(radio)) {
      button->setChecked(true);
    }
    // Ends the dialog directly, without a click on its buttons.
    ok ? dialog->accept() : dialog->reject();
  });
}

using test_support::pumpUntil;

std::string text(const Orbelin::RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

long parameter(Orbelin::IFrameFilter& filter, const wchar_t* name) {
  Orbelin::VARIANT v;
  // -1000 marks a parameter that could not be read and differs from the values the tests expect.
  if (Orbelin::failed(filter.getParameter(name, &v))) {
    return -1000;
  }
  // A true VARIANT_BOOL is -1, so booleans are turned into 1 and 0 before they are compared.
  return v.vt == Orbelin::VT_BOOL ? (v.boolVal != 0 ? 1 : 0) : v.lVal;
}

// Adds to the server fixture a way to open a document on a device, access to the logged message
// boxes, and the resetting of state that outlives a document.
class Document : public test_support::ServerAppFixture {
 protected:
  Document() : ServerAppFixture(ZORVI_DOCUMENT_CAMERAS, "zorvi_document_test") {}
  void TearDown() override {
    ServerAppFixture::TearDown();
    // These setters are static. The sink-format test leaves 24 bits behind and the no-image test
    // 100 ms, and a later test in the same process would otherwise start with them.
    CMarvaneDoc::setScreenBitsPerPixel(32);
    CMarvaneView::setNoImageDelayMs(8000);
    // Stopped frames are a state of the simulated camera, kept under its display name, so closing
    // the document does not undo it.
    for (const DeviceIdentity* d : {&kCam, &kPlain, &kBayer, &kROI}) {
      Orbelin::Sim::setFramesStopped(d->displayName, false);
    }
  }

  // Returns null if no document could be made or the device was refused, so callers assert on the
  // result first. The switch is not silent, which means a refusal also leaves an entry in the log
  // that boxes() reads.
  CMarvaneDoc* open(const DeviceIdentity& device, bool live = true) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc == nullptr || !doc->switchToDevice(device, live, /*silent=*/false, true)) {
      return nullptr;
    }
    return doc;
  }
  // Reads the whole log again on each call, so counts add up within a test: the first message
  // makes 1, the second 2.
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }
};

TEST_F(Document, ADeviceOpenInAnotherWindowIsRefusedAndTheAskingWindowHasNone) {
  CMarvaneDoc* first = open(kCam);
  ASSERT_NE(first, nullptr);
  CMarvaneDoc* second = open(kPlain);
  ASSERT_NE(second, nullptr);
  // The second document gives up its own camera for this attempt. When the attempt fails it is
  // left without a device and does not return to kPlain.
  EXPECT_FALSE(second->switchToDevice(kCam, true, /*silent=*/false, true));
  EXPECT_FALSE(second->isDevValid());
  EXPECT_TRUE(second->identity().empty());
  EXPECT_EQ(first->identity(), kCam);
  EXPECT_TRUE(first->isLive());
  const auto log = boxes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].text.find("Doc Cam"), std::string::npos) << log[0].text;
  // The device the second window gave up is free again.
  const auto free = CDeviceManager::instance().getFreeDevices();
  // Exactly one entry: a device given up must be listed as free again, but not twice.
  EXPECT_EQ(std::count(free.begin(), free.end(), kPlain), 1);
}

TEST_F(Document, LiveCommandStartsAStoppedDeviceAndTogglesThePauseOfARunningOne) {
  CMarvaneDoc* doc = open(kCam, /*live=*/false);
  ASSERT_NE(doc, nullptr);
  // The command looks at the live state first: the first call only starts the video, and the next
  // two switch the pause on and off.
  doc->liveCommand();
  EXPECT_TRUE(doc->isLive());
  EXPECT_FALSE(doc->isPaused());
  doc->liveCommand();
  EXPECT_TRUE(doc->isPaused());
  doc->liveCommand();
  EXPECT_FALSE(doc->isPaused());
}

TEST_F(Document, SnapOnAStoppedDeviceFreezesOnTheFirstFrame) {
  CMarvaneDoc* doc = open(kCam, /*live=*/false);
  ASSERT_NE(doc, nullptr);
  // Live video starts at once, but the pause comes only with the first frame, so the test has to
  // pump events before it can expect one.
  doc->snap();
  EXPECT_TRUE(doc->isLive());
  ASSERT_TRUE(pumpUntil([doc] { return doc->isPaused(); }));
  EXPECT_FALSE(doc->snapPending());
  const CImagePtr snapped = doc->getCurrentImage();
  ASSERT_TRUE(snapped);
  // An unreadable frame number becomes 0, so a value above 0 also proves that the buffer holds a
  // decodable frame.
  const std::uint32_t number =
      Orbelin::Sim::decodeFrameNumber(*snapped->getMemBuffer()).value_or(0);
  EXPECT_GT(number, 0u);
  // Frozen: later frames do not replace it.
  ASSERT_TRUE(pumpUntil([&] { return doc->grabber().getCurReferenceTime() > 0; }));
  // Gives frames still waiting in the queue their chance to arrive, for at most about 5 ms per
  // round.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Compares the pointers: it must be the same image object, not one with equal content.
  EXPECT_EQ(doc->getCurrentImage().get(), snapped.get());
}

TEST_F(Document, TitleShowsRotation270AsMinus90) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  doc->setRotation(270);
  // Called directly, so the check does not have to wait for a refresh of the title.
  doc->updateTitle();
  EXPECT_TRUE(doc->GetTitle().contains(QStringLiteral("[-90\u00B0]")))
      << doc->GetTitle().toStdString();
  EXPECT_TRUE(doc->GetTitle().startsWith(QStringLiteral("Doc Plain (00000102) [100%]")));
  // Turned by a quarter: the video data is 480 wide.
  EXPECT_EQ(doc->getVideoDataDimension().cx, 480);
}

TEST_F(Document, ClosingWhileFramesArriveLosesNothing) {
  // Repeated because the moment at which the close meets an arriving frame differs from round to
  // round.
  for (int round = 0; round < 5; ++round) {
    CMarvaneDoc* doc = open(kCam);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));
    // This reference is what keeps the image alive. After the close only held is used, not doc.
    const CImagePtr held = doc->getCurrentImage();
    doc->OnCloseDocument();
    // The image outlives its window and still reads its frame.
    EXPECT_GT(Orbelin::Sim::decodeFrameNumber(*held->getMemBuffer()).value_or(0), 0u);
  }
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
}

TEST_F(Document, NoImagesAfterTheDelayWarnsOncePerStart) {
  // Both the short delay and the stopped frames must be set before open(), because opening starts
  // live video.
  CMarvaneView::setNoImageDelayMs(100);
  ASSERT_TRUE(Orbelin::Sim::setFramesStopped(kPlain.displayName, true));
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  // The warning comes while events are pumped; nothing here calls for it directly.
  ASSERT_TRUE(pumpUntil([doc] { return doc->noImageWarned(); }));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].text.find("Doc Plain"), std::string::npos);
  doc->checkNoImages();  // once per start
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(Document, DenoiseLevelsAndNoFilterAtZero) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  // The document's scale and the filter's scale differ: 16 here arrives in the filter as level 4.
  doc->setDenoise(16);
  ASSERT_TRUE(doc->denoiseFilter());
  EXPECT_EQ(parameter(*doc->denoiseFilter(), L"DeNoise Level"), 4);
  EXPECT_TRUE(doc->isLive());
  // Zero takes the filter out of the document altogether instead of leaving one with level 0.
  doc->setDenoise(0);
  EXPECT_FALSE(doc->denoiseFilter());
}

TEST_F(Document, FlipsInHardwareNeedNoRotateFlipFilter) {
  CMarvaneDoc* hardware = open(kCam);
  ASSERT_NE(hardware, nullptr);
  hardware->toggleFlipH();
  hardware->toggleFlipV();
  EXPECT_TRUE(hardware->getFlipH());
  // This camera turns the picture over itself: the document's flip state is also the grabber's,
  // and no software filter is built.
  EXPECT_TRUE(hardware->grabber().getFlipH());
  EXPECT_FALSE(hardware->rotateFlipFilter());

  CMarvaneDoc* software = open(kPlain);
  ASSERT_NE(software, nullptr);
  EXPECT_FALSE(software->rotateFlipFilter());  // rotation 0, no flips: none
  // Here the flip has to be done in software, so the filter appears with the first flip. Only the
  // flipped axis is set in it.
  software->toggleFlipH();
  ASSERT_TRUE(software->rotateFlipFilter());
  EXPECT_EQ(parameter(*software->rotateFlipFilter(), L"Flip H"), 1);
  EXPECT_EQ(parameter(*software->rotateFlipFilter(), L"Flip V"), 0);
  EXPECT_TRUE(software->isLive());
}

TEST_F(Document, SinkFormatOfABayerCamera) {
  CMarvaneDoc* doc = open(kBayer);
  ASSERT_NE(doc, nullptr);
  // The library de-Bayers; a 32-bit screen gets RGB32 through the fix-format filter.
  EXPECT_EQ(doc->sinkColorformat(), Orbelin::eRGB32);
  ASSERT_NE(doc->fixFormatFilter(), nullptr);
  // The filter counts its formats in its own way: 1 goes with RGB32 here and 2 with RGB24 below.
  EXPECT_EQ(doc->fixFormatFilter()->getColorformat(), 1);

  CMarvaneDoc::setScreenBitsPerPixel(24);
  // The new screen depth takes effect when the sink is prepared again, and live video is stopped
  // before that.
  doc->stopLive(false);
  doc->prepareSink();
  EXPECT_EQ(doc->sinkColorformat(), Orbelin::eRGB24);
  ASSERT_NE(doc->fixFormatFilter(), nullptr);
  EXPECT_EQ(doc->fixFormatFilter()->getColorformat(), 2);

  // Without de-Bayering the raw 8-bit data goes through as Y800. There is nothing left to convert
  // for the screen, so the fix-format filter goes away although the screen is still set to 24
  // bits.
  doc->deBayer().setForceDisable(true);
  doc->prepareSink();
  EXPECT_EQ(doc->sinkColorformat(), Orbelin::eY800);
  EXPECT_EQ(doc->fixFormatFilter(), nullptr);
  EXPECT_TRUE(doc->startLive(false, false));
  ASSERT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));
  EXPECT_EQ(doc->getCurrentImage()->bitsPerPixel(), 8);
}

TEST_F(Document, SelectionAtNinetyDegreesBecomesCameraPixelsAndTheHistoryWalks) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  doc->setRotation(90);
  doc->selectROI({10, 20, 110, 70});
  ASSERT_TRUE(doc->hasROI());
  // Turned by 90 degrees, displayed x counts camera y from the bottom: 480 - 110 = 370 and 480 -
  // 10 = 470, while displayed y 20..70 becomes camera x.
  EXPECT_EQ(text(*doc->roiHistory().top()), text({20, 370, 70, 470}));
  EXPECT_TRUE(doc->roiTransformInChain());
  // Shown turned, as large as it was selected.
  EXPECT_EQ(doc->getVideoDataDimension().cx, 100);
  EXPECT_EQ(doc->getVideoDataDimension().cy, 50);

  // Without rotation the next selection only needs the region's origin added, which keeps the
  // expected numbers simple.
  doc->setRotation(0);
  doc->selectROI({0, 0, 20, 40});  // inside the region: (20, 370) + ...
  EXPECT_EQ(text(*doc->roiHistory().top()), text({20, 370, 40, 410}));
  doc->centerROI();
  // Centring keeps the size of 20x40: (640 - 20) / 2 = 310 and (480 - 40) / 2 = 220.
  EXPECT_EQ(text(*doc->roiHistory().top()), text({310, 220, 330, 260}));
  // A copy, so walking through the history cannot change what is compared later. It holds three
  // regions, and two steps back lead to the first.
  const std::deque<Orbelin::RECT> before = doc->roiHistory().regions();
  doc->roiBack();
  doc->roiBack();
  EXPECT_EQ(text(*doc->roiHistory().top()), text({20, 370, 70, 470}));
  doc->roiForward();
  doc->roiForward();
  EXPECT_EQ(doc->roiHistory().regions().size(), before.size());
  EXPECT_EQ(text(doc->getROIRect()), text(before.back()));
  // Leaves one region ahead, so that the new selection has something to drop.
  doc->roiBack();
  doc->selectROI({0, 0, 10, 10});
  EXPECT_TRUE(doc->roiHistory().redo().empty());
  doc->clearROI();
  EXPECT_FALSE(doc->hasROI());
  // The width of the full frame again, since the rotation is 0 by now.
  EXPECT_EQ(doc->getVideoDataDimension().cx, 640);
}

TEST_F(Document, PanShiftsTheRegionWhileLive) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  doc->selectROI({100, 100, 300, 200});
  ASSERT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));
  // Without commit the region moves on the screen but adds no entry to the history, so a drag does
  // not fill it with every position in between.
  doc->moveROI(10, -5, /*commit=*/false);
  EXPECT_EQ(text(doc->getROIRect()), text({110, 95, 310, 195}));
  EXPECT_EQ(doc->roiHistory().regions().size(), 1u);
  // 110 + 1000 would leave the frame. The region stops with its right edge at 640, and its width
  // of 200 makes the left edge 440. The commit adds the second entry.
  doc->moveROI(1000, 0, /*commit=*/true);  // clamped at the frame's edge
  EXPECT_EQ(text(doc->getROIRect()), text({440, 95, 640, 195}));
  EXPECT_EQ(doc->roiHistory().regions().size(), 2u);
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(doc->getVideoDataDimension().cx, 200);
}

TEST_F(Document, ACameraThatCutsTheRegionItselfKeepsTheTransformOut) {
  CMarvaneDoc* doc = open(kROI);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->grabber().isROICapable());
  doc->selectROI({64, 32, 64 + 320, 32 + 240});
  // The camera delivers the cut picture itself, so a transform in the chain would cut it a second
  // time.
  EXPECT_FALSE(doc->roiTransformInChain());
  // The region shows up as the video format of the device, while the base format below still gives
  // the full size.
  EXPECT_EQ(doc->grabber().getVideoFormat().getSize().cx, 320);
  EXPECT_EQ(text(doc->getROIRect()), text(*doc->roiHistory().top()));
  doc->centerROI();
  const Orbelin::SIZE full = doc->grabber().getBaseFormat().getSize();
  // Half of 320x240 is 160x120, taken off and added around the middle of the full frame.
  EXPECT_EQ(text(doc->getROIRect()),
            text({full.cx / 2 - 160, full.cy / 2 - 120, full.cx / 2 + 160, full.cy / 2 + 120}));
  doc->clearROI();
  EXPECT_EQ(doc->grabber().getVideoFormat().getSize(), full);
}

TEST_F(Document, TwoCamerasLiveInTwoWindowsDeliverEveryFrameToTheirOwnDocument) {
  CMarvaneDoc* a = open(kCam);
  CMarvaneDoc* b = open(kPlain);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return a->framesAccepted() > 20 && b->framesAccepted() > 20; }));
  // Each document holds a frame of its own device (the two number their frames alike).
  EXPECT_EQ(a->getCurrentImage()->width(), 640);
  // Both are stopped before the counters are compared; with live video on, they could move between
  // two reads.
  a->stopLive(false);
  b->stopLive(false);
  // Every frame the sink stored reached the document (one may miss its call when live
  // stops between the sink and the listener).
  for (CMarvaneDoc* doc : {a, b}) {
    EXPECT_LE(doc->framesAccepted(), doc->sinkFrameCount());
    // The 1 is added on the left because the counts are unsigned: stored - 1 would wrap if nothing
    // had been stored.
    EXPECT_GE(doc->framesAccepted() + 1, doc->sinkFrameCount());
    EXPECT_GT(doc->framesAccepted(), 20u);
  }
}

TEST_F(Document, TriggerOnAsksToSwitchAutomaticModesOff) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  const auto gainAuto = switchOf(*doc, Orbelin::VCDID_Gain, Orbelin::VCDElement_Auto);
  ASSERT_TRUE(gainAuto);
  // The question only comes up while an automatic mode is on, so one is switched on first. -1
  // stands for on and 0 for off.
  ASSERT_TRUE(Orbelin::succeeded(gainAuto->setSwitch(-1)));
  long value = 0;

  // The radio button is chosen before the dialog is cancelled, which shows that the choice has no
  // effect without OK.
  answerNextDialog(QStringLiteral("1045"), /*ok=*/false);  // Cancel: nothing switched
  EXPECT_FALSE(doc->switchTrigger(true));
  EXPECT_FALSE(doc->grabber().getTrigger());
  gainAuto->getSwitch(&value);
  EXPECT_EQ(value, -1);

  answerNextDialog(QStringLiteral("1047"), /*ok=*/true);  // on, automatic modes kept
  EXPECT_TRUE(doc->switchTrigger(true));
  gainAuto->getSwitch(&value);
  EXPECT_EQ(value, -1);
  // No answer is queued here: switching the trigger off asks nothing.
  EXPECT_TRUE(doc->switchTrigger(false));
  EXPECT_TRUE(doc->isLive());

  answerNextDialog(QStringLiteral("1045"), /*ok=*/true);  // on, automatic modes off
  EXPECT_TRUE(doc->switchTrigger(true));
  EXPECT_TRUE(doc->grabber().getTrigger());
  gainAuto->getSwitch(&value);
  EXPECT_EQ(value, 0);
  // No automatic mode on any more: no dialog the next time.
  EXPECT_TRUE(doc->switchTrigger(false));
  // No answer is queued here either, so a dialog would keep this call from returning.
  EXPECT_TRUE(doc->switchTrigger(true));
}

TEST_F(Document, PropertiesToDefaultKeepTheTrigger) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  const auto brightness = rangeOf(*doc, Orbelin::VCDID_Brightness);
  ASSERT_TRUE(brightness);
  long defaultValue = 0;
  long max = 0;
  brightness->getDefault(&defaultValue);
  brightness->getRangeMax(&max);
  // If the default were already the maximum, setting the maximum would change nothing and the
  // check below would prove nothing.
  ASSERT_NE(defaultValue, max);
  ASSERT_TRUE(Orbelin::succeeded(brightness->setValue(max)));
  // No answer is queued, so this relies on all automatic modes being off at this point. The -1
  // read at the end is therefore the work of the defaults.
  ASSERT_TRUE(doc->switchTrigger(true));
  doc->setPropertiesToDefault();
  long value = 0;
  brightness->getValue(&value);
  EXPECT_EQ(value, defaultValue);
  EXPECT_TRUE(doc->grabber().getTrigger());
  long gainAuto = 0;
  switchOf(*doc, Orbelin::VCDID_Gain, Orbelin::VCDElement_Auto)->getSwitch(&gainAuto);
  EXPECT_EQ(gainAuto, -1);  // automatic modes come on
}

TEST_F(Document, TransportModeIsSetAndFollowed) {
  CMarvaneDoc* doc = open(kDeck);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->grabber().hasExternalTransport());
  EXPECT_TRUE(doc->setExternalTransportMode(4296));  // play
  EXPECT_EQ(doc->transportMode(), 4296);
  ASSERT_TRUE(doc->grabber().setExternalTransportMode(4298));  // changed behind its back
  // A change made directly at the grabber reaches the document through this poll.
  doc->pollTransport();
  EXPECT_EQ(doc->transportMode(), 4298);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Document, LastVideoCheckShowsWhatTheFileHolds) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  // No file: message 61221 naming it.
  doc->setLastVideoFile((ns.root() / "missing.avi").wstring());
  // Asking for a file that is not there must end in a message, not in a window.
  doc->checkLastVideo();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].text.find("missing.avi"), std::string::npos);
  // Not a video: message 61218.
  std::ofstream(ns.root() / "notes.avi") << "not a video";
  // The temporary stream was closed at the end of its statement, so the text is already on disk
  // when the file is checked.
  doc->setLastVideoFile((ns.root() / "notes.avi").wstring());
  doc->checkLastVideo();
  ASSERT_EQ(boxes().size(), 2u);

  // A real recording of another camera.
  const std::filesystem::path video = ns.root() / "take 1.avi";
  {
    // A grabber of its own on another camera, so the document's device and sink are not touched.
    // The block ends its life before the file is checked.
    Orbelin::Grabber recorder;
    ASSERT_TRUE(recorder.openDevByDisplayName(kROI.displayName));
    ASSERT_TRUE(recorder.setVideoFormat(L"Y800 (320x240)"));
    auto sink = Orbelin::MediaStreamSink::create(
        Orbelin::MediaStreamContainer::create(Orbelin::MSC_AviContainer),
        Orbelin::Codec::create(L"MJPEG"));
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->setFilename(video.wstring()));
    ASSERT_TRUE(recorder.setSinkType(sink));
    ASSERT_TRUE(recorder.startLive(false));
    // Waits for some frames, so that the file has a size and a frame count to show.
    ASSERT_TRUE(pumpUntil([&] { return sink->getFramesWritten() >= 5; }));
    // Live video is stopped before the file is read, so the sink no longer writes to it.
    recorder.stopLive();
  }
  doc->setLastVideoFile(video.wstring());
  doc->checkLastVideo();
  // Still the two messages from before: a readable video adds none.
  EXPECT_EQ(boxes().size(), 2u);
  QDialog* window = nullptr;
  // The check window is not modal, so it is looked up among the top-level widgets by its object
  // name. Hidden ones do not count.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("AviCheck") && w->isVisible()) {
      window = qobject_cast<QDialog*>(w);
    }
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("AVI Check - take 1.avi"));
  const QString shown = window->findChild<QLabel*>(QStringLiteral("AviCheckText"))->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("320 x 240"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("mjpeg"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("Frames: 0"))) << shown.toStdString();
  // Asked again: the same window comes to the front, no second one.
  doc->checkLastVideo();
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The condition as a whole selects 1 or 0, which is then added to the count.
    windows += w->objectName() == QStringLiteral("AviCheck") && w->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(windows, 1);
}

TEST_F(Document, PropertySheetFollowsTheDeviceOfItsWindow) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CMarvaneView* view = doc->view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->OnCmdMsg(ids::ID_PROPERTIES, nullptr));
  ASSERT_TRUE(view->propertySheetVisible());
  // Kept to compare pointers after the change of device.
  QWidget* sheet = view->propertySheetWindow();
  ASSERT_TRUE(doc->switchToDevice(kPlain, true, false, true));
  EXPECT_EQ(view->propertySheetWindow(), sheet);  // the same window, pages built again
  // The trigger of the sheet goes through the document.
  EXPECT_FALSE(doc->getTrigger({}));
}

TEST_F(Document, DevicePageOffersNoDeviceOfAnotherWindowAndRestartsLive) {
  CMarvaneDoc* other = open(kCam);
  ASSERT_NE(other, nullptr);
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  QStringList offered;
  // showDeviceDialog() blocks, so this runs inside the dialog's event loop. Capturing offered by
  // reference works because the dialog is closed before the test function goes on.
  QTimer::singleShot(0, [&] {
    auto* page = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(page, nullptr);
    auto* devices = page->findChild<QComboBox*>(QStringLiteral("device"));
    ASSERT_NE(devices, nullptr);
    for (int i = 0; i < devices->count(); ++i) {
      offered << devices->itemText(i);
    }
    // Accepts without changing the selection, so the document is given the device it already had.
    page->accept();
  });
  doc->showDeviceDialog(doc->view());
  // The document's own camera must be offered although it is open.
  EXPECT_TRUE(offered.contains(QStringLiteral("Doc Plain (00000102)")));
  for (const QString& device : offered) {
    // 00000101 is the serial number of kCam, which the other window holds.
    EXPECT_FALSE(device.contains(QStringLiteral("00000101"))) << device.toStdString();
  }
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(doc->identity(), kPlain);
  const auto openDevices = CDeviceManager::instance().getOpenDevices();
  // One entry each: taking the same device again must not register it twice, nor disturb the one
  // in the other window.
  EXPECT_EQ(std::count(openDevices.begin(), openDevices.end(), kPlain), 1);
  EXPECT_EQ(std::count(openDevices.begin(), openDevices.end(), kCam), 1);
}

TEST_F(Document, ProfileValuesAreWrittenAtClose) {
  CMarvaneDoc* doc = open(kPlain);
  ASSERT_NE(doc, nullptr);
  // The value before anything is saved, so the 77 found later cannot be the starting value.
  EXPECT_EQ(doc->getJpegQuality(), 100);
  doc->setJpegQuality(77);
  doc->setShowAllFormats(true);
  doc->OnCloseDocument();
  // A new document on the same camera, which can know the two values only from what the close has
  // saved.
  CMarvaneDoc* again = open(kPlain);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getJpegQuality(), 77);
  EXPECT_TRUE(again->getShowAllFormats());
}

// ---- Recording and sequencing through the document -------------------------------

// The files in a folder (names without the folder).
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // The folder must exist, or the iterator throws. Entries come in no fixed order, so the test
  // with two files checks each one without relying on positions.
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST_F(Document, RecordCommandRecordsOneSecondIntoAFileThatOpens) {
  const std::filesystem::path folder = ns.root() / "videos";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "one second.avi";
  // The codec is stored before the document opens, so it is there when the recorder needs it.
  applicationProfile().writeString(L"LastUsed", L"VideoCodec", L"MJPEG");
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CRecorder* recorder = doc->recorder();
  ASSERT_NE(recorder, nullptr);
  recorder->setFileName(file.wstring());
  CRecorder::StopRules rules;
  // The rule counts recorded time, so the test needs no stop command.
  rules.stopByTime = true;
  rules.stopSecond = 1;
  recorder->setStopRules(rules);

  ASSERT_TRUE(doc->view()->OnCmdMsg(kCmdRecord, nullptr));
  ASSERT_TRUE(doc->isRecording());
  EXPECT_FALSE(doc->isPaused()) << "the record command resumes the prepared sink";
  // The main frame's recording status window comes up with the recording.
  const auto& hooks = CMarvaneView::frameHooks();
  // The hook is a callable that may be empty, so it is checked before it is called.
  ASSERT_TRUE(hooks.toolDialogVisible);
  EXPECT_TRUE(hooks.toolDialogVisible(ids::IDD_AVI_STATUS));
  // The document's pause is the recording's while it runs.
  doc->togglePause(true);
  EXPECT_TRUE(recorder->isPaused());
  EXPECT_TRUE(doc->isPaused());
  EXPECT_FALSE(doc->grabber().getPauseLive()) << "live video goes on while the file waits";
  doc->togglePause(true);
  EXPECT_FALSE(recorder->isPaused());
  // The stop timer ends it after one second of recorded time.
  ASSERT_TRUE(pumpUntil([doc] { return !doc->isRecording(); }));
  // The time is in units of 100 nanoseconds, so one second is 10,000,000. The stop check may come
  // a little later, hence at least.
  EXPECT_GE(recorder->recordedTime(), 10'000'000);
  EXPECT_EQ(doc->lastVideoFile(), file.wstring());
  // The folder holds just the finished file, so no temporary one is left beside it.
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"one second.avi"});
  const auto info = probeVideoFile(file.string());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->codec, "mjpeg");
  EXPECT_EQ(info->width, 640);
  EXPECT_GT(info->frames, 0);
  // Every frame the recorder counted must be found in the file; a difference would mean that some
  // were lost when it was finished.
  EXPECT_EQ(info->frames, recorder->framesPassed());
  EXPECT_TRUE(boxes().empty());
  // The ordinary sink is back: the document receives frames again.
  const std::uint64_t accepted = doc->framesAccepted();
  EXPECT_TRUE(pumpUntil([&] { return doc->framesAccepted() > accepted + 2; }));
}

TEST_F(Document, ClosingWhileRecordingLeavesAFinishedFile) {
  const std::filesystem::path folder = ns.root() / "videos";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "closed.avi";
  applicationProfile().writeString(L"LastUsed", L"VideoCodec", L"MJPEG");
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CRecorder* recorder = doc->recorder();
  recorder->setFileName(file.wstring());
  ASSERT_TRUE(doc->view()->OnCmdMsg(kCmdRecord, nullptr));
  ASSERT_TRUE(pumpUntil([recorder] { return recorder->framesPassed() >= 10; }));
  // Read before the close, because the recorder is not used after its document has gone. More
  // frames may still arrive until then, so the file may hold more than this number.
  const int passed = recorder->framesPassed();
  // There is no stop command before this: the close itself has to end the recording and finish the
  // file.
  doc->OnCloseDocument();
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"closed.avi"}) << "no temporary file left";
  const auto info = probeVideoFile(file.string());
  ASSERT_TRUE(info.has_value());
  EXPECT_GE(info->frames, passed);
  // Stopped before the device closed: putting the ordinary sink back and restarting
  // live video met a device that was still there.
  EXPECT_TRUE(boxes().empty());
}

// A sequence of two images: timed (the document's tick takes them) and continuous
// (the document's frame callback hands them over).
struct SequenceCase {
  const char* name;
  // Seconds between two images; 0 takes them from the frame callback, without a timer.
  int intervalSeconds;
};

// Joins the document fixture with a parameter, so the same test body runs for both ways of taking
// images.
class DocumentSequence : public Document, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DocumentSequence, TwoImagesBecomeTwoFiles) {
  const std::filesystem::path folder = ns.root() / "pictures";
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  CSequencer& seq = doc->sequencer();
  // The test does not create this folder, so it has to come into being through the sequence.
  seq.setDirectory(folder.wstring());
  seq.setSnapFirst(false);
  seq.setInterval(GetParam().intervalSeconds);
  // Ends the sequence by itself after two images, which the wait below depends on.
  seq.setEndByFrameCount(true, 2);
  ASSERT_TRUE(seq.startTimedSequence());
  ASSERT_TRUE(pumpUntil([&] { return !seq.isRunning() && seq.imagesTaken() == 2; }))
      << seq.imagesTaken();
  // Taking an image and writing it are counted separately. The flush comes first so that both
  // files are on disk before they are counted.
  seq.flush();
  EXPECT_EQ(seq.imagesWritten(), 2);
  const std::vector<std::string> files = filesIn(folder);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& name : files) {
    EXPECT_EQ(std::filesystem::path(name).extension(), ".bmp") << name;
    // 640 * 480 = 307,200 bytes would be one byte per pixel without a header, so a file cut short
    // below that size fails.
    EXPECT_GT(std::filesystem::file_size(folder / name), 640u * 480u) << name;
  }
  EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, DocumentSequence,
                         ::testing::Values(SequenceCase{"Timed", 1}, SequenceCase{"Continuous", 0}),
                         [](const ::testing::TestParamInfo<SequenceCase>& test) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits or underscores.
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace zorvi::server
