#include "exit_gate.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "opencl_error.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace brimwend::opencl {
namespace {

// Trivially destructible, so they stay usable while the process exits.
std::atomic<int> calls_under_way{0};
std::atomic<bool> exiting{false};
std::atomic<int> loads_under_way{0};
std::atomic<bool> exit_begun{false};

void close_gate() {
  exiting.store(true);
#if !defined(_WIN32)
  // On Windows the other threads are gone before a library's exit handlers
  // run, possibly in the middle of a call; elsewhere they are still running
  // and their calls finish against a live driver.
  while (calls_under_way.load() > 0) std::this_thread::yield();
#endif
}

#if defined(__linux__)
// exit() runs the exiting thread's thread_local destructors before any exit
// handler, and the main thread's thread_local destructors run only there: a
// watch held by the main thread is the first thing to run when main returns.
// The driver's libraries register exit handlers as they load, newer than any
// gate handler registered before, which they would outrun: a load under way
// is waited for here instead, and later ones are refused.
struct ExitWatch {
  ~ExitWatch() {
    exit_begun.store(true);
    while (loads_under_way.load() > 0) std::this_thread::yield();
  }
};

// Armed by the thread that loads the library, if it is the main thread (as
// for a library the program is linked to): another thread's watch would fire
// when that thread ends.
bool watch_the_main_threads_exit() {
  if (getpid() != static_cast<pid_t>(syscall(SYS_gettid))) return false;
  static thread_local ExitWatch watch;
  static_cast<void>(watch);
  return true;
}

[[maybe_unused]] const bool main_thread_watched = watch_the_main_threads_exit();
#endif

// Registered as the library loads, too: a program may hold the driver before
// it loads the library (its own OpenCL, or a plug-in host), and then the
// driver's exit handlers are older than any the first EnableGPU registers.
// An exit that began between a call's start and its first registration ran
// them first, and the call went on into a torn-down driver: main returning
// just as another thread's first EnableGPU began crashed 4 to 8 of 10 runs
// of a library that thread had loaded. Registered now, the gate closes first.
[[maybe_unused]] const bool gate_closes_first = (close_driver_calls_at_exit(), true);

}  // namespace

DriverLoad::DriverLoad() {
  loads_under_way.fetch_add(1);
  if (exit_begun.load()) {
    loads_under_way.fetch_sub(1);
    throw Error(ErrorKind::device_failure,
                "the process is exiting; the OpenCL driver is not loaded now");
  }
}

DriverLoad::~DriverLoad() { loads_under_way.fetch_sub(1); }

DriverCall::DriverCall() {
  calls_under_way.fetch_add(1);
  try {
    refuse_if_exiting();
  } catch (...) {
    calls_under_way.fetch_sub(1);
    throw;
  }
}

DriverCall::~DriverCall() { calls_under_way.fetch_sub(1); }

void refuse_if_exiting() {
  if (exiting.load()) {
    throw Error(ErrorKind::device_failure, "the process is exiting; the accelerator is closed");
  }
}

void close_driver_calls_at_exit() { std::atexit(close_gate); }

}  // namespace brimwend::opencl
