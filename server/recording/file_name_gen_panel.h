#pragma once
// The file name part of the recorder's and the sequencer's settings pages: folder,
// prefix, index and time stamp of a FileNameGen. Controls are named by their ids
// ("1018" folder, "1020" choose, "1019" prefix, "1058" use index, "1015" index,
// "1059" use time stamp, "1056"/"1057" time stamp modes).
// Thread rule: GUI thread only.
#include <QWidget>
#include <functional>
#include <optional>

#include "server/recording/file_name_gen.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zorvi::server {

class FileNameGenPanel : public QWidget {
  Q_OBJECT
 public:
  explicit FileNameGenPanel(QWidget* page = nullptr);

  /// Fills the controls from a generator.
  void setFromGenerator(const FileNameGen& gen);
  /// Writes the controls into a generator (key left alone). A '/' in the prefix
  /// becomes '_'; a negative or unreadable index becomes 0.
  void writeToGenerator(FileNameGen& gen) const;
  /// Enables or disables the whole panel (the recorder page does so with automatic
  /// naming).
  void enablePanel(bool on);
  const std::wstring& directory() const { return directory_; }

  /// Replaces the folder chooser (tests): gets the start folder, returns the chosen
  /// one or nothing for Cancel.
  using FolderChooser = std::function<std::optional<QString>(const QString& start)>;
  void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

 signals:
  /// The user changed something (the page is marked as modified).
  void modified();

 private:
  void chooseFolder();
  void indexClicked();
  void timeStampClicked();

  QLineEdit* folder_;
  QPushButton* choose_;
  QLineEdit* prefix_;
  QCheckBox* useIndex_;
  QLineEdit* index_;
  QCheckBox* useTimeStamp_;
  QRadioButton* timeOnly_;
  QRadioButton* dateAndTime_;
  std::wstring directory_;
  bool enabled_ = true;
  FolderChooser chooser_;
};

}  // namespace zorvi::server
