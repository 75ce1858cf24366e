/*
 * Asks where and in which format to save a camera window's image, then has it written. saveImage()
 * takes a buffer, locks it, runs the dialog with the last used type and quality, and passes the
 * answer on to the file writer. Within the dialog the position in the filter list doubles as the
 * file type number, and typeChanged() keeps the type, the default suffix and the quality row in
 * step with it.
 */
#include "server/document/save_image_dialog.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/message_box.h"
#include "server/document/marvane_doc.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/qt_message_box.h"

namespace zorvi::server {

namespace {

const QString kLastUsed = QStringLiteral("LastUsed");
const QString kSaveImageFormat = QStringLiteral("SaveImageFormat");

// One hook shared by all dialogs. Being a static inside the function, it is built on first use, so
// it can be set at any point of program start.
std::function<int(CImageFileDialog&)>& runHook() {
  static std::function<int(CImageFileDialog&)> hook;
  return hook;
}

/// The filters in type order; the built-in ones when the bundle has no complete text.
QStringList dialogNameFilters() {
  QStringList filters = imageNameFilters(loadString(kImageFilterStringId));
  // The list index is used as the type number, so a shorter list is replaced as a whole rather
  // than filled up.
  if (filters.size() < 3) {
    filters = {QStringLiteral("BMP files (*.bmp)"), QStringLiteral("JPEG files (*.jpg *.jpeg)"),
               QStringLiteral("PNG files (*.png)")};
  }
  return filters;
}

/// Keeps a frame buffer locked (the library does not write it) while it is saved.
class BufferLock {
 public:
  // The destructor unlocks on every way out of the scope. Only a reference is kept, so the buffer
  // has to outlive this object.
  explicit BufferLock(Orbelin::MemBuffer& buffer) : buffer_(buffer) { buffer_.lock(); }
  ~BufferLock() { buffer_.unlock(); }
  // A copy would unlock the same buffer a second time.
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;

 private:
  Orbelin::MemBuffer& buffer_;
};

}  // namespace

QStringList imageNameFilters(const QString& resourceFilter) {
  const QStringList parts = resourceFilter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  // Takes the parts two at a time; a last text without patterns is dropped. "JPEG
  // (*.jpg)|*.jpg;*.jpeg||" becomes the single entry "JPEG (*.jpg *.jpeg)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i].trimmed();
    // A text that names its patterns in brackets gets them again from the pattern
    // part, separated by blanks as the dialog reads them.
    if (text.endsWith(QLatin1Char(')')) && text.contains(QLatin1Char('('))) {
      text = text.left(text.lastIndexOf(QLatin1Char('('))).trimmed();
    }
    filters << text + QStringLiteral(" (") +
                   QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')).trimmed() +
                   QLatin1Char(')');
  }
  return filters;
}

// ---- The dialog -------------------------------------------------------------------

CImageFileDialog::CImageFileDialog(QWidget* parent, ImageFileType initialType, int quality)
    : QFileDialog(parent), quality_(std::clamp(quality, 1, 100)), type_(initialType) {
  // The widget-based dialog, so that the quality row can join its layout.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setOption(QFileDialog::DontConfirmOverwrite, false);
  setNameFilters(dialogNameFilters());
  selectNameFilter(nameFilters().value(static_cast<int>(type_)));
  selectFile(QString::fromStdString(dialogFileName(type_)));

  label_ = new QLabel(loadString(kQualityLabelStringId), this);
  label_->setObjectName(QString::number(kQualityLabelId));
  if (label_->text().isEmpty()) {
    label_->setText(QStringLiteral("JPEG quality:"));
  }
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QString::number(kQualitySliderId));
  slider_->setRange(1, 100);
  // Set before the signal is connected, so the first value text comes from the showQuality() call
  // at the end of the constructor.
  slider_->setValue(quality_);
  value_ = new QLabel(this);
  value_->setObjectName(QString::number(kQualityValueId));
  label_->setBuddy(slider_);

  // One row along the bottom, under the file-type label and box.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    // rowCount() is the first row below the existing ones, so nothing already in the grid is
    // covered.
    const int row = grid->rowCount();
    auto* valueRow = new QHBoxLayout;
    valueRow->addWidget(slider_, 1);
    valueRow->addWidget(value_);
    grid->addWidget(label_, row, 0);
    grid->addLayout(valueRow, row, 1);
  } else {
    auto* box = new QHBoxLayout;
    box->addWidget(label_);
    box->addWidget(slider_, 1);
    box->addWidget(value_);
    if (layout() != nullptr) {
      layout()->addItem(box);
    }
  }

  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    quality_ = v;
    showQuality();
  });
  connect(this, &QFileDialog::filterSelected, this, &CImageFileDialog::typeChanged);
  // filterSelected reports the user's choices, so the handler is called directly to set up the
  // suffix and the row for the initial type. It uses the label, slider and value widgets, which
  // must exist by now.
  typeChanged(selectedNameFilter());
  showQuality();
}

