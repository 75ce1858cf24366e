#pragma once
// The save dialog of a camera window's image (a file dialog with a JPEG quality row)
// and the save command of the document. User-interface thread only.
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "server/document/image_saving.h"

class QLabel;
class QSlider;

namespace zorvi::server {

/// Control ids of the quality row.
inline constexpr int kQualityLabelId = 100;
inline constexpr int kQualitySliderId = 101;
inline constexpr int kQualityValueId = 102;
/// String ids: the filter (BMP, JPEG, PNG in this order) and the quality label.
inline constexpr int kImageFilterStringId = 221;
inline constexpr int kQualityLabelStringId = 250;

/// The name filters of a resource filter text ("text|patterns|text|patterns||"): one
/// "text (patterns)" entry per pair, patterns separated by blanks (brackets at the end
/// of a text are replaced by the pair's patterns).
QStringList imageNameFilters(const QString& resourceFilter);

/// A save-file dialog with a row for the JPEG quality below the file-type box: the
/// label (string 250, object name "100"), a slider 1..100 ("101") and the value text
/// ("102", "%d %% "). The row is enabled only while the JPEG type is selected.
class CImageFileDialog : public QFileDialog {
 public:
  CImageFileDialog(QWidget* parent, ImageFileType initialType, int quality);

  int quality() const { return quality_; }
  void setQuality(int quality);
  /// The file type selected in the type box.
  ImageFileType typeIndex() const { return type_; }
  void selectType(ImageFileType type);
  /// The chosen file (empty when none).
  QString chosenPath() const;

  /// Runs the dialog: exec(), or the test hook when one is set.
  int run();
  /// Replaces exec() in tests: called with the set-up dialog, returns the dialog's
  /// result (QDialog::Accepted or Rejected). An empty function restores exec().
  static void setRunHook(std::function<int(CImageFileDialog&)> hook);

 private:
  void typeChanged(const QString& nameFilter);
  void showQuality();

  int quality_;
  ImageFileType type_;
  QLabel* label_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* value_ = nullptr;
};

}  // namespace zorvi::server
