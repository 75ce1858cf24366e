// The help window, F1, Shift+F1, the dialogs' Help buttons and the help commands,
// offscreen, over the help sets the build writes beside the program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "server/help/help_contexts.h"
#include "server/help/help_system.h"
#include "server/help/help_window.h"

namespace zorvi::server::help {
namespace {

// Opens help pages by context id, by command, by key and by button, and reads the result from the
// help window's widgets, which are found by object name. The sets lie under the folder named in
// ZORVI_BIN_DIR; without that variable the path has no program folder and the fixture's check for
// an available set guards the tests. HelpTest creates a fresh help system for each test, and its
// shownPage is the usual probe. Dialogs and windows are built on the spot and carry a context
// property or a known object name, from which the help system finds the page.
QString binDir() {
  const char* bin = std::getenv("ZORVI_BIN_DIR");
  return bin != nullptr ? QString::fromLocal8Bit(bin) : QString();
}

QString twainSet() {
  return binDir() + QStringLiteral("/help/Zorvi TWAIN");
}

/// A help system over the shipped TWAIN set.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    help = std::make_unique<CHelpSystem>(twainSet());
    // A missing set stops the test here, before its body uses a window that would not exist.
    ASSERT_TRUE(help->available());
  }
  void TearDown() override { help.reset(); }

  // Gives an empty string when there is no window or when it is hidden, so a comparison with ""
  // means that no help is on screen.
  QString shownPage() const {
    return help->window() != nullptr && help->window()->isVisible() ? help->window()->currentPage()
                                                                    : QString();
  }
  // Needs an existing window, so it is called after a page has been opened.
  QString shownFragment() const { return help->window()->browser()->source().fragment(); }

  std::unique_ptr<CHelpSystem> help;
};

// The fragment is the anchor within the page and is empty when the page opens at its top.
struct ContextCase {
  int id;
  const char* page;
  const char* fragment;
};

class HelpContextTest : public HelpTest, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(HelpContextTest, TheWindowOpensOnThePageOfTheContext) {
  // Asserted, because shownFragment reads through the window that this call creates.
  ASSERT_TRUE(help->showContext(GetParam().id));
  EXPECT_EQ(shownPage(), QString::fromLatin1(GetParam().page));
  EXPECT_EQ(shownFragment(), QString::fromLatin1(GetParam().fragment));
  // The page is really loaded: its heading is in the document.
  EXPECT_FALSE(help->window()->browser()->toPlainText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, HelpContextTest,
    ::testing::Values(ContextCase{kContextSelectDevice, "dialog-select-device.html", ""},
                      ContextCase{kContextToolBarDevice, "toolbar-device.html", ""},
                      ContextCase{kContextCameraProperties, "camera-window.html", "properties"},
                      ContextCase{kContextMainWindow, "main-window.html", ""},
                      // An id no page knows opens the contents.
                      ContextCase{4711, "contents.html", ""}));

TEST_F(HelpTest, ContentsAndIndexPanesOpenAndLeadToPages) {
  ASSERT_TRUE(help->execute(ID_HELP_FINDER));
  CHelpWindow* window = help->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(shownPage(), "contents.html");
  auto* tree = window->findChild<QTreeWidget*>("HelpContents");
  ASSERT_NE(tree, nullptr);
  ASSERT_GT(tree->topLevelItemCount(), 3);
  // Topics keep their nesting: the first topic holds "Getting started".
  QTreeWidgetItem* top = tree->topLevelItem(0);
  ASSERT_GT(top->childCount(), 0);
  EXPECT_EQ(top->child(0)->text(0), "Getting started");
  // Emits the tree's signal directly in place of a double click or Return on the topic.
  emit tree->itemActivated(top->child(0), 0);
  EXPECT_EQ(shownPage(), "getting-started.html");
  // A page opened otherwise selects its topic in the tree.
  help->showContext(kContextTrigger);
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->text(0), "Trigger");

  ASSERT_TRUE(help->execute(ID_HELP_INDEX));
  auto* panes = window->findChild<QTabWidget*>("HelpPanes");
  // Pane 1 is the index; ID_HELP_FINDER above opened the same window with the contents.
  EXPECT_EQ(panes->currentIndex(), 1);
  auto* filter = window->findChild<QLineEdit*>("HelpIndexFilter");
  auto* index = window->findChild<QListWidget*>("HelpIndex");
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(index, nullptr);
  // Typing the first letters selects the matching entry in the list, and Return in the filter
  // field opens it without moving the focus to the list.
  QTest::keyClicks(filter, "whi");
  ASSERT_NE(index->currentItem(), nullptr);
  EXPECT_EQ(index->currentItem()->text(), "White balance");
  QTest::keyClick(filter, Qt::Key_Return);
  EXPECT_EQ(shownPage(), "toolbar-white-balance.html");
}

