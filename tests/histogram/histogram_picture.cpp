// Makes the documentation picture docs/histogram.png: a camera window of a simulated
// camera beside the histogram window fed with the same frame. Not a test; run by hand:
//   QT_QPA_PLATFORM=offscreen ZORVI_REAL_CAMERAS=0 build/default/bin/zorvi_histogram_picture
//   out.png
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <thread>

#include "orbelin/grabber.h"
#include "orbelin/orbelin.h"
#include "orbelin/sink.h"
#include "server/camera/image.h"
#include "server/histogram/histogram_dlg.h"

// Takes one frame from a simulated camera, gives it to a real histogram window, and paints that
// window beside the frame into one picture file. The camera library must start before the grabber
// is used, and live mode ends before the frame is turned into an image. The histogram shows its
// result with a delay, so the code runs the Qt event loop until a result appears. The exit code is
// 2 for a missing argument, 1 for a failed step and 0 once the picture is saved.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s picture.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  // Erases the stored settings of this organisation and application name for the current user, so
  // values from an earlier run can't change the picture.
  QSettings(QStringLiteral("Kelvaro"), QStringLiteral("Zorvi Image Server 2")).clear();
  if (!Orbelin::InitLibrary()) {
    std::fprintf(stderr, "camera library: no start\n");
    return 1;
  }
  Orbelin::Grabber grabber;
  if (!grabber.openDevByDisplayName(L"SimCam 640 (10000001)")) {
    std::fprintf(stderr, "no simulated camera\n");
    return 1;
  }
  grabber.setVideoFormat(L"UYVY (640x480)");
  auto sink = Orbelin::FrameHandlerSink::create(Orbelin::eRGB32, 4);
  grabber.setSinkType(sink);
  grabber.startLive(false);
  Orbelin::tMemBufferPtr buffer;
  // Waits for frame number 3 or later, at most 500 * 10 ms = 5 s. If time runs out, an earlier
  // frame is still used.
  for (int i = 0; i < 500 && (!buffer || buffer->getFrameNumber() < 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    buffer = sink->getLastAcqMemBuffer();
  }
  grabber.stopLive();
  if (!buffer) {
    std::fprintf(stderr, "no frame\n");
    return 1;
  }
  zorvi::server::CImagePtr image = zorvi::server::makeBufferImage(buffer);

  zorvi::server::CHistogramDlg histogram;
  histogram.Create(nullptr);
  histogram.setImage(image, 0);
  QElapsedTimer clock;
  clock.start();
  // Events must be processed here, since app.exec() is never called. After 10 s the window is
  // grabbed as it is.
  while (histogram.shownGeneration() == 0 && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const QImage histogramPicture = histogram.window()->grab().toImage();

  // The camera window: its title and the frame as the view shows it.
  QImage frame(image->width(), std::abs(image->height()), QImage::Format_RGB32);
  {
    // The inner block ends this painter before the frame is drawn into the picture.
    QPainter p(&frame);
    image->draw(p, QPoint(0, 0), QSize(image->width(), 0), frame.rect());
  }
  const int title = 24;
  const int gap = 16;
  QImage picture(frame.width() + gap + histogramPicture.width() + 2 * gap,
                 std::max(frame.height() + title, histogramPicture.height() + title) + 2 * gap,
                 QImage::Format_RGB32);
  picture.fill(QColor(96, 96, 96));
  QPainter p(&picture);
  auto window = [&](int x, const QString& caption, const QImage& content) {
    // One pixel larger on each side than title and content, which leaves a black border around
    // them.
    p.fillRect(QRect(x - 1, gap - 1, content.width() + 2, content.height() + title + 2), Qt::black);
    p.fillRect(QRect(x, gap, content.width(), title), QColor(52, 101, 164));
    p.setPen(Qt::white);
    p.drawText(QRect(x + 8, gap, content.width() - 8, title), Qt::AlignVCenter, caption);
    p.drawImage(QPoint(x, gap + title), content);
  };
  window(gap, QStringLiteral("Zorvi SimCam 640 (10000001) [100%] [Live]"), frame);
  window(gap + frame.width() + gap, QStringLiteral("Histogram"), histogramPicture);
  // The painter must let go of the picture before it is saved.
  p.end();
  histogram.DestroyWindow();
  Orbelin::ExitLibrary();
  return picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
