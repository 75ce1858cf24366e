/*
 * Connects the application's events and commands to the help window. Each request is reduced to a
 * context id or keyword, then to a page target, and ends in showTarget(), which opens the window;
 * the two pane commands go to the window directly. An event filter on the application handles F1,
 * Shift+F1 and the click that ends context mode, and hooks the Help buttons of known windows as
 * they are shown. Whether help is available is settled when the set is read in the constructor,
 * and requests check it before they open anything.
 */
#include "server/help/help_system.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QToolBar>
#include <QWidget>
#include <optional>

#include "server/help/help_contexts.h"
#include "server/help/help_set.h"
#include "server/help/help_window.h"

namespace zorvi::server::help {
namespace {

CHelpSystem* gInstance = nullptr;

// Marks a button box or button whose Help click is connected, with the number of
// the help system that connected it (a new help system connects it again).
constexpr const char* kHookedProperty = "_zorviHelpHooked";
// Counting starts at 1 because the constructor increments first; a button without the property
// reads as 0 and so never looks hooked.
quint64 gLastGeneration = 0;
// The object name of a dialog's own Help push button (the control id of "Help").
constexpr const char* kHelpButtonName = "1044";

bool isKnown(int id) {
  return pageForContext(id).has_value();
}

/// The context a widget names itself, or -1.
int ownContext(const QWidget* widget) {
  // The property wins over the names and types tested below, but a value that is no number or no
  // known id is ignored rather than ending the search.
  const QVariant value = widget->property(kHelpContextProperty);
  if (value.isValid()) {
    bool ok = false;
    const int id = value.toInt(&ok);
    if (ok && isKnown(id)) {
      return id;
    }
  }
  // Tool bars and the program's own windows are known by their object names.
  if (widget->isWindow() || qobject_cast<const QToolBar*>(widget) != nullptr) {
    if (const std::optional<int> id = contextForObjectName(widget->objectName().toStdString())) {
      return *id;
    }
  }
  if (qobject_cast<const QMdiSubWindow*>(widget) != nullptr) {
    return kContextCameraWindow;
  }
  if (widget->isWindow() && qobject_cast<const QMainWindow*>(widget) != nullptr) {
    return kContextMainWindow;
  }
  return -1;
}

}  // namespace

CHelpSystem::CHelpSystem(const QString& folder, QObject* parent)
    : QObject(parent), set_(std::make_unique<CHelpSet>(folder)), generation_(++gLastGeneration) {
  gInstance = this;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
  }
}

CHelpSystem::~CHelpSystem() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeEventFilter(this);
  }
  // Leaving the mode takes back the override cursor, which belongs to the application and would
  // outlast this object.
  leaveContextMode();
  // The window is deleted here, while the set it was built from still exists. If a parent dialog
  // has already destroyed it, the QPointer is null and the delete does nothing.
  delete window_.data();
  if (gInstance == this) {
    gInstance = nullptr;
  }
}

CHelpSystem* CHelpSystem::instance() {
  return gInstance;
}

CHelpWindow* CHelpSystem::window() const {
  return window_.data();
}

bool CHelpSystem::available() const {
  return set_->usable();
}

bool CHelpSystem::isHelpCommand(int id) {
  return id == ID_HELP_INDEX || id == ID_HELP_FINDER || id == ID_CONTEXT_HELP || id == ID_HELP ||
         id == ID_DEFAULT_HELP;
}

bool CHelpSystem::execute(int id) {
  if (!available() || !isHelpCommand(id)) {
    return false;
  }
  // The two pane commands break out to the shared code that raises the window; the other cases
  // return by themselves.
  switch (id) {
    case ID_HELP_INDEX:
      ensureWindow()->showIndexPane();
      break;
    case ID_HELP_FINDER:
      ensureWindow()->showContentsPane();
      break;
    case ID_CONTEXT_HELP:
      enterContextMode();
      return true;
    case ID_HELP: {
      // Without a focus widget the active window decides, and without that the contents page
      // opens.
      QWidget* focus = QApplication::focusWidget();
      if (focus == nullptr) {
        focus = QApplication::activeWindow();
      }
      return showContext(focus != nullptr ? contextFor(focus) : kContextContents);
    }
    default:
      return showContext(kContextContents);
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  return true;
}

// Walks from the widget up through its parents and takes the first context found, so a tool bar's
// own page comes before that of the main window around it.
int CHelpSystem::contextFor(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (const int id = ownContext(w); id >= 0) {
      return id;
    }
  }
  return kContextContents;
}