TEST_F(HelpTest, BackAndForwardWalkThroughTheReadPages) {
  help->showContext(kContextToolBarMain);
  help->showContext(kContextHistogram);
  auto* back = help->window()->findChild<QToolButton*>("HelpBack");
  auto* forward = help->window()->findChild<QToolButton*>("HelpForward");
  // The second page is the newest in the history, so there is nothing to go forward to yet.
  EXPECT_FALSE(forward->isEnabled());
  ASSERT_TRUE(back->isEnabled());
  back->click();
  EXPECT_EQ(shownPage(), "toolbar-main.html");
  ASSERT_TRUE(forward->isEnabled());
  forward->click();
  EXPECT_EQ(shownPage(), "histogram.html");
  // A click on a link of the page follows it inside the window.
  QTextBrowser* browser = help->window()->browser();
  QTextCursor link;
  // Searches the document's text fragments for the link. The break leaves the inner loop, and the
  // cursor that is no longer null ends the outer one.
  for (QTextBlock block = browser->document()->begin(); block.isValid() && link.isNull();
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorHref() == QLatin1String("toolbar-gain.html")) {
        link = QTextCursor(browser->document());
        // One character into the link, so the click below lands on its text and not on its edge.
        link.setPosition(it.fragment().position() + 1);
        break;
      }
    }
  }
  ASSERT_FALSE(link.isNull()) << "the histogram page links to the gain tool bar";
  // cursorRect is given in viewport coordinates, which is why the click goes to the viewport and
  // not to the browser.
  const QPoint at = browser->cursorRect(link).center();
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(shownPage(), "toolbar-gain.html");
  EXPECT_TRUE(browser->source().isLocalFile());
}

TEST_F(HelpTest, F1InADialogOpensTheDialogsPage) {
  QDialog dialog;
  // The context is set on the dialog alone; the field has none, so the page has to be found
  // through its parent.
  dialog.setProperty(kHelpContextProperty, kContextRegionOfInterest);
  auto* edit = new QLineEdit(&dialog);
  dialog.show();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_EQ(shownPage(), "dialog-region-of-interest.html");
  // F1 is taken by the help: the field did not receive it as text or otherwise.
  EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(HelpTest, TheProgramsDialogsAreKnownByTheirObjectNames) {
  QDialog dialog;  // as the histogram window names itself, no property set
  dialog.setObjectName(QStringLiteral("CHistogramDlg"));
  auto* box = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, &dialog);
  dialog.show();
  QTest::keyClick(box->button(QDialogButtonBox::Close), Qt::Key_F1);
  EXPECT_EQ(shownPage(), "histogram.html");
  // Another page is shown in between, so that the check after the click cannot pass on the page
  // left from F1.
  help->showContext(kContextMainWindow);
  box->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(shownPage(), "histogram.html");
}

TEST_F(HelpTest, HelpButtonsOfADialogOpenItsPage) {
  QDialog dialog;
  dialog.setProperty(kHelpContextProperty, kContextSequenceStatus);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, &dialog);
  // The second kind of help button: an ordinary push button outside the button box, known by its
  // object name.
  auto* own = new QPushButton(QStringLiteral("&Help"), &dialog);
  own->setObjectName(QStringLiteral("1044"));
  dialog.show();
  box->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(shownPage(), "dialog-sequence-status.html");
  // Closing the window makes shownPage empty, so the own button has to open the window again to
  // pass.
  help->window()->close();
  own->click();
  EXPECT_EQ(shownPage(), "dialog-sequence-status.html");
  // Showing the dialog again connects nothing twice.
  dialog.hide();
  dialog.show();
  int opened = 0;
  QObject::connect(help->window()->browser(), &QTextBrowser::sourceChanged, [&] { ++opened; });
  help->showContext(kContextMainWindow);
  // Moving to the main window page counted as a change too. The counter is cleared, so what
  // remains comes from the click, and a doubled connection would show as more than one change.
  opened = 0;
  box->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(opened, 1);
}

TEST_F(HelpTest, ANewHelpSystemConnectsTheHelpButtonsAgain) {
  QDialog dialog;
  dialog.setProperty(kHelpContextProperty, kContextToolBarDialog);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Help, &dialog);
  dialog.show();
  dialog.hide();
  // The new system is built before the old one is destroyed, because the assignment happens after
  // make_unique returns.
  help = std::make_unique<CHelpSystem>(twainSet());  // as when the application reinstalls help
  // The dialog has to be shown again, as this is when the new system can find its Help button; the
  // connection of the old system went away with it.
  dialog.show();
  box->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(shownPage(), "dialog-toolbars.html");
}

