// The image server "Zorvi TWAIN". Started by a client with the command line
// "onlyClientStartsServer" followed by the host mode word.
#include "platform/process.h"
#include "server/app/marvane_app.h"

int main(int argc, char** argv) {
  // Every client costs descriptors (its connections, blocks and events).
  zorvi::platform::raiseDescriptorLimit();
  zorvi::server::CMarvaneApp app(argc, argv);
  if (!app.InitInstance()) {
    app.ExitInstance();
    return 1;
  }
  return app.Run();
}
