// The image server "Zorvi TWAIN". Started by a client with the command line
// "onlyClientStartsServer" followed by the host mode word.
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "server/app/marvane_app.h"

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the toolkit would end the program with a message of its
  // own that a client never shows: say what is missing and how to do without.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "zorvi-twain: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "To run the image server without a display, set QT_QPA_PLATFORM=offscreen.\n");
    return 1;
  }
  // Every client costs descriptors (its connections, blocks and events).
  zorvi::platform::raiseDescriptorLimit();
  zorvi::server::CMarvaneApp app(argc, argv);
  if (!app.InitInstance()) {
    app.ExitInstance();
    return 1;
  }
  return app.Run();
}
