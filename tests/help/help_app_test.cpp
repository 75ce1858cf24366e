// The help commands as the application routes them: enabled and opening the
// host mode's help set, disabled without a word when the set is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolBar>
#include <string>
#include <vector>

#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/controls/select_device_dialog.h"
#include "server/framework/cmd_target.h"
#include "server/framework/resource_ids.h"
#include "server/help/help_system.h"
#include "server/help/help_window.h"
#include "tests/server/server_support.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

// Starts the whole application with a host's command line and sends help commands and F1 through
// its windows, then looks at the page and title of the help window. The command line decides which
// help set is opened. Each test calls start first, because the application does not exist before
// that. The profile, the help folder used for the missing set and the message box log belong to
// the test's private namespace.
constexpr int kHelpCommands[] = {help::ID_HELP_INDEX, help::ID_HELP_FINDER, help::ID_CONTEXT_HELP,
                                 help::ID_HELP, help::ID_DEFAULT_HELP};

class HelpAppTest : public test::NamespaceTest {
 protected:
  void start(const std::string& commandLine) {
    args_ = {"zorvi_help_app_test", commandLine};
    // The pointers are taken once args_ is complete, since adding a string later could move the
    // others. start appends to argv_, so it is meant for one call per test.
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    // argv ends with a null pointer that argc does not count, as in main.
    argv_.push_back(nullptr);
    argc_ = 2;
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
    ASSERT_TRUE(app_->InitInstance());
  }
  // Asks for the command's state as a menu would. False means either that no handler answered or
  // that the handler left the command disabled.
  bool enabled(int id) {
    CCmdUI ui;
    ui.id = id;
    return app_->mainFrame()->OnCmdMsg(id, &ui) && ui.enabled;
  }

  testing::ServerProfile profile_{ns.root(), 0};
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  // Declared last and so destroyed first, while the argument strings and the array handed to the
  // application still exist.
  std::unique_ptr<CMarvaneApp> app_;
};

TEST_F(HelpAppTest, HostModeTwoOpensTheTwainSetFromTheMainFrame) {
  start("onlyClientStartsServerTWAIN");
  EXPECT_TRUE(app_->helpFilePath().endsWith(QStringLiteral("help/Zorvi TWAIN")));
  for (const int id : kHelpCommands) {
    EXPECT_TRUE(enabled(id)) << id;
  }
  EXPECT_TRUE(app_->mainFrame()->OnCommand(help::ID_HELP_FINDER));
  help::CHelpWindow* window = app_->helpSystem()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->currentPage(), "contents.html");
  EXPECT_EQ(window->windowTitle(), "Zorvi TWAIN Help");
}

TEST_F(HelpAppTest, F1InTheMainFrameOpensThePageOfTheToolBarOrTheWindow) {
  start("onlyClientStartsServerTWAIN");
  CMainFrame* frame = app_->mainFrame();
  QToolBar* bar = frame->toolBar(ids::IDR_TB_MAIN);
  ASSERT_NE(bar, nullptr);
  // The key goes to the tool bar itself, so its own page is expected; the same key sent to the
  // frame below leads to the page of the window.
  QTest::keyClick(bar, Qt::Key_F1);
  help::CHelpWindow* window = app_->helpSystem()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->currentPage(), "toolbar-main.html");
  QTest::keyClick(frame, Qt::Key_F1);
  EXPECT_EQ(window->currentPage(), "main-window.html");
}

TEST_F(HelpAppTest, F1InTheDeviceSelectionOpensItsPage) {
  start("onlyClientStartsServerTWAIN");
  CSelectDeviceDialog dialog(app_->mainFrame());
  dialog.show();
  // The key is sent to a control inside the dialog, which shows that a child without a page of its
  // own leads to the dialog's page.
  QWidget* list = dialog.findChild<QWidget*>(QStringLiteral("1022"));
  ASSERT_NE(list, nullptr);
  QTest::keyClick(list, Qt::Key_F1);
  help::CHelpWindow* window = app_->helpSystem()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->currentPage(), "dialog-select-device.html");
}

TEST_F(HelpAppTest, HostModeOneOpensTheTarvelSet) {
  start("onlyClientStartsServer TVL");
  EXPECT_TRUE(app_->mainFrame()->OnCommand(help::ID_DEFAULT_HELP));
  ASSERT_NE(app_->helpSystem()->window(), nullptr);
  EXPECT_EQ(app_->helpSystem()->window()->windowTitle(), "Zorvi Tarvel Help");
}

TEST_F(HelpAppTest, MissingHelpDisablesTheCommandsSilently) {
  start("onlyClientStartsServerTWAIN");
  // Replaces the help installed at the start with one over a folder that does not exist.
  app_->installHelp(QString::fromStdString((ns.root() / "no help here").string()));
  for (const int id : kHelpCommands) {
    EXPECT_FALSE(enabled(id)) << id;
    // The command is refused even when it is sent directly, without asking for its state first.
    EXPECT_FALSE(app_->mainFrame()->OnCommand(id)) << id;
  }
  EXPECT_EQ(app_->helpSystem()->window(), nullptr);
  // An empty log shows that no message box was raised for any of the refused commands.
  EXPECT_TRUE(test::readMessageBoxLog(ns.messageBoxLog()).empty());
}

}  // namespace
}  // namespace zorvi::server
