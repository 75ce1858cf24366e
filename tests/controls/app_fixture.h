#pragma once
// A real image server application (main frame, camera windows, simulated cameras) for
// the tests of the tool-bar controls and the device dialogs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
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

namespace zorvi::server::test_support {

inline QStringList itemsOf(const QComboBox& combo) {
  QStringList out;
  for (int i = 0; i < combo.count(); ++i) {
    out << combo.itemText(i);
  }
  return out;
}

/// Handles events as they come (no polling interval) until `done` or the time is up.
template <class Predicate>
bool waitUntil(Predicate done, int ms = 10000) {
  const QDeadlineTimer deadline(ms);
  QTimer wake;  // ends the last wait when nothing else happens
  wake.setSingleShot(true);
  wake.start(ms);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

/// Makes `doc` the document the tool-bar controls follow, as activating its window does.
inline void activate(CMarvaneDoc* doc) {
  EventParam param;
  param.document = doc;
  CEventManager::instance().fire(ActiveDocumentChanged, &param);
}

class AppFixture : public test::NamespaceTest {
 protected:
  explicit AppFixture(const char* cameras) : cameras_{"ZORVI_CAMERAS", cameras} {}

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

  /// A new camera window, with `device` open and live (null: without a device).
  CMarvaneDoc* open(const DeviceIdentity* device) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc != nullptr && device != nullptr &&
        !doc->switchToDevice(*device, true, /*silent=*/false, true)) {
      return nullptr;
    }
    return doc;
  }
  /// Binds a list to the document, as the dialogs do, and fills it.
  static void follow(CDefaultEventListener& list, CMarvaneDoc* doc) {
    EventParam param;
    param.document = doc;
    CEventManager::instance().sendEvent(&list, ActiveDocumentChanged, &param);
  }
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }

  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv cameras_;
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::string> args_{"zorvi_controls_app_test", "onlyClientStartsServerTWAIN"};
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
};

}  // namespace zorvi::server::test_support
