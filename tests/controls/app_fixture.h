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
#include "tests/support/server_app_fixture.h"

namespace zorvi::server::test_support {

inline QStringList itemsOf(const QComboBox& combo) {
  QStringList out;
  for (int i = 0; i < combo.count(); ++i) {
    out << combo.itemText(i);
  }
  return out;
}

/// Handles events as they come until `done` or the time is up.
template <class Predicate>
bool waitUntil(Predicate done, int ms = 10000) {
  return pumpUntil(std::move(done), ms);
}

/// Makes `doc` the document the tool-bar controls follow, as activating its window does.
inline void activate(CMarvaneDoc* doc) {
  EventParam param;
  param.document = doc;
  CEventManager::instance().fire(ActiveDocumentChanged, &param);
}

class AppFixture : public ServerAppFixture {
 protected:
  explicit AppFixture(const char* cameras) : ServerAppFixture(cameras, "zorvi_controls_app_test") {}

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
};

}  // namespace zorvi::server::test_support
