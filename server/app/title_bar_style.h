#pragma once
// The program's widget style: the platform's style with one change. The title
// bars of the camera windows ask the style for their button icons at every
// repaint, and the style makes a new icon (with a new pixmap cache key) each
// time, so every repaint of a title bar (each time the server comes to the front
// or goes to the tray) left new pixmaps in the cache. Here the title bar icons
// are made once and handed out again.
//
// Thread rule: GUI thread only, like every style.
#include <QIcon>
#include <QProxyStyle>
#include <map>

namespace zorvi::server {

class CTitleBarIconStyle : public QProxyStyle {
 public:
  CTitleBarIconStyle();

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;

  /// True for the icons of a title bar's buttons.
  static bool isTitleBarIcon(StandardPixmap icon);

 private:
  mutable std::map<int, QIcon> titleBarIcons_;
};

}  // namespace zorvi::server
