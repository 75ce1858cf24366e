#pragma once
// Message boxes for code without a user interface of its own (the data source
// inside someone else's program). In order of preference:
//   $ZORVI_MESSAGEBOX_LOG set  the box is appended to that file (one record per
//                              box: caption, style, text) and answers its default;
//   a display is present       the helper program zorvi-msgbox shows it;
//   otherwise                  the text goes to stderr.
// A host without a display is never blocked.
#include <cstdint>
#include <string_view>

namespace zorvi::platform {

enum MessageBoxStyle : std::uint32_t {
  MbOk = 0x0,
  MbOkCancel = 0x1,
  MbYesNo = 0x4,
  MbIconError = 0x10,
  MbIconQuestion = 0x20,
  MbIconWarning = 0x30,
  MbIconInformation = 0x40,
  MbTopmost = 0x40000,
};

enum MessageBoxAnswer : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

int messageBox(std::string_view text, std::string_view caption, std::uint32_t style);

}  // namespace zorvi::platform
