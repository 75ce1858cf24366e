/*
 * Shows message boxes as modal Qt dialogs and offers QString overloads for callers. The overloads
 * do not open a dialog themselves: they pass through showMessageBox(), which calls dialogBox()
 * only after installQtMessageBoxes() has run and while boxes are not being recorded.
 */
#include "server/framework/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "server/framework/server_message_box.h"

namespace zorvi::server {
namespace {

int dialogBox(std::string_view text, std::string_view caption, std::uint32_t style) {
  QMessageBox box;
  // The length is passed along because a string_view need not end in a null character.
  box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // The style packs several choices: bits 4 to 7 select the icon and bits 0 to 3 the buttons, so
  // 0x34 splits into 0x30 and 0x04.
  switch (style & 0xF0) {
    case platform::MbIconError:
      box.setIcon(QMessageBox::Critical);
      break;
    case platform::MbIconQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case platform::MbIconWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case platform::MbIconInformation:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  if (style & platform::MbTopmost) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  switch (style & 0x0F) {
    case platform::MbOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      // Whatever result is not Ok counts as Cancel, including closing the box with Esc.
      return box.exec() == QMessageBox::Ok ? platform::IdOk : platform::IdCancel;
    case platform::MbYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      return box.exec() == QMessageBox::Yes ? platform::IdYes : platform::IdNo;
    // Other button sets are shown with a single Ok button and answer IdOk.
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.exec();
      return platform::IdOk;
  }
}

}  // namespace

void installQtMessageBoxes() {
  setMessageBoxHandler(&dialogBox);
}

int showMessage(const QString& text, std::uint32_t style) {
  QString caption = QGuiApplication::applicationDisplayName();
  if (caption.isEmpty()) {
    caption = QStringLiteral("Zorvi TWAIN");
  }
  return showMessage(text, caption, style);
}

int showMessage(const QString& text, const QString& caption, std::uint32_t style) {
  // toStdString() yields UTF-8, the encoding dialogBox() decodes.
  return showMessageBox(text.toStdString(), caption.toStdString(), style);
}

}  // namespace zorvi::server
