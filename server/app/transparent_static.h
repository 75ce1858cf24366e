#pragma once
// A label of the tool bars that lets the bar's background show through: a text (with
// an optional path ellipsis that shortens it in the middle) or an icon. User-interface
// thread only.
#include <QIcon>
#include <QLabel>

namespace zorvi::server {

class CTransparentStatic : public QLabel {
 public:
  explicit CTransparentStatic(const QString& text, QWidget* parent = nullptr);
  /// An icon static: the icon at the top-left corner, or centred.
  CTransparentStatic(const QIcon& icon, bool centred, QWidget* parent = nullptr);

  /// Too long a text loses its middle ("/home/…/file.bmp") instead of its end.
  void setPathEllipsis(bool on);
  bool pathEllipsis() const { return pathEllipsis_; }
  /// The text as painted in the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  bool centred_ = false;
  bool pathEllipsis_ = false;
};

}  // namespace zorvi::server
