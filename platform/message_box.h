#pragma once
// Message boxes for code without a user interface of its own (the data source
// inside someone else's program). In order of preference:
//   $ZORVI_MESSAGEBOX_LOG set  the box is appended to that file (one record per
//                              box: caption, style, text) and answers its default;
//   a display is present       the helper program zorvi-msgbox shows it;
//   otherwise                  the text goes to stderr.
// A host without a display is never blocked.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform {

enum MessageBoxStyle : std::uint32_t {
  MbOk = 0x0,
  MbOkCancel = 0x1,
  MbAbortRetryIgnore = 0x2,
  MbYesNoCancel = 0x3,
  MbYesNo = 0x4,
  MbRetryCancel = 0x5,
  MbDefButton2 = 0x100,
  MbDefButton3 = 0x200,
  MbIconError = 0x10,
  MbIconQuestion = 0x20,
  MbIconWarning = 0x30,
  MbIconInformation = 0x40,
  MbTopmost = 0x40000,
};

enum MessageBoxAnswer : int {
  IdOk = 1,
  IdCancel = 2,
  IdAbort = 3,
  IdRetry = 4,
  IdIgnore = 5,
  IdYes = 6,
  IdNo = 7
};

/// Shows the box and returns the answer (one of MessageBoxAnswer).
int messageBox(std::string_view text, std::string_view caption, std::uint32_t style);

/// The buttons of a style, left to right, and the answer of its default
/// button (the first one unless MbDefButton2/3 says otherwise).
std::vector<int> messageBoxButtons(std::uint32_t style);
int messageBoxDefaultAnswer(std::uint32_t style);

/// One record of $ZORVI_MESSAGEBOX_LOG, a line of tab-separated fields
///   caption=<caption>\tstyle=0x<8 hex digits>\ttext=<text>\tanswer=<n>
/// where backslash, tab, CR and LF in the texts are written \\, \t, \r,
/// \n (other control characters as \xHH). escapeLogText does that.
std::string escapeLogText(std::string_view text);

}  // namespace zorvi::platform
