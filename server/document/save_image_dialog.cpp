#include "server/document/save_image_dialog.h"

#include "server/document/marvane_doc.h"

namespace zorvi::server {

void CMarvaneDoc::saveImage(QWidget* /*parent*/) {}

Orbelin::tMemBufferPtr CMarvaneDoc::getSnapshotBuffer() const {
  return {};
}

}  // namespace zorvi::server
