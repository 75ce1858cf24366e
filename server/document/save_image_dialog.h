#pragma once
// The save dialog of a camera window's image (a file dialog with a JPEG quality row)
// and the save command of the document. User-interface thread only.

namespace zorvi::server {}  // namespace zorvi::server
