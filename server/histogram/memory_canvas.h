#pragma once
// An off-screen drawing surface: the histogram draws into it and the window copies it
// in one go when it paints, so nothing flickers. Colours are 0x00BBGGRR values. Lines
// leave out their end point. User-interface thread only.
#include <QFont>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

#include "server/histogram/histogram_model.h"

class QPainter;
class QPoint;

namespace zorvi::server {

class CMemoryCanvas {
 public:
  CMemoryCanvas();

  /// A new surface of width x height pixels at the screen depth (32 bits).
  void create(int width, int height);
  bool valid() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }

  void fill(std::uint32_t colour);
  void setPixel(int x, int y, std::uint32_t colour);
  /// From (x1, y1) towards (x2, y2), without the end point.
  void line(int x1, int y1, int x2, int y2, std::uint32_t colour);
  void setTextColour(std::uint32_t colour) { textColour_ = colour; }
  /// Text with its top-left corner at (x, y).
  void text(int x, int y, const QString& s);
  void text(int x, int y, const QString& s, CanvasOp::Anchor anchor);
  /// Runs the operations in order.
  void draw(const std::vector<CanvasOp>& ops);
  /// Copies the whole surface with its top-left corner at `at`.
  void copyTo(QPainter& painter, const QPoint& at) const;

  static QColor toColor(std::uint32_t colourref);

 private:
  void line(QPainter& painter, int x1, int y1, int x2, int y2, std::uint32_t colour);
  void text(QPainter& painter, int x, int y, const QString& s, CanvasOp::Anchor anchor);

  QImage image_;
  QFont font_;
  std::uint32_t textColour_ = 0xFFFFFF;
};

/// A new canvas of the histogram's size in `background`, with the bands of `bins` drawn
/// by `choice` (labels in black).
void drawHistogram(CMemoryCanvas& canvas, const HistogramBins& bins, const BandChoice& choice,
                   bool logScale, bool zeroCheck, std::uint32_t background);

}  // namespace zorvi::server
