/*
 * Builds a frameless window from the language module's splash icon and three texts of the About
 * dialog, and hides it at a mouse click, so its owner can show the same object again.
 */
#include "server/app/splash_window.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "server/framework/language_module.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {

CSplashWindow::CSplashWindow(const CLanguageModule& language, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Splash"));
  // Without this, showing the splash would take the keyboard focus from the window the user is
  // working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(language.icon(ids::IDI_SPLASH).pixmap(64, 64));
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);
  const DialogResource* about = language.dialog(ids::IDD_ABOUT);
  for (int control : {1000, 1001, 1002}) {
    // A missing dialog resource leaves three empty labels instead of failing.
    auto* text = new QLabel(about != nullptr ? about->control(control) : QString(), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
  }
  setStyleSheet(
      QStringLiteral("CSplashWindow, QWidget#Splash { background: #1f3550; color: white; }"
                     "QLabel { color: white; }"));
  resize(420, 220);
}

void CSplashWindow::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  hide();
}

}  // namespace zorvi::server
