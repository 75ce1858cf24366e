/*
 * Routes each message box to the installed handler, or to the platform's box when there is none or
 * boxes are recorded.
 */
#include "server/framework/server_message_box.h"

#include <atomic>
#include <cstdlib>

namespace zorvi::server {
namespace {
std::atomic<MessageBoxHandler> g_handler{nullptr};
}

void setMessageBoxHandler(MessageBoxHandler handler) {
  g_handler.store(handler);
}

bool messageBoxesRecorded() {
  const char* log = std::getenv("ZORVI_MESSAGEBOX_LOG");
  // A variable set to an empty text counts as not set.
  return log != nullptr && *log != '\0';
}

int showMessageBox(std::string_view text, std::string_view caption, std::uint32_t style) {
  // Loaded once, so the pointer tested is the one called.
  const MessageBoxHandler handler = g_handler.load();
  if (handler != nullptr && !messageBoxesRecorded()) {
    return handler(text, caption, style);
  }
  return platform::messageBox(text, caption, style);
}

}  // namespace zorvi::server
