#pragma once
// Numeric identifiers of the image server's resources, commands, messages and
// timers, shared by the program and its language module.
#include <cstdint>

namespace zorvi::server::ids {

// ---- Resources --------------------------------------------------------------
inline constexpr int IDR_MAINFRAME = 214;     // main frame: menu and title
inline constexpr int IDR_CAMERATYPE = 201;    // document template: menu, strings
inline constexpr int IDI_TRAY = 201;          // tray icon
inline constexpr int IDI_SPLASH = 202;        // splash picture
inline constexpr int IDR_VIEW_MENU = 202;     // view context menu
inline constexpr int IDR_TOOLBAR_MENU = 204;  // tool bar context menu
inline constexpr int IDR_TRAY_MENU = 216;     // tray menu (TWAIN and other)
inline constexpr int IDR_TRAY_MENU_TARVEL = 217;
inline constexpr int IDD_SELECT_DEVICE = 108;
inline constexpr int IDD_ABOUT = 100;
inline constexpr int IDD_HISTOGRAM = 109;
inline constexpr int IDD_TRIGGER = 111;  // switch automatic modes off for the trigger
inline constexpr int IDD_AVI_STATUS = 117;
inline constexpr int IDD_SELECT_ROI = 121;
inline constexpr int IDC_TRIGGER_TEXT = 1044;
inline constexpr int IDC_TRIGGER_AUTO_OFF = 1045;
inline constexpr int IDC_TRIGGER_AUTO_ON = 1047;

// Tool bars, in the order the frame builds them.
inline constexpr int IDR_TB_MAIN = 212;
inline constexpr int IDR_TB_TRANSPORT = 206;
inline constexpr int IDR_TB_DEVICE = 215;
inline constexpr int IDR_TB_CAPTURE = 205;
inline constexpr int IDR_TB_SEQUENCE = 203;
inline constexpr int IDR_TB_IMAGEPROPS = 209;
inline constexpr int IDR_TB_GAIN = 208;
inline constexpr int IDR_TB_WHITEBALANCE = 210;
inline constexpr int IDR_TB_COLOR = 211;
inline constexpr int IDR_TB_FOCUS = 213;

// ---- Strings ----------------------------------------------------------------
inline constexpr int IDS_DEVICE_LOST = 204;
inline constexpr int IDS_RECORDING = 207;
inline constexpr int IDS_LIVE = 216;
inline constexpr int IDS_PAUSED = 217;
inline constexpr int IDS_DENOISE = 218;
inline constexpr int IDS_NO_DEVICE_FOUND = 251;
inline constexpr int IDS_IDLE_MESSAGE = 57345;  // status bar "Ready"
inline constexpr int IDS_TRIGGER_FAILED = 61216;
inline constexpr int IDS_NO_IMAGES = 61217;
inline constexpr int IDS_VIDEO_CHECK_FAILED = 61218;
inline constexpr int IDS_VIDEO_NOT_READABLE = 61221;
inline constexpr int IDS_TRANSPORT_FAILED = 61226;
inline constexpr int IDS_OPEN_FAILED = 61229;
inline constexpr int IDS_SELECT_DEVICE_FIRST = 61234;
inline constexpr int IDS_LIVE_FAILED = 61235;
inline constexpr int IDS_FILTER_MISSING = 61239;

// ---- Commands ---------------------------------------------------------------
inline constexpr int ID_LIVE = 32768;
inline constexpr int ID_PROPERTIES = 32774;
inline constexpr int ID_ZOOM_IN = 32778;
inline constexpr int ID_ZOOM_OUT = 32779;
inline constexpr int ID_SNAP = 32781;
inline constexpr int ID_SAVE_IMAGE = 32782;
inline constexpr int ID_HISTOGRAM = 32817;        // show or hide the histogram
inline constexpr int ID_SEQUENCE_STATUS = 32826;  // show or hide the sequence status
inline constexpr int ID_CANCEL = 32827;
inline constexpr int ID_ACQUIRE = 32828;
inline constexpr int ID_QUIT_SERVER = 32832;
inline constexpr int ID_DEVICE_SETTINGS = 32905;
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_WINDOW_CASCADE = 57650;
inline constexpr int ID_WINDOW_TILE = 57651;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_VIEW_STATUS_BAR = 59393;

// ---- Controls ---------------------------------------------------------------
inline constexpr int IDC_DEVICE_LIST = 1022;
inline constexpr int IDC_REFRESH = 1023;
inline constexpr int IDC_HELP = 1044;
inline constexpr int IDOK_BUTTON = 1;
inline constexpr int IDCANCEL_BUTTON = 2;

// ---- Window messages of the main frame --------------------------------------
// (The two request messages, the start handshake and the poll timer are the link's:
// server_link/protocol.h.)
inline constexpr std::uint32_t WM_USER_ = 0x0400;
inline constexpr std::uint32_t WM_CLOSE_ = 0x0010;
inline constexpr std::uint32_t WM_RBUTTONUP_ = 0x0205;
inline constexpr std::uint32_t WM_COMMAND_ = 0x0111;             // wParam = command identifier
inline constexpr std::uint32_t WM_TRAY_NOTIFY = WM_USER_ + 103;  // 1127
inline constexpr std::uint32_t WM_UPDATE_TRANSPORT = 1125;
// the active view's image to the histogram
inline constexpr std::uint32_t WM_HISTOGRAM_FEED = 1076;
inline constexpr std::uint32_t WM_STARTUP_TIMER = WM_USER_ + 201;  // 1225
inline constexpr std::uint32_t WM_STARTUP_DONE = WM_USER_ + 202;   // 1226

// ---- Timers -----------------------------------------------------------------
inline constexpr std::uint32_t TIMER_TICK = 1005;     // 1000 ms: documents' tick, event 7
inline constexpr std::uint32_t TIMER_STARTUP = 1007;  // 200 ms once after start
inline constexpr std::uint32_t TIMER_SPLASH = 1008;   // closes the splash

// view
inline constexpr int IDS_ROI_CAPTION = 253;
inline constexpr int IDS_DEBAYER_PATTERN_0 = 225;  // 225..228: start patterns 0..3
inline constexpr int IDS_DEBAYER_MODE_0 = 229;     // 229..231: modes 0..2
inline constexpr int IDS_TRIGGER_OFF_FOR_ROI = 61219;
inline constexpr int IDC_CURSOR_APPLY_ROI = 301;
inline constexpr int ID_PROPERTIES_DEFAULT = 32780;
inline constexpr int ID_RECORDER_STATUS = 32785;
inline constexpr int ID_TRIGGER = 32790;
inline constexpr int ID_CHECK_LAST_VIDEO = 32797;
inline constexpr int ID_TRANSPORT_REWIND = 32803;
inline constexpr int ID_TRANSPORT_PLAY = 32804;
inline constexpr int ID_TRANSPORT_FAST_FORWARD = 32805;
inline constexpr int ID_TRANSPORT_STOP = 32806;
inline constexpr int ID_TRANSPORT_FREEZE = 32807;
inline constexpr int ID_TRANSPORT_STEP_FORWARD = 32830;
inline constexpr int ID_TRANSPORT_STEP_BACK = 32831;
inline constexpr int ID_SHOW_ALL_FORMATS = 32818;
inline constexpr int ID_FLIP_H = 32824;
inline constexpr int ID_FLIP_V = 32825;
inline constexpr int ID_ROTATE_LEFT = 32833;
inline constexpr int ID_ROTATE_RIGHT = 32834;
inline constexpr int ID_ROTATION_MENU = 32837;
inline constexpr int ID_ROTATION_0 = 32839;  // 32839..32842: 0, 90, 180, 270 degrees
inline constexpr int ID_ROTATION_270 = 32842;
inline constexpr int ID_DENOISE_OFF = 32844;  // 32844..32849: off, 2, 4, 8, 16, 32
inline constexpr int ID_DENOISE_32 = 32849;
inline constexpr int ID_ROI_MODE = 32850;
inline constexpr int ID_ROI_CLEAR = 32851;
inline constexpr int ID_ROI_BACK = 32852;
inline constexpr int ID_PAN_MODE = 32858;
inline constexpr int ID_ROI_CENTER = 32859;
inline constexpr int ID_DEBAYER_PATTERN_0 = 32863;  // 32863..32866: start patterns 0..3
inline constexpr int ID_DEBAYER_PATTERN_3 = 32866;
inline constexpr int ID_DEBAYER_MODE_2 = 32868;
inline constexpr int ID_DEBAYER_MODE_1 = 32869;
inline constexpr int ID_DEBAYER_PATTERN_MENU = 32875;
inline constexpr int ID_DEBAYER_MODE_0 = 32877;
inline constexpr int ID_DEBAYER_SWITCH = 32879;
inline constexpr int ID_ROI_APPLY = 32881;
inline constexpr int ID_ROI_FORWARD = 32883;
inline constexpr int ID_DEBAYER_MODE_MENU = 32903;
inline constexpr int ID_BINNING_MENU = 32933;
inline constexpr int ID_BINNING_1 = 32939;
inline constexpr int ID_BINNING_2 = 32940;
inline constexpr int ID_BINNING_4 = 32941;
inline constexpr int ID_VIEW_FIT_WINDOW = 32950;   // zoom follows the window size
inline constexpr int ID_VIEW_FULL_SCREEN = 32951;  // full-screen live view (Esc leaves)
inline constexpr std::uint32_t WM_FREEZE_DISPLAY = 1425;
inline constexpr std::uint32_t TIMER_TRANSPORT_POLL = 1004;  // 200 ms
inline constexpr std::uint32_t TIMER_NO_IMAGE = 1006;        // 8000 ms once after live start
inline constexpr std::uint32_t TIMER_RECORDER = 1036;

}  // namespace zorvi::server::ids
