// The device tool bar's lists, offscreen, on simulated cameras in real camera windows.
#include "server/controls/device_selectors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/app/marvane_app.h"
#include "server/camera/event_manager.h"
#include "server/document/marvane_doc.h"
#include "server/framework/doc_view.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

const DeviceIdentity kCam{L"Sel Cam", L"Sel Cam 00000201", L"Sel Cam (00000201)"};
const DeviceIdentity kOther{L"Sel Other", L"Sel Other 00000202", L"Sel Other (00000202)"};

QStringList itemsOf(const QComboBox& combo) {
  QStringList out;
  for (int i = 0; i < combo.count(); ++i) {
    out << combo.itemText(i);
  }
  return out;
}

class DeviceSelectors : public test::NamespaceTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(ns.root() / "config" / "Kelvaro");
    std::ofstream(ns.root() / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
        << "[Splash]\nDurationMs=0\n";
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
    ASSERT_TRUE(app_->InitInstance());
  }
  void TearDown() override { app_.reset(); }

  CMarvaneDoc* open(const DeviceIdentity* device) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc != nullptr && device != nullptr &&
        !doc->switchToDevice(*device, true, /*silent=*/false, true)) {
      return nullptr;
    }
    return doc;
  }
  // Binds a list to the document, as the dialogs do, and fills it.
  static void follow(CDefaultEventListener& list, CMarvaneDoc* doc) {
    EventParam param;
    param.document = doc;
    CEventManager::instance().sendEvent(&list, ActiveDocumentChanged, &param);
  }

  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", ZORVI_SELECTOR_CAMERAS};
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::string> args_{"zorvi_device_selectors_test", "onlyClientStartsServerTWAIN"};
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
};

TEST_F(DeviceSelectors, TheOpenCameraComesFirstAndSelectedAndAnotherWindowSeesOnlyFreeOnes) {
  CMarvaneDoc* first = open(&kCam);
  ASSERT_NE(first, nullptr);
  CDevComboBox devices;
  follow(devices, first);
  EXPECT_EQ(itemsOf(devices), (QStringList{"Sel Cam (00000201)", "Sel Other (00000202)"}));
  EXPECT_EQ(devices.currentIndex(), 0);
  EXPECT_TRUE(devices.isEnabled());

  CMarvaneDoc* empty = open(nullptr);
  ASSERT_NE(empty, nullptr);
  CDevComboBox second;
  follow(second, empty);
  EXPECT_EQ(itemsOf(second), QStringList{"Sel Other (00000202)"});
}

TEST_F(DeviceSelectors, ChoosingADeviceInAnEmptyWindowOpensItThere) {
  CMarvaneDoc* doc = open(nullptr);
  ASSERT_NE(doc, nullptr);
  CDevComboBox devices;
  follow(devices, doc);
  const int index = devices.findText(QStringLiteral("Sel Other (00000202)"));
  ASSERT_GE(index, 0);
  emit devices.activated(index);
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(doc->identity(), kOther);
}

TEST_F(DeviceSelectors, Rgb24HidesBehindRgb32OfTheSameSizeUntilShowAll) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CVFormatComboBox formats;
  follow(formats, doc);
  const auto has = [&formats](const char* colour) {
    return itemsOf(formats).filter(QString::fromLatin1(colour)).size() == 1;
  };
  EXPECT_TRUE(has("RGB32")) << itemsOf(formats).join(',').toStdString();
  EXPECT_FALSE(has("RGB24")) << itemsOf(formats).join(',').toStdString();
  doc->setShowAllFormats(true);
  formats.update();
  EXPECT_TRUE(has("RGB32"));
  EXPECT_TRUE(has("RGB24")) << itemsOf(formats).join(',').toStdString();
}

TEST_F(DeviceSelectors, AFrameRateChoiceReachesTheDocument) {
  CMarvaneDoc* doc = open(&kCam);
  ASSERT_NE(doc, nullptr);
  CFrameRateCombo rates;
  follow(rates, doc);
  ASSERT_EQ(itemsOf(rates), (QStringList{" 15.00", " 30.00", " 60.00"}));
  rates.setCurrentIndex(2);
  emit rates.activated(2);
  EXPECT_EQ(doc->grabber().getFPS(), 60.0);
  rates.update();
  EXPECT_EQ(rates.currentIndex(), 2);  // the list shows the document's rate
}

TEST(SelectorEnableRule, OnlyTheInputListStaysUsableWhileRecording) {
  struct Case {
    bool offersChoice;
    bool recording;
    bool followsRecording;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{{true, false, true, true},
                                         {true, true, true, false},
                                         {false, false, true, false},
                                         {true, true, false, true},
                                         {false, true, false, false}}) {
    EXPECT_EQ(selectorEnabled(c.offersChoice, c.recording, c.followsRecording), c.enabled)
        << c.offersChoice << c.recording << c.followsRecording;
  }
}

}  // namespace
}  // namespace zorvi::server
