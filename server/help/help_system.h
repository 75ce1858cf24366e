#pragma once
// The program's help: one help set, the help window, the help commands, and the
// application-wide event filter that gives F1, Shift+F1 and the Help buttons of
// dialogs their page. GUI thread only.
//
// A window or widget names its page with the dynamic property "helpContext"
// (an int, see help_contexts.h). F1 opens the page of the nearest widget, from
// the focus widget up through its parents, that has a known context; tool bars
// ("ToolBar212") and the program's windows ("CSelectDeviceDialog") are also
// known by their object names, camera windows by being MDI children, and the
// main window by being one. In a window with a known context, the Help button
// of its QDialogButtonBox and a push button named "1044" open its page.
//
// When the help set is missing, help is off without a word: the commands are
// disabled, F1 does nothing and the dialogs' Help buttons are disabled.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QWidget;

namespace zorvi::server::help {

class CHelpSet;
class CHelpWindow;

// The help commands.
inline constexpr int ID_HELP_INDEX = 57666;    // the index pane
inline constexpr int ID_HELP_FINDER = 57667;   // the contents pane
inline constexpr int ID_CONTEXT_HELP = 57669;  // click on something to get its page
inline constexpr int ID_HELP = 57670;          // the page of what has the focus (F1)
inline constexpr int ID_DEFAULT_HELP = 57671;  // the contents page

/// The name of the dynamic property that carries a widget's help context.
inline constexpr const char* kHelpContextProperty = "helpContext";

class CHelpSystem : public QObject {
  Q_OBJECT
 public:
  /// Reads the help set in `folder` and installs the event filter on the application.
  explicit CHelpSystem(const QString& folder, QObject* parent = nullptr);
  ~CHelpSystem() override;
  CHelpSystem(const CHelpSystem&) = delete;
  CHelpSystem& operator=(const CHelpSystem&) = delete;

  /// The help system of the program, or nullptr while there is none.
  static CHelpSystem* instance();

  /// True when the help set is there; every help request does nothing otherwise.
  bool available() const;
  static bool isHelpCommand(int id);
  /// Runs one of the help commands; false when help is off or `id` is none of them.
  bool execute(int id);

  /// Opens the page of a context id (the contents page for an unknown id).
  /// False when help is off.
  bool showContext(int id);
  /// Opens the page of an index keyword (the camera properties for an unknown
  /// one: the property sheet asks by the name of its page).
  bool showKeyword(const QString& keyword);
  /// The context of a widget: see the class comment. kContextContents when
  /// nothing on the way up has one.
  static int contextFor(const QWidget* widget);

  /// Waits for the next click and opens the page of the widget clicked
  /// (Escape ends the wait).
  void enterContextMode();
  bool inContextMode() const { return contextMode_; }

  /// The help window while it exists.
  CHelpWindow* window() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CHelpWindow* ensureWindow();
  bool showTarget(const QString& target);
  void leaveContextMode();
  void hookHelpButtons(QWidget* window);

  std::unique_ptr<CHelpSet> set_;
  quint64 generation_;
  QPointer<CHelpWindow> window_;
  bool contextMode_ = false;
  bool swallowRelease_ = false;
};

}  // namespace zorvi::server::help