void CImageFileDialog::setQuality(int quality) {
  slider_->setValue(std::clamp(quality, 1, 100));
  // The slider sends no signal when it already stands at the value, so the member and the text are
  // also updated here. A quality of 150 ends up as 100, and 0 as 1.
  quality_ = slider_->value();
  showQuality();
}

void CImageFileDialog::selectType(ImageFileType type) {
  selectNameFilter(nameFilters().value(static_cast<int>(type)));
  typeChanged(selectedNameFilter());
}

QString CImageFileDialog::chosenPath() const {
  const QStringList files = selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

void CImageFileDialog::typeChanged(const QString& nameFilter) {
  const qsizetype index = nameFilters().indexOf(nameFilter);
  // A filter text that is not in the list leaves the type as it was.
  if (index >= 0) {
    type_ = imageFileTypeFromSetting(static_cast<int>(index));
  }
  // A name without an extension gets the type's, so that the overwrite question is
  // asked for the file that will be written.
  setDefaultSuffix(QString::fromLatin1(defaultExtension(type_)).mid(1));
  // Disabling the row does not touch quality_, so a change to PNG and back to JPEG finds the same
  // quality.
  const bool jpeg = type_ == ImageFileType::Jpeg;
  label_->setEnabled(jpeg);
  slider_->setEnabled(jpeg);
  value_->setEnabled(jpeg);
}

void CImageFileDialog::showQuality() {
  value_->setText(formatPrintf(QStringLiteral("%d %% "), {quality_}));
}

int CImageFileDialog::run() {
  if (const auto& hook = runHook()) {
    return hook(*this);
  }
  return exec();
}

void CImageFileDialog::setRunHook(std::function<int(CImageFileDialog&)> hook) {
  runHook() = std::move(hook);
}

// ---- The document's save command ----------------------------------------------------

Orbelin::tMemBufferPtr CMarvaneDoc::getSnapshotBuffer() const {
  // The document's current image comes first; the sink's last acquired buffer is used only when
  // there is no such image. Without either the result is an empty pointer, on which saveImage()
  // returns before any dialog appears.
  if (const CImagePtr image = getCurrentImage()) {
    return image->getMemBuffer();
  }
  if (sink_) {
    return sink_->getLastAcqMemBuffer();
  }
  return {};
}

void CMarvaneDoc::saveImage(QWidget* parent) {
  const Orbelin::tMemBufferPtr buffer = getSnapshotBuffer();
  if (!buffer) {
    return;
  }
  // The buffer is chosen and locked before the dialog opens, so the user saves the picture present
  // at the command, however long the dialog stays open. Since locked is declared after buffer, it
  // is destroyed first, and the unlock happens while the pointer is still held.
  const BufferLock locked(*buffer);

  const ImageFileType last =
      imageFileTypeFromSetting(getProfileInt(kLastUsed, kSaveImageFormat, 0));
  CImageFileDialog dialog(parent, last, jpegQuality_);
  // Cancelling leaves both the stored quality and the remembered type unchanged.
  if (dialog.run() != QDialog::Accepted) {
    return;
  }
  const QString chosen = dialog.chosenPath();
  if (chosen.isEmpty()) {
    return;
  }
  const ImageSaveTarget target = chooseImageSaveTarget(
      std::filesystem::path(QFile::encodeName(chosen).toStdString()), dialog.typeIndex());
  // From here on target.type counts, not the dialog's type. The slider value is taken over only
  // for a JPEG; after saving as PNG the document keeps its earlier quality.
  if (target.type == ImageFileType::Jpeg) {
    jpegQuality_ = dialog.quality();
  }
  const ImageSaveResult result = saveImageFile(target, *buffer, jpegQuality_);
  // Stored before the result is examined, so the next dialog starts with this type even after a
  // failed save.
  writeProfileInt(kLastUsed, kSaveImageFormat, static_cast<int>(target.type));
  if (!result) {
    showMessage(formatString(result.messageId, {QFile::decodeName(target.path.c_str())}),
                platform::MbOk | platform::MbIconError);
  }
}

}  // namespace zorvi::server
