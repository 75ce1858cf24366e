#pragma once
// The camera library: include this for everything, and call InitLibrary once.
#include "orbelin/colorformat.h"
#include "orbelin/debayer.h"
#include "orbelin/display.h"
#include "orbelin/error.h"
#include "orbelin/filter.h"
#include "orbelin/frame.h"
#include "orbelin/grabber.h"
#include "orbelin/image_file.h"
#include "orbelin/items.h"
#include "orbelin/media/media.h"
#include "orbelin/membuffer.h"
#include "orbelin/overlay.h"
#include "orbelin/properties.h"
#include "orbelin/sink.h"
#include "orbelin/smart_ptr.h"
#include "orbelin/types.h"

#include <functional>

namespace Orbelin {

/// Starts the library: reads the simulated device description (the file named by
/// ZORVI_CAMERAS, see docs/architecture.md), starts the backends and their hot-plug
/// watch. False on failure (getLastError tells why, e.g. a malformed description). A
/// second call after success does nothing and returns true.
bool InitLibrary();
/// Ends the library (backends and their threads). Grabbers should be gone by then.
void ExitLibrary();
bool isLibraryInitialized();

/// Calls the function on a library thread whenever devices were connected or removed.
/// Returns an id for removeDeviceChangeListener.
int addDeviceChangeListener(std::function<void()> changed);
/// After it returns, the function is not running and is not called again (unless it is
/// called from inside that function).
void removeDeviceChangeListener(int id);

}  // namespace Orbelin
