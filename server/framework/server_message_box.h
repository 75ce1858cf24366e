#pragma once
// Every message box of the image server goes through showMessageBox(). By default
// it is the platform's message box (which records the box and answers its
// default when ZORVI_MESSAGEBOX_LOG is set); the program installs its own
// dialog handler at start-up for the interactive case. Free of Qt, so that the
// server object can use it without a display.
#include <cstdint>
#include <string_view>

#include "platform/message_box.h"

namespace zorvi::server {

using MessageBoxHandler = int (*)(std::string_view text, std::string_view caption,
                                  std::uint32_t style);

/// Installs the handler used when no message box log is set; nullptr restores
/// the platform's message box.
void setMessageBoxHandler(MessageBoxHandler handler);

/// Shows (or records) a message box and returns the answer (IdOk, IdCancel, ...).
int showMessageBox(std::string_view text, std::string_view caption, std::uint32_t style);

/// True when message boxes are recorded to $ZORVI_MESSAGEBOX_LOG instead of shown.
bool messageBoxesRecorded();

}  // namespace zorvi::server
