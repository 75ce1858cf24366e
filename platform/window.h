#pragma once
// Windows and sent messages between processes.
//
// A window is a non-zero 32-bit handle that a process registers. isWindow() is
// true exactly while the window is registered and its owning process lives.
// sendMessage() blocks until the owner has handled the message on the thread that
// dispatches its messages, and returns the handler's result. The owner's side is
// a MessageDispatcher: its file descriptor becomes readable when messages wait,
// and dispatch() handles them on the calling thread (the server hooks the
// descriptor into its Qt event loop, so requests are served between other events
// and inside modal dialogs, and wait while that thread is busy).
//
// Only processes of the same user can send; a malformed message has no effect.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zorvi::platform {

class NamedEvent;

using Hwnd = std::uint32_t;  // 0 is no window

struct Message {
  Hwnd window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  /// The process that sent or posted the message (from the connection's peer
  /// credentials; this process for its own messages; 0 when unknown).
  std::int32_t senderPid = 0;
};

/// Handles one message and returns its result.
using MessageHandler = std::function<std::intptr_t(const Message&)>;

class Window {
 public:
  /// Registers a new window owned by this process. Messages sent to it are given
  /// to `handler` by the process's dispatcher; a window without a handler answers
  /// every message with 0 at once (it exists only so that others can test it).
  static Window create(MessageHandler handler);

  Window() = default;
  Window(Window&& other) noexcept;
  Window& operator=(Window&& other) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();  // unregisters

  Hwnd handle() const { return handle_; }
  bool valid() const { return handle_ != 0; }
  int error() const { return error_; }

  /// Unregisters the window; isWindow() is false afterwards everywhere.
  void destroy();

  /// Keeps the window registered for the rest of the process's life, beyond this
  /// object and beyond the library that created it (the data source's stand-in
  /// for the host window). Returns the handle.
  Hwnd release();

 private:
  Hwnd handle_ = 0;
  int error_ = 0;
};

/// Whether a window exists. Unknown when the test itself could not be made (the
/// process is out of descriptors, for example): never read that as gone.
enum class WindowState { Gone, Exists, Unknown };
WindowState windowState(Hwnd window);
/// True when windowState() is Exists.
bool isWindow(Hwnd window);

struct SendResult {
  bool ok = false;          // false: no such window, owner gone or died while handling
  std::intptr_t value = 0;  // the handler's result when ok
  int error = 0;            // errno when not ok
};

/// Sends and waits for the result.
SendResult sendMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam);

/// Sends and waits for the result at most `timeoutMs`, and no longer than until
/// `cancel` (a manual-reset event, may be null) is set: the bounded form that
/// keeps a sender from hanging on an owner that does not answer. The message
/// is delivered either way; a result that comes later is dropped. Not ok with
/// ETIMEDOUT when the time ran out, ECANCELED when the event was set (also when
/// it was set before the call: then nothing is sent). A window of this process
/// sent to from its dispatching thread is handled at once, as by sendMessage.
SendResult sendMessageTimeout(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam, std::uint32_t timeoutMs,
                              NamedEvent* cancel = nullptr);

/// Queues the message for the owner's dispatcher and returns at once. A queue
/// holds at most kMaxPostedMessages posted messages; a post beyond fails here
/// (ENOBUFS) for this process's windows and is dropped by the owner for others.
inline constexpr std::size_t kMaxPostedMessages = 10000;
bool postMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

/// The receiving side of this process: one per process.
class MessageDispatcher {
 public:
  static MessageDispatcher& instance();

  /// Readable (poll/QSocketNotifier) while messages for this process's windows wait.
  int fd() const;
  /// Handles every waiting message on the calling thread. Returns how many.
  int dispatch();

 private:
  MessageDispatcher() = default;
};

/// Messages the layer posts to a window's owner on behalf of enableWindow()
/// and setForegroundWindow() (same numbers as on Windows).
inline constexpr std::uint32_t kWmActivate = 0x0006;  // wParam 1: bring to the foreground
inline constexpr std::uint32_t kWmEnable = 0x000A;    // wParam 1 enable, 0 disable

/// Enables or disables input to a window (host windows the server keeps from
/// the user while it is in front). The switch is recorded here and posted to
/// the window's owner as kWmEnable; windows of other toolkits (stand-ins, which
/// have no handler) cannot be switched, so for them it is only recorded.
/// Returns the state recorded before in this process (true: enabled; every
/// window starts enabled).
bool enableWindow(Hwnd window, bool enable);
/// Asks the owner to bring the window to the foreground: posts kWmActivate
/// (best effort). False for a window that does not exist.
bool setForegroundWindow(Hwnd window);

}  // namespace zorvi::platform
