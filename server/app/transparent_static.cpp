/*
 * Paints a label without a background of its own. Plain text is left to QLabel, while an icon or a
 * middle-shortened text is drawn by paintEvent() itself, the icon taking precedence.
 */
#include "server/app/transparent_static.h"

#include <QPainter>

namespace zorvi::server {

CTransparentStatic::CTransparentStatic(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

CTransparentStatic::CTransparentStatic(const QIcon& icon, bool centred, QWidget* parent)
    : QLabel(parent), icon_(icon), centred_(centred) {
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(16, 16);
}

void CTransparentStatic::setPathEllipsis(bool on) {
  pathEllipsis_ = on;
  update();
}

// Shortened afresh from the full text() at each call, so a wider label shows more again.
QString CTransparentStatic::shownText() const {
  if (!pathEllipsis_) {
    return text();
  }
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void CTransparentStatic::paintEvent(QPaintEvent* event) {
  if (icon_.isNull() && !pathEllipsis_) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect area = contentsRect();
  if (!icon_.isNull()) {
    const QSize size(16, 16);
    // QRect::center() rounds down, hence 7 and not 8: in a 24 by 24 area at (0, 0) the centre is
    // (11, 11) and the icon starts at (4, 4), leaving 4 pixels on each side.
    const QRect target =
        centred_ ? QRect(area.center() - QPoint(7, 7), size) : QRect(area.topLeft(), size);
    icon_.paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    return;
  }
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace zorvi::server
