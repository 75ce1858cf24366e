#pragma once
// The splash window: the program's picture, name and version, shown while the
// program starts and again by the About command.
#include <QWidget>

namespace zorvi::server {

class CLanguageModule;

class CSplashWindow : public QWidget {
 public:
  explicit CSplashWindow(const CLanguageModule& language, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(class QMouseEvent* event) override;
};

}  // namespace zorvi::server
