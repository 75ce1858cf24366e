/*
 * Renders canvas operations into a 32-bit off-screen image with QPainter and copies the result to
 * a window's painter. Drawing calls have no effect until create has made the image. The public
 * line and text calls open a painter for a single operation, while draw opens one for its whole
 * list and passes it to the private overloads. drawHistogram runs the full sequence: new surface,
 * background, label colour, then the bands in turn, so a later band paints over an earlier one.
 */
#include "server/histogram/memory_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace zorvi::server {

CMemoryCanvas::CMemoryCanvas() {
  font_.setFamilies(
      {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  // Sized in pixels, not points, so the labels keep their height whatever the screen's resolution.
  font_.setPixelSize(12);
  font_.setWeight(QFont::Thin);
}

QColor CMemoryCanvas::toColor(std::uint32_t colourref) {
  // Red is the low byte: 0x00FFFF gives red 255, green 255 and blue 0, which is yellow.
  return QColor(static_cast<int>(colourref & 0xFF), static_cast<int>((colourref >> 8) & 0xFF),
                static_cast<int>((colourref >> 16) & 0xFF));
}

void CMemoryCanvas::create(int width, int height) {
  // A QImage with a zero or negative side is null, which would leave valid() false, so each side
  // is at least 1.
  image_ = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  image_.fill(Qt::black);
}

void CMemoryCanvas::fill(std::uint32_t colour) {
  if (valid()) {
    image_.fill(toColor(colour));
  }
}

void CMemoryCanvas::setPixel(int x, int y, std::uint32_t colour) {
  if (valid() && image_.valid(x, y)) {
    image_.setPixelColor(x, y, toColor(colour));
  }
}

void CMemoryCanvas::line(int x1, int y1, int x2, int y2, std::uint32_t colour) {
  if (!valid()) {
    return;
  }
  QPainter painter(&image_);
  line(painter, x1, y1, x2, y2, colour);
}

void CMemoryCanvas::line(QPainter& painter, int x1, int y1, int x2, int y2, std::uint32_t colour) {
  // With the end point left out, nothing remains to draw. The code below would step back from the
  // end and paint two pixels.
  if (x1 == x2 && y1 == y2) {
    return;
  }
  if (x1 == x2 || y1 == y2) {
    // Axis-parallel: exactly the pixels from the start up to the one before the end.
    QRect r;
    if (x1 == x2) {
      // The end is moved one pixel towards the start, then the two are sorted, because a QRect
      // built from two points includes both. From 10 to 5 fills rows 6 to 10; from 5 to 10 fills
      // rows 5 to 9.
      const int from = std::min(y1, y2 < y1 ? y2 + 1 : y2 - 1);
      const int to = std::max(y1, y2 < y1 ? y2 + 1 : y2 - 1);
      r = QRect(QPoint(x1, from), QPoint(x1, to));
    } else {
      const int from = std::min(x1, x2 < x1 ? x2 + 1 : x2 - 1);
      const int to = std::max(x1, x2 < x1 ? x2 + 1 : x2 - 1);
      r = QRect(QPoint(from, y1), QPoint(to, y1));
    }
    painter.fillRect(r, toColor(colour));
    return;
  }
  painter.setPen(QPen(toColor(colour), 1));
  painter.drawLine(x1, y1, x2, y2);
}

void CMemoryCanvas::text(int x, int y, const QString& s) {
  text(x, y, s, CanvasOp::TopLeft);
}

void CMemoryCanvas::text(int x, int y, const QString& s, CanvasOp::Anchor anchor) {
  if (!valid()) {
    return;
  }
  QPainter painter(&image_);
  text(painter, x, y, s, anchor);
}

void CMemoryCanvas::text(QPainter& painter, int x, int y, const QString& s,
                         CanvasOp::Anchor anchor) {
  painter.setFont(font_);
  painter.setPen(toColor(textColour_));
  const QFontMetrics metrics(font_);
  int left = x;
  // drawText expects the baseline, so a y that means the top of the text is lowered by the font's
  // ascent.
  int baseline = y + metrics.ascent();
  switch (anchor) {
    case CanvasOp::TopLeft:
      break;
    case CanvasOp::TopRight:
      left = x - metrics.horizontalAdvance(s);
      break;
    case CanvasOp::BaselineRight:
      left = x - metrics.horizontalAdvance(s);
      baseline = y;
      break;
  }
  painter.drawText(QPoint(left, baseline), s);
}

void CMemoryCanvas::draw(const std::vector<CanvasOp>& ops) {
  if (!valid()) {
    return;
  }
  QPainter painter(&image_);
  for (const CanvasOp& op : ops) {
    switch (op.kind) {
      case CanvasOp::Line:
        line(painter, op.x1, op.y1, op.x2, op.y2, op.colour);
        break;
      case CanvasOp::Pixel:
        if (image_.valid(op.x1, op.y1)) {
          painter.fillRect(QRect(op.x1, op.y1, 1, 1), toColor(op.colour));
        }
        break;
      case CanvasOp::Text:
        // The text colour comes from setTextColour; op.colour plays no part here.
        text(painter, op.x1, op.y1, QString::fromStdString(op.text), op.anchor);
        break;
    }
  }
}

void CMemoryCanvas::copyTo(QPainter& painter, const QPoint& at) const {
  if (valid()) {
    painter.drawImage(at, image_);
  }
}

void drawHistogram(CMemoryCanvas& canvas, const HistogramBins& bins, const BandChoice& choice,
                   bool logScale, bool zeroCheck, std::uint32_t background) {
  canvas.create(kCanvasWidth, kCanvasHeight);
  canvas.fill(background);
  canvas.setTextColour(kColourBlack);
  for (const BandSpec& band : chooseBands(choice, bins)) {
    canvas.draw(bandOps(band, logScale, zeroCheck));
  }
}

}  // namespace zorvi::server
