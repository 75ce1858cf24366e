// A settings text as the server applies it to a camera window: parsed as XML,
// its first element handed to the document's restoreDeviceState (the built-in
// simulated cameras stand behind it). Nothing may crash or read out of bounds.
#include <stdlib.h>
#include <tinyxml2.h>

#include <QApplication>
#include <cstddef>
#include <cstdint>

#include "orbelin/orbelin.h"
#include "server/document/marvane_doc.h"

namespace {

// Both live to the end of the run and are never destroyed: the application
// keeps a reference to its argument count, and the exit order of the camera
// library and Qt is not this harness's business.
int gArgc = 1;
char gProgram[] = "zorvi_fuzz_settings";
char* gArgv[] = {gProgram, nullptr};
zorvi::server::CMarvaneDoc* gDoc = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("ZORVI_CAMERAS", "builtin", 1);
  ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(gArgc, gArgv);  // the document shows a wait cursor
  Orbelin::InitLibrary();
  gDoc = new zorvi::server::CMarvaneDoc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tinyxml2::XMLDocument xml;
  if (xml.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS ||
      xml.FirstChildElement() == nullptr) {
    return 0;
  }
  gDoc->restoreDeviceState(xml.FirstChildElement(), /*silent=*/true);
  return 0;
}
