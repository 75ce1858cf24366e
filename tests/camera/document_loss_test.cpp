// Unplugging the camera of an open camera window, with the real application,
// document and view under the offscreen platform: one top-most error box naming the
// device, the settings remembered for the rest of the run, and the window closed at
// the next idle processing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/sim.h"
#include "platform/message_box.h"
#include "server/app/marvane_app.h"
#include "server/camera/device_manager.h"
#include "server/document/marvane_doc.h"
#include "server/framework/doc_view.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace zorvi::server {
namespace {

const DeviceIdentity kCam{L"Test Cam", L"Test Cam 00000002", L"Test Cam (00000002)"};

using test_support::pumpUntil;

class DocumentLoss : public test_support::ServerAppFixture {
 protected:
  DocumentLoss() : ServerAppFixture(ZORVI_TEST_CAMERAS, "zorvi_camera_document_test") {}
  void TearDown() override {
    ServerAppFixture::TearDown();
    Orbelin::Sim::plugDevice(kCam.displayName);
  }
};

TEST_F(DocumentLoss, UnpluggedCameraClosesItsWindowAfterOneTopMostBox) {
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->switchToDevice(kCam, /*startLive=*/true, /*silent=*/false, /*notify=*/true));
  ASSERT_TRUE(doc->isLive());
  ASSERT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));
  const std::string format = doc->grabber().getVideoFormat().toString();
  const double fps = doc->grabber().getFPS();

  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam.displayName));
  ASSERT_TRUE(pumpUntil([doc] { return doc->deviceLossReported(); }));
  EXPECT_TRUE(doc->isDeviceLost());
  // The window stays until the idle processing; meanwhile it has no device.
  ASSERT_TRUE(app_->docTemplate()->hasDocuments());
  EXPECT_TRUE(doc->identity().empty());
  EXPECT_FALSE(doc->grabber().isDevOpen());
  EXPECT_TRUE(doc->getCurrentImage());  // the view shows the last image
  app_->OnIdle(0);
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());

  const auto boxes = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("Test Cam"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].style & 0xF0, platform::MbIconError);
  EXPECT_EQ(boxes[0].style & platform::MbTopmost, platform::MbTopmost);

  // Remembered for the rest of the run, and no longer open.
  const auto settings = CDeviceManager::instance().getRememberedSettings(kCam);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->videoFormat, format);
  EXPECT_DOUBLE_EQ(settings->frameRate, fps);
  const auto open = CDeviceManager::instance().getOpenDevices();
  EXPECT_EQ(std::count(open.begin(), open.end(), kCam), 0);
}

// The user has a modal dialog open when the camera goes: the library thread does not
// wait for the user-interface thread, the loss is reported from inside the dialog's
// loop with one box, and the idle processing there closes the window.
TEST_F(DocumentLoss, LossWhileAModalDialogIsOpenReportsOnceAndClosesAtIdle) {
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->switchToDevice(kCam, true, false, true));
  ASSERT_TRUE(pumpUntil([doc] { return static_cast<bool>(doc->getCurrentImage()); }));

  QDialog dialog;
  bool lossSeenInDialog = false;
  QTimer::singleShot(0, &dialog,
                     [&] { ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam.displayName)); });
  QTimer idle;  // the application's idle processing, which runs inside modal loops too
  QObject::connect(&idle, &QTimer::timeout, &dialog, [&] {
    if (app_->docTemplate()->hasDocuments()) {
      lossSeenInDialog = lossSeenInDialog || doc->isDeviceLost();
      app_->OnIdle(0);
    } else {
      dialog.accept();
    }
  });
  idle.start(5);
  QTimer guard;  // a deadlock would leave the dialog open: end it and fail
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &dialog, [&] { dialog.reject(); });
  guard.start(10000);
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);

  EXPECT_TRUE(lossSeenInDialog);
  EXPECT_FALSE(app_->docTemplate()->hasDocuments());
  const auto boxes = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("Test Cam"), std::string::npos) << boxes[0].text;
  const auto open = CDeviceManager::instance().getOpenDevices();
  EXPECT_EQ(std::count(open.begin(), open.end(), kCam), 0);
}

TEST_F(DocumentLoss, CameraPluggedInAgainIsInTheNextListAndGetsItsSettings) {
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->switchToDevice(kCam, true, false, true));
  ASSERT_TRUE(doc->grabber().setFPS(15.0));
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam.displayName));
  ASSERT_TRUE(pumpUntil([doc] { return doc->isDeviceLost(); }));
  ASSERT_TRUE(pumpUntil([&] {
    app_->OnIdle(0);
    return !app_->docTemplate()->hasDocuments();
  }));
  ASSERT_FALSE(app_->docTemplate()->hasDocuments());
  auto listed = [] {
    const auto devices = CDeviceManager::instance().getFreeDevices();
    return std::count(devices.begin(), devices.end(), kCam) == 1;
  };
  ASSERT_TRUE(pumpUntil([&] { return !listed(); }));
  // The hot-plug notice refreshes the list: no dialog has to ask for it.
  ASSERT_TRUE(Orbelin::Sim::plugDevice(kCam.displayName));
  ASSERT_TRUE(pumpUntil(listed));

  auto* again = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->switchToDevice(kCam, true, false, true));
  EXPECT_DOUBLE_EQ(again->grabber().getFPS(), 15.0);
}

}  // namespace
}  // namespace zorvi::server
