#pragma once
// The live histogram: a modeless tool window that shows the distribution of the pixel
// values of the active camera window's latest frame, counted on a worker thread of its
// own. The object lives as long as the main frame; its window is created and destroyed
// with the histogram toggle, and every opening starts a new worker.
//
// Threads. setImage may be called on any thread (the camera library's frame threads
// included); everything else on the user-interface thread (asserted in debug builds).
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "server/camera/gui_handoff.h"
#include "server/camera/image.h"
#include "server/histogram/calc_histogram_thread.h"
#include "server/histogram/histogram_feed.h"
#include "server/histogram/histogram_model.h"
#include "server/histogram/memory_canvas.h"

class QWidget;
class QPainter;
class QComboBox;
class QCheckBox;
class QRadioButton;
class QLineEdit;

namespace zorvi::server {

class CHistogramDlg : public QObject, public IHistogramImageSink {
 public:
  explicit CHistogramDlg(QObject* parent = nullptr);
  ~CHistogramDlg() override;
  CHistogramDlg(const CHistogramDlg&) = delete;
  CHistogramDlg& operator=(const CHistogramDlg&) = delete;

  /// Creates and shows the window (dialog 109) with `parent`, reads the profile, places
  /// it and starts the worker. False when the window exists already.
  bool Create(QWidget* parent);
  /// Stops and joins the worker, stores the position and settings, closes the window.
  void DestroyWindow();
  bool exists() const { return window_ != nullptr; }
  QWidget* window() const;

  /// Offers an image: dropped while the window does not exist, within 200 ms of the
  /// last image of the process, or while the worker is busy. Any thread.
  void setImage(const CImagePtr& image) override;
  /// The same at a given time of the monotonic clock (milliseconds).
  void setImage(const CImagePtr& image, std::int64_t nowMs);

  /// Draws the bands of the last finished count into the canvas (message 3029).
  void redraw();

  // ---- State -------------------------------------------------------------------
  int mode() const { return mode_; }
  bool mono() const { return ui_.mono; }
  bool forcedMono() const { return ui_.forcedMono; }
  bool tall() const { return tall_; }
  bool zeroCheck() const { return zeroCheck_; }
  bool logScale() const { return logScale_; }
  bool fixedScale() const { return fixedScale_; }
  int fixedMax() const { return fixedMax_; }
  const CMemoryCanvas& canvas() const { return canvas_; }
  /// The counts the canvas shows and how many counts the worker finished.
  const HistogramBins& shownBins() const { return shown_; }
  std::uint64_t shownGeneration() const { return shownGeneration_; }
  std::uint64_t finishedGeneration() const { return result_->generation(); }

  /// Paints the window's client area (the canvas, drawn first when there is none).
  void paint(QPainter& painter);

 private:
  void setUp();
  void placeFromProfile();
  void applyHeightRule();
  void postRedraw();
  void applyFormat(int format);
  void onModeActivated(int index);
  void onScaleFieldEdited();

  CGuiHandOff handOff_;  // the worker's and the feed's way to the window
  QPointer<QWidget> window_;
  QPointer<QWidget> retiring_;
  QComboBox* modeCombo_ = nullptr;
  QCheckBox* zeroCheckButton_ = nullptr;
  QRadioButton* linearButton_ = nullptr;
  QRadioButton* logButton_ = nullptr;
  QCheckBox* fixedScaleButton_ = nullptr;
  QLineEdit* fixedMaxField_ = nullptr;

  std::mutex workerMutex_;  // guards worker_ against setImage on other threads
  CCalcHistogramThreadPtr worker_;
  std::atomic<bool> open_{false};
  std::shared_ptr<HistogramResult> result_ = std::make_shared<HistogramResult>();
  HistogramBins shown_;
  std::uint64_t shownGeneration_ = 0;

  int mode_ = ModeRgb;
  FeedUiState ui_;
  bool tall_ = true;
  bool zeroCheck_ = true;
  bool logScale_ = false;
  bool fixedScale_ = false;
  int fixedMax_ = 1000;
  CMemoryCanvas canvas_;
};

}  // namespace zorvi::server
