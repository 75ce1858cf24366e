// The painting part of CImage: kept apart so that the image buffers build without Qt.
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include "server/camera/image.h"

namespace zorvi::server {

void CImage::draw(QPainter& painter, const QPoint& origin, const QSize& displaySize,
                  const QRect& clip) const {
  if (!header_) {
    header_ = getBitmapInfoHeader();
  }
  if (!header_ || data_ == nullptr) {
    return;
  }
  const Orbelin::BITMAPINFOHEADER& h = *header_;
  QImage::Format qformat;
  switch (h.biBitCount) {
    case 8:
      qformat = QImage::Format_Grayscale8;
      break;
    case 24:
      qformat = QImage::Format_BGR888;
      break;
    case 32:
      qformat = QImage::Format_RGB32;
      break;
    default:
      return;  // no picture of that kind
  }
  const DrawGeometry g = computeDrawGeometry(h.biWidth, h.biHeight, origin.x(), origin.y(),
                                             displaySize.width(), clip.width(), clip.height());
  const DrawRects r = visibleDrawRects(g, h.biWidth);
  if (r.empty) {
    return;
  }
  // Rows lie unpadded, bottom line first for a positive height.
  const qsizetype stride = static_cast<qsizetype>(h.biWidth) * (h.biBitCount / 8);
  const QImage picture(static_cast<const uchar*>(data_), h.biWidth, g.lines, stride, qformat);
  const bool bottomUp = h.biHeight > 0;
  const int memoryTop = bottomUp ? g.lines - r.srcTop - r.srcHeight : r.srcTop;
  const QRect source(r.srcLeft, memoryTop, r.srcWidth, r.srcHeight);
  const QRectF target(r.destLeft, r.destTop, r.destWidth, r.destHeight);

  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);  // colour on colour
  if (bottomUp) {
    // Upright: mirror the target area vertically instead of copying the rows.
    painter.translate(0.0, target.top() + target.bottom());
    painter.scale(1.0, -1.0);
  }
  painter.drawImage(target, picture, source);
  painter.restore();
}

}  // namespace zorvi::server
