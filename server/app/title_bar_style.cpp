/*
 * Answers requests for title bar icons from a map filled on first use and passes the others to the
 * base style; the switch in isTitleBarIcon decides which way a request goes.
 */
#include "server/app/title_bar_style.h"

namespace zorvi::server {

CTitleBarIconStyle::CTitleBarIconStyle() = default;

bool CTitleBarIconStyle::isTitleBarIcon(StandardPixmap icon) {
  switch (icon) {
    case SP_TitleBarMenuButton:
    case SP_TitleBarMinButton:
    case SP_TitleBarMaxButton:
    case SP_TitleBarCloseButton:
    case SP_TitleBarNormalButton:
    case SP_TitleBarShadeButton:
    case SP_TitleBarUnshadeButton:
    case SP_TitleBarContextHelpButton:
      return true;
    default:
      return false;
  }
}

QIcon CTitleBarIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                       const QWidget* widget) const {
  if (!isTitleBarIcon(icon)) {
    return QProxyStyle::standardIcon(icon, option, widget);
  }
  auto found = titleBarIcons_.find(icon);
  if (found == titleBarIcons_.end()) {
    // The first caller's option and widget shape the stored icon; later calls get it whatever they
    // pass.
    found = titleBarIcons_.emplace(icon, QProxyStyle::standardIcon(icon, option, widget)).first;
  }
  return found->second;
}

}  // namespace zorvi::server
