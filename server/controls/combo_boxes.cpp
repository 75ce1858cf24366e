/*
 * Carries out on the Qt combo box the window calls that BufferComboModel makes during commitItems.
 */
#include "server/controls/combo_boxes.h"

namespace zorvi::server {

void CBufferComboBox::resetContent() {
  clear();
}

void CBufferComboBox::addString(const std::wstring& text) {
  addItem(QString::fromStdWString(text));
}

// An index outside the list, such as 3 with three items, clears the selection.
void CBufferComboBox::setCurSel(int index) {
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void CBufferComboBox::selectString(const std::wstring& prefix) {
  const int index = findText(QString::fromStdWString(prefix), Qt::MatchStartsWith);
  if (index >= 0) {
    setCurrentIndex(index);
  }
}

}  // namespace zorvi::server
