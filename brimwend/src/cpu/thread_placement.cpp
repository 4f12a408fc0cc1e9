#include "cpu/thread_placement.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace brimwend {

// A load first: the bar is rare, and an exchange on every offer would lock
// the line each time.
bool ThreadPlacement::clear_bar() {
  return barred_.load(std::memory_order_relaxed) &&
         barred_.exchange(false, std::memory_order_acq_rel);
}

#if defined(__linux__)

void ThreadPlacement::adopt(std::thread &thread, const char *name) {
  thread_ = thread.native_handle();
  pthread_setname_np(thread_, name);
  // Failing, no CPU is known allowed, and the thread is never barred.
  if (pthread_getaffinity_np(thread_, sizeof allowed_, &allowed_) != 0) CPU_ZERO(&allowed_);
}

// Where the thread now runs is where the bar moved it: noted, so that the
// next untaken split does not bar it again from where it no longer is.
void ThreadPlacement::lift_bar() {
  if (!clear_bar()) return;
  pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
  note_cpu();
}

void ThreadPlacement::note_cpu() { cpu_.store(sched_getcpu(), std::memory_order_release); }

bool ThreadPlacement::move_off_my_cpu() {
  const int cpu = sched_getcpu();
  return cpu == cpu_.load(std::memory_order_acquire) && bar_from(cpu);
}

bool ThreadPlacement::move_off_my_cpu_once_woken() { return bar_from(sched_getcpu()); }

// Until the thread has noted a CPU, nothing it sets may be read.
bool ThreadPlacement::bar_from(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE || cpu_.load(std::memory_order_acquire) < 0) return false;
  if (barred_.load(std::memory_order_relaxed) && barred_from_ == cpu) return false;
  cpu_set_t elsewhere = allowed_;
  CPU_CLR(cpu, &elsewhere);
  if (CPU_COUNT(&elsewhere) == 0) return false;
  if (pthread_setaffinity_np(thread_, sizeof elsewhere, &elsewhere) != 0) return false;
  barred_from_ = cpu;
  barred_.store(true, std::memory_order_release);
  return true;
}

#elif defined(_WIN32)

void ThreadPlacement::adopt(std::thread &, const char *) {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) allowed_ = process;
}

void ThreadPlacement::lift_bar() {
  if (!clear_bar()) return;
  SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(allowed_));
  note_cpu();
}

void ThreadPlacement::note_cpu() {
  if (thread_ == nullptr) {
    thread_ = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE,
                         GetCurrentThreadId());
  }
  if (thread_ != nullptr) {
    cpu_.store(static_cast<int>(GetCurrentProcessorNumber()), std::memory_order_release);
  }
}

bool ThreadPlacement::move_off_my_cpu() {
  const int cpu = static_cast<int>(GetCurrentProcessorNumber());
  return cpu == cpu_.load(std::memory_order_acquire) && bar_from(cpu);
}

bool ThreadPlacement::move_off_my_cpu_once_woken() {
  return bar_from(static_cast<int>(GetCurrentProcessorNumber()));
}

// The thread's handle is opened when it first notes its CPU: until then,
// it may not be read.
bool ThreadPlacement::bar_from(int cpu) {
  if (cpu >= 64 || cpu_.load(std::memory_order_acquire) < 0) return false;
  if (barred_.load(std::memory_order_relaxed) && barred_from_ == cpu) return false;
  const uint64_t elsewhere = allowed_ & ~(uint64_t{1} << cpu);
  if (elsewhere == 0) return false;
  if (SetThreadAffinityMask(thread_, static_cast<DWORD_PTR>(elsewhere)) == 0) return false;
  barred_from_ = cpu;
  barred_.store(true, std::memory_order_release);
  return true;
}

#else

void ThreadPlacement::adopt(std::thread &, const char *) {}
void ThreadPlacement::lift_bar() {}
void ThreadPlacement::note_cpu() {}
bool ThreadPlacement::move_off_my_cpu() { return false; }
bool ThreadPlacement::move_off_my_cpu_once_woken() { return false; }
bool ThreadPlacement::bar_from(int) { return false; }

#endif

}  // namespace brimwend
