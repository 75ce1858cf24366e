/*
 * Keeps one process-wide thread id that the thread assertions compare with the calling thread. A
 * default-constructed id means none is named; isGuiThread then answers true for every caller, and
 * guiThreadNamed tells that case apart.
 */
#include "server/camera/threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zorvi::server {
namespace {

// The id is written once at start-up and read everywhere afterwards.
std::atomic<std::thread::id> g_guiThread{std::thread::id()};

}  // namespace

void setGuiThread() {
  g_guiThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void clearGuiThread() {
  g_guiThread.store(std::thread::id(), std::memory_order_release);
}

bool isGuiThread() {
  const std::thread::id gui = g_guiThread.load(std::memory_order_acquire);
  return gui == std::thread::id() || gui == std::this_thread::get_id();
}

namespace detail {

bool guiThreadNamed() {
  return g_guiThread.load(std::memory_order_acquire) != std::thread::id();
}

void threadCheckFailed(const char* where, const char* expected) {
  std::fprintf(stderr, "zorvi: %s must run on %s\n", where, expected);
  // abort need not flush streams, so the message goes out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail
}  // namespace zorvi::server
