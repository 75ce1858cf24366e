/*
 * Looks up a command number among a target's handlers and either runs the handler or reports the
 * command's state. Exact numbers come before ranges, and a false result lets the caller try the
 * next target.
 */
#include "server/framework/cmd_target.h"

namespace zorvi::server {

void CCmdTarget::onCommand(int id, std::function<void()> handler) {
  commands_[id] = std::move(handler);
}

void CCmdTarget::onUpdate(int id, std::function<void(CCmdUI&)> handler) {
  updates_[id] = std::move(handler);
}

void CCmdTarget::onCommandRange(int first, int last, std::function<void(int)> handler) {
  ranges_.push_back(Range{first, last, std::move(handler)});
}

bool CCmdTarget::OnCmdMsg(int id, CCmdUI* ui) {
  if (ui != nullptr) {
    auto u = updates_.find(id);
    if (u != updates_.end()) {
      // Enabled is set before the handler runs, so the handler can still switch it off.
      ui->enabled = true;
      u->second(*ui);
      ui->handled = true;
      return true;
    }
  }
  auto c = commands_.find(id);
  if (c != commands_.end()) {
    if (ui != nullptr) {
      ui->enabled = true;
      ui->handled = true;
    } else {
      c->second();
    }
    return true;
  }
  // Overlapping ranges are settled by registration order; both ends are inclusive.
  for (const Range& r : ranges_) {
    if (id >= r.first && id <= r.last) {
      if (ui != nullptr) {
        ui->enabled = true;
        ui->handled = true;
      } else {
        r.handler(id);
      }
      return true;
    }
  }
  return false;
}

}  // namespace zorvi::server
