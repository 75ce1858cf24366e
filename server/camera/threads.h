#pragma once
// Which thread is the user-interface thread, and the checks that keep work on the
// thread it belongs to. The program names its user-interface thread once at start-up
// (the hand-off of gui_handoff.h does so when it is first used); until then every
// check passes, so that Qt-free tests can drive the classes from any one thread.
//
// The checks are debug-build assertions: a violation prints the place and aborts.
// Release builds compile them away.
#include <thread>

namespace zorvi::server {

/// The calling thread becomes the user-interface thread.
void setGuiThread();
/// Forgets the user-interface thread (tests that end their application).
void clearGuiThread();
/// True on the user-interface thread, and always while none is named.
bool isGuiThread();

namespace detail {
[[noreturn]] void threadCheckFailed(const char* where, const char* expected);
bool guiThreadNamed();
}  // namespace detail

}  // namespace zorvi::server

#ifdef NDEBUG
#define ZORVI_ASSERT_GUI_THREAD() ((void)0)
#define ZORVI_ASSERT_NOT_GUI_THREAD() ((void)0)
#else
/// At the top of an operation that only the user-interface thread may run.
#define ZORVI_ASSERT_GUI_THREAD()                                                       \
  ((::zorvi::server::isGuiThread())                                                     \
       ? (void)0                                                                        \
       : ::zorvi::server::detail::threadCheckFailed(static_cast<const char*>(__func__), \
                                                    "the user-interface thread"))
/// At the top of a library callback that must not run on the user-interface thread.
#define ZORVI_ASSERT_NOT_GUI_THREAD()                                                   \
  ((!::zorvi::server::isGuiThread() || !::zorvi::server::detail::guiThreadNamed())      \
       ? (void)0                                                                        \
       : ::zorvi::server::detail::threadCheckFailed(static_cast<const char*>(__func__), \
                                                    "a thread of the camera library"))
#endif
