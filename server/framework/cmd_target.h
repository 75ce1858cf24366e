#pragma once
// Command routing: objects that handle numbered commands and say whether a
// command is enabled or checked. A command travels along a route of targets
// (view, document, child frame, main frame, application); the first target that
// has a handler takes it. A command that no target handles is disabled.
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace zorvi::server {

/// The state of one command's user-interface items, filled by update handlers.
struct CCmdUI {
  int id = 0;
  bool enabled = true;
  std::optional<bool> checked;
  std::optional<QString> text;
  bool handled = false;

  void Enable(bool on = true) { enabled = on; }
  void SetCheck(bool on) { checked = on; }
  void SetText(const QString& t) { text = t; }
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

  /// Executes the command (ui == nullptr) or fills its state (ui != nullptr).
  /// Returns true when this target handled it.
  virtual bool OnCmdMsg(int id, CCmdUI* ui);

 protected:
  void onCommand(int id, std::function<void()> handler);
  void onUpdate(int id, std::function<void(CCmdUI&)> handler);
  void onCommandRange(int first, int last, std::function<void(int)> handler);

 private:
  std::map<int, std::function<void()>> commands_;
  std::map<int, std::function<void(CCmdUI&)>> updates_;
  struct Range {
    int first;
    int last;
    std::function<void(int)> handler;
  };
  std::vector<Range> ranges_;
};

}  // namespace zorvi::server