TEST_F(HelpTest, ContextFollowsTheWidgetsParentsToolBarsAndCameraWindows) {
  QMainWindow frame;
  auto* bar = new QToolBar(&frame);
  // The number in the object name identifies the tool bar; the button inside has no context and
  // takes that of its bar.
  bar->setObjectName(QStringLiteral("ToolBar215"));
  auto* inBar = new QToolButton(bar);
  bar->addWidget(inBar);
  frame.addToolBar(bar);
  auto* area = new QMdiArea(&frame);
  frame.setCentralWidget(area);
  auto* view = new QWidget;
  // The view becomes a child of the MDI subwindow, and with it the subwindow's context, the camera
  // window, applies to it.
  QMdiSubWindow* child = area->addSubWindow(view);
  auto* named = new QWidget(view);
  named->setProperty(kHelpContextProperty, kContextHistogram);
  auto* unknown = new QWidget(view);
  unknown->setProperty(kHelpContextProperty, 4711);  // no page: the parents decide
  EXPECT_EQ(CHelpSystem::contextFor(inBar), kContextToolBarDevice);
  EXPECT_EQ(CHelpSystem::contextFor(view), kContextCameraWindow);
  EXPECT_EQ(CHelpSystem::contextFor(child), kContextCameraWindow);
  EXPECT_EQ(CHelpSystem::contextFor(named), kContextHistogram);
  EXPECT_EQ(CHelpSystem::contextFor(unknown), kContextCameraWindow);
  // The area lies in no subwindow, so the search goes up to the main window. The loose widget
  // below has no parent at all and falls back to the contents.
  EXPECT_EQ(CHelpSystem::contextFor(area), kContextMainWindow);
  QWidget loose;
  EXPECT_EQ(CHelpSystem::contextFor(&loose), kContextContents);
}

TEST_F(HelpTest, ContextModeTakesTheNextClickInsteadOfPressingTheButton) {
  QMainWindow frame;
  auto* bar = frame.addToolBar(QStringLiteral("Capture"));
  bar->setObjectName(QStringLiteral("ToolBar205"));
  auto* button = new QPushButton(QStringLiteral("Record"), bar);
  bar->addWidget(button);
  // Counts real presses, to tell a click used up by the help from one that reached the button.
  int pressed = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
  frame.show();
  ASSERT_TRUE(help->execute(ID_CONTEXT_HELP));
  EXPECT_TRUE(help->inContextMode());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WhatsThisCursor);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(help->inContextMode());
  // Null means that the override cursor was taken back; one left on Qt's cursor stack would keep
  // the question mark over the whole program.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(shownPage(), "toolbar-capture.html");
  // Afterwards the button works again; Escape ends the mode without a page.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // Closed so that the empty page at the end proves that Escape opened nothing.
  help->window()->close();
  // Shift+F1 enters the same mode as the command.
  QTest::keyClick(button, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(help->inContextMode());
  QTest::keyClick(button, Qt::Key_Escape);
  EXPECT_FALSE(help->inContextMode());
  EXPECT_EQ(shownPage(), "");
}

TEST_F(HelpTest, WhileAModalDialogRunsTheHelpWindowBelongsToIt) {
  // Created on the heap because the test deletes it midway to see what becomes of the help window.
  auto* dialog = new QDialog;
  dialog->setProperty(kHelpContextProperty, kContextSelectDevice);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  // The rest depends on Qt regarding this dialog as the active modal one, so the test stops here
  // if it does not.
  ASSERT_EQ(QApplication::activeModalWidget(), dialog);
  help->showContext(kContextSelectDevice);
  ASSERT_NE(help->window(), nullptr);
  // Application modality blocks input to unrelated windows; as a child of the dialog the help
  // window stays usable.
  EXPECT_EQ(help->window()->parentWidget(), dialog);
  delete dialog;
  // Qt deletes the help window along with its parent. The help system has to notice this and
  // report null instead of a stale pointer, and the next request then creates a new window without
  // a parent.
  EXPECT_EQ(help->window(), nullptr);
  help->showContext(kContextMainWindow);
  ASSERT_NE(help->window(), nullptr);
  EXPECT_EQ(help->window()->parentWidget(), nullptr);
  EXPECT_EQ(shownPage(), "main-window.html");
}

TEST(HelpMissing, WithoutTheHelpSetNothingOpensAndHelpButtonsAreDisabled) {
  // A system of its own over a folder that does not exist; this test does not use the fixture.
  CHelpSystem help(binDir() + QStringLiteral("/help/no such set"));
  EXPECT_FALSE(help.available());
  for (const int id : {ID_HELP_INDEX, ID_HELP_FINDER, ID_CONTEXT_HELP, ID_HELP, ID_DEFAULT_HELP}) {
    EXPECT_FALSE(help.execute(id)) << id;
  }
  EXPECT_FALSE(help.inContextMode());
  EXPECT_FALSE(help.showContext(kContextMainWindow));
  QDialog dialog;
  dialog.setProperty(kHelpContextProperty, kContextRegionOfInterest);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, &dialog);
  auto* edit = new QLineEdit(&dialog);
  dialog.show();
  // The button is disabled when the dialog is shown, so the user does not meet a button without
  // effect.
  EXPECT_FALSE(box->button(QDialogButtonBox::Help)->isEnabled());
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_EQ(help.window(), nullptr);
  // The unanswered F1 leaves the dialog in place.
  EXPECT_TRUE(QApplication::topLevelWidgets().contains(&dialog));
}

}  // namespace
}  // namespace zorvi::server::help

int main(int argc, char** argv) {
  // The platform is chosen while QApplication is constructed, so the variable is set before that.
  // A value from the caller is kept, which allows a run on a real screen.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Widgets need an application object; this one lives on main's stack until all tests have run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
