/*
 * Counts the CPUs open to the process and starts detached workers that don't inherit the starter's
 * restrictions. Each start first passes through a one-time pin of the library; the new thread then
 * sets its own float mode and affinity before it enters the body.
 */
#include "cpu/worker_threads.h"

#include <mutex>

#include "core/float_mode.h"
#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace brimwend {
namespace {

#if defined(__linux__)

// getpid() names the main thread, so a caller pinned to one core still gets the main thread's
// mask.
bool process_cpus(cpu_set_t &cpus) {
  CPU_ZERO(&cpus);
  return sched_getaffinity(getpid(), sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0;
}

// Opening the library again with RTLD_NODELETE keeps it mapped after the
// program's last dlclose. In a program linked to the library's objects
// (its tests) the handle is the program's own, which stays anyway.
void pin_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&pin_library), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

#elif defined(_WIN32)

void pin_library() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pin_library), &module);
}

#else

void pin_library() {}

#endif

// Copied into the new thread, so only what `argument` points to must outlive the start call.
struct Start {
  void (*body)(void *);
  void *argument;
};

void run_worker(Start start) {
  enter_library_float_mode();
#if defined(__linux__)
  cpu_set_t cpus;
  // A Linux thread inherits its creator's mask; if this fails, the worker keeps that one.
  if (process_cpus(cpus)) pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    SetThreadAffinityMask(GetCurrentThread(), process);
  }
#endif
  start.body(start.argument);
}

}  // namespace

std::size_t usable_cpus() {
#if defined(__linux__)
  cpu_set_t cpus;
  if (process_cpus(cpus)) return static_cast<std::size_t>(CPU_COUNT(&cpus));
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

void start_worker_thread(void (*body)(void *), void *argument, const char *name) {
  static std::once_flag pinned;
  std::call_once(pinned, pin_library);
  std::thread thread(run_worker, Start{body, argument});
#if defined(__linux__)
  pthread_setname_np(thread.native_handle(), name);
#else
  (void)name;
#endif
  // Comes after the naming, because a detached std::thread no longer holds the native handle.
  thread.detach();
}

}  // namespace brimwend
