#include "exit_gate.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

// Trivially destructible, so they stay usable while the process exits.
std::atomic<int> calls_under_way{0};
std::atomic<bool> exiting{false};

void close_gate() {
  exiting.store(true);
#if !defined(_WIN32)
  // On Windows the other threads are gone before a library's exit handlers
  // run, possibly in the middle of a call; elsewhere they are still running
  // and their calls finish against a live driver.
  while (calls_under_way.load() > 0) std::this_thread::yield();
#endif
}

}  // namespace

DriverCall::DriverCall() {
  calls_under_way.fetch_add(1);
  if (exiting.load()) {
    calls_under_way.fetch_sub(1);
    throw Error(ErrorKind::device_failure, "the process is exiting; the accelerator is closed");
  }
}

DriverCall::~DriverCall() { calls_under_way.fetch_sub(1); }

void close_driver_calls_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(close_gate); });
}

}  // namespace brimwend::opencl
