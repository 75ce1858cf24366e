#pragma once
// A real image server application (main frame, camera windows, simulated cameras from a
// camera description file) in a private namespace, for the tests of the server's
// windows. Started in SetUp, ended in TearDown; the splash is switched off.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/app/marvane_app.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server::test_support {

/// Handles events as they come until `done` holds; false when `ms` passed first.
template <class Predicate>
bool pumpUntil(Predicate done, int ms = 10000) {
  const QDeadlineTimer deadline(ms);
  QTimer wake;  // ends a wait when nothing else happens
  wake.start(10);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

class ServerAppFixture : public test::NamespaceTest {
 protected:
  /// `cameras`: the simulated camera description; `program`: the program name the
  /// application sees (its first argument).
  ServerAppFixture(const char* cameras, const char* program)
      : cameras_{"ZORVI_CAMERAS", cameras}, args_{program, "onlyClientStartsServerTWAIN"} {}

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

  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv cameras_;
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
};

}  // namespace zorvi::server::test_support