bool CHelpSystem::showContext(int id) {
  const std::optional<std::string_view> page = pageForContext(id);
  const std::string_view target = page ? *page : std::string_view(CHelpSet::kContentsPage);
  return showTarget(QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size())));
}

bool CHelpSystem::showKeyword(const QString& keyword) {
  if (!available()) {
    return false;
  }
  const QString target = set_->targetForKeyword(keyword);
  return target.isEmpty() ? showContext(kContextCameraProperties) : showTarget(target);
}

bool CHelpSystem::showTarget(const QString& target) {
  if (!available()) {
    return false;
  }
  CHelpWindow* window = ensureWindow();
  // The fallback covers a target whose page is not in the set; its result can be ignored because a
  // usable set had its contents page when it was read.
  if (!window->showTarget(target)) {
    window->showTarget(QString::fromLatin1(CHelpSet::kContentsPage));
  }
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

CHelpWindow* CHelpSystem::ensureWindow() {
  // A modal dialog blocks every window that is not its own: while one is open the
  // help window belongs to it, so that the user can read the page and go on.
  QWidget* modal = QApplication::activeModalWidget();
  // A modal dialog opened or closed since the last request changes the wanted parent. The window
  // is then rebuilt, which loses its page and history. Deleting it clears the QPointer, so the
  // next test creates the new one.
  if (window_ && window_->parentWidget() != modal) {
    delete window_.data();
  }
  if (!window_) {
    window_ = new CHelpWindow(*set_, modal);
  }
  return window_.data();
}

void CHelpSystem::enterContextMode() {
  // Override cursors form a stack: entering twice would push two, while leaveContextMode() pops
  // one.
  if (contextMode_ || !available()) {
    return;
  }
  contextMode_ = true;
  QApplication::setOverrideCursor(Qt::WhatsThisCursor);
}

void CHelpSystem::leaveContextMode() {
  if (contextMode_) {
    contextMode_ = false;
    QApplication::restoreOverrideCursor();
  }
}

// Runs on every show of a window, so the generation stored on each box and button keeps a click
// from being connected twice when a dialog is shown again.
void CHelpSystem::hookHelpButtons(QWidget* window) {
  const bool on = available();
  // The lambda holds a guarded pointer because its connection is bound to the help system, not to
  // the window it asks about.
  QPointer<QWidget> target(window);
  const auto open = [this, target] {
    if (target) {
      showContext(contextFor(target));
    }
  };
  for (QDialogButtonBox* box : window->findChildren<QDialogButtonBox*>()) {
    if (QPushButton* help = box->button(QDialogButtonBox::Help); help != nullptr && !on) {
      help->setEnabled(false);
    }
    if (box->property(kHookedProperty).toULongLong() != generation_) {
      box->setProperty(kHookedProperty, generation_);
      connect(box, &QDialogButtonBox::helpRequested, this, open);
    }
  }
  for (QAbstractButton* button :
       window->findChildren<QAbstractButton*>(QString::fromLatin1(kHelpButtonName))) {
    if (!on) {
      button->setEnabled(false);
    }
    if (button->property(kHookedProperty).toULongLong() != generation_) {
      button->setProperty(kHookedProperty, generation_);
      connect(button, &QAbstractButton::clicked, this, open);
    }
  }
}

bool CHelpSystem::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter sees events of all objects of the application, including ones that are no widgets;
  // those pass through untouched.
  if (widget == nullptr) {
    return false;
  }
  switch (event->type()) {
    case QEvent::Show:
      if (widget->isWindow() && ownContext(widget) >= 0) {
        hookHelpButtons(widget);
      }
      return false;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Escape is consumed here, so that it ends the mode without also closing the dialog that has
      // the focus.
      if (contextMode_ && key->key() == Qt::Key_Escape) {
        leaveContextMode();
        return true;
      }
      if (key->key() != Qt::Key_F1 || !available()) {
        return false;
      }
      // The keypad flag is masked out so that it does not make a plain F1 look like a combination.
      // F1 with Ctrl or Alt is left to the program.
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if (mods == Qt::NoModifier) {
        showContext(contextFor(widget));
        return true;
      }
      if (mods == Qt::ShiftModifier) {
        enterContextMode();
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonPress:
    // The second of two quick presses arrives as a double click instead of a press, so both types
    // must end the mode.
    case QEvent::MouseButtonDblClick:
      if (contextMode_) {
        // The click picks the widget; it does not press it.
        leaveContextMode();
        // The mode is already over when the button comes up, so this flag remembers to eat that
        // release too; otherwise the widget would get a release without its press.
        swallowRelease_ = true;
        showContext(contextFor(widget));
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (swallowRelease_) {
        swallowRelease_ = false;
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace zorvi::server::help
