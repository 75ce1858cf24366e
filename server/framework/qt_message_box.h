#pragma once
// Message boxes of the program's windows: the caption is the application's
// display name; the box is a dialog unless boxes are being recorded.
#include <QString>
#include <cstdint>

#include "platform/message_box.h"

namespace zorvi::server {

/// Installs the dialog handler behind showMessageBox() (call once a QApplication exists).
void installQtMessageBoxes();
/// A message box with the application's display name as caption.
int showMessage(const QString& text, std::uint32_t style);
int showMessage(const QString& text, const QString& caption, std::uint32_t style);

}  // namespace zorvi::server
