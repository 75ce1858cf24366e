/*
 * Builds text-only tool bars whose actions carry a command id as their data, and keeps the list of
 * widgets that were given a tool tip. Replacing a button finds its action by that id and gives the
 * control's action the same id, so a later lookup finds the control. The tool tip list holds
 * guarded pointers: a destroyed widget turns null there and is skipped or dropped.
 */
#include "server/app/zorvi_tool_bar.h"

#include <QAction>
#include <algorithm>

namespace zorvi::server {

CZorviToolBar::CZorviToolBar(int id, const QString& title, QWidget* parent)
    : QToolBar(title, parent), id_(id) {
  setObjectName(QStringLiteral("ToolBar%1").arg(id));
  setMovable(true);
  setFloatable(false);
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonTextOnly);
}

QAction* CZorviToolBar::button(int command) const {
  for (QAction* action : actions()) {
    if (!action->isSeparator() && action->data().toInt() == command) {
      return action;
    }
  }
  return nullptr;
}

QAction* CZorviToolBar::insertBefore(QAction* before, QWidget* widget, int id) {
  // A change of the widget's action hands the action's enabled state to the widget;
  // the control keeps its own.
  const bool disabled = widget->testAttribute(Qt::WA_ForceDisabled);
  QAction* action = before != nullptr ? insertWidget(before, widget) : addWidget(widget);
  action->setData(id);
  widget->setEnabled(!disabled);
  return action;
}

QAction* CZorviToolBar::replaceButton(int command, QWidget* control, int width) {
  control->setFixedWidth(width);
  QAction* placeholder = button(command);
  QAction* action = insertBefore(placeholder, control, command);
  if (placeholder != nullptr) {
    // The placeholder marks the insert position, so it leaves only after the control is in;
    // deleteLater puts off its destruction to the event loop.
    removeAction(placeholder);
    placeholder->deleteLater();
  }
  return action;
}

void CAdvancedToolTipCtrl::addTool(QWidget* tool, const QString& text) {
  if (tool == nullptr) {
    return;
  }
  // Removing first keeps a widget listed once, moves it to the end and purges dead entries.
  removeTool(tool);
  tools_.emplace_back(tool);
  tool->setToolTip(text);
}

void CAdvancedToolTipCtrl::removeTool(QWidget* tool) {
  tools_.erase(
      std::remove_if(tools_.begin(), tools_.end(),
                     [tool](const QPointer<QWidget>& t) { return t.isNull() || t == tool; }),
      tools_.end());
}

std::vector<QWidget*> CAdvancedToolTipCtrl::tools() const {
  std::vector<QWidget*> alive;
  for (const QPointer<QWidget>& t : tools_) {
    if (!t.isNull()) {
      alive.push_back(t.data());
    }
  }
  return alive;
}

}  // namespace zorvi::server
