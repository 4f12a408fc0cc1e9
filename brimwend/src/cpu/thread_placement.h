// Keeping the helper thread off the caller's CPU. Some systems (seen on a
// virtual machine whose kernel packs threads onto few CPUs, and under Wine
// on it) wake a thread on the CPU of the thread that woke it: a helper woken
// by a busy caller then shares the caller's CPU while the other one idles,
// and stays there wake after wake, so the caller takes every chunk and its
// misses keep the splits off (split_policy.h): M2's passes took 18 to 22 us
// in about one process in three, 11 to 14 us in the others; under Wine, one
// process in three ran M2 at a third of the others' passes a second. When a
// split's helper took no chunk and last ran on the caller's CPU, the caller
// bars it from that CPU, which moves it at once; the helper lifts the bar
// when it goes to sleep, idle: under Wine, setting a thread's CPUs took
// 60 us (a 2-core virtual machine), and a helper that lifted it as it took
// its next offer missed that split and the splits after it, so that S3 and
// M2 ran alone for most of a case. On Linux and Windows (the
// first 64 CPUs); elsewhere the helper is left where the system puts it.
#ifndef BRIMWEND_THREAD_PLACEMENT_H
#define BRIMWEND_THREAD_PLACEMENT_H

#include <atomic>
#include <cstdint>
#include <thread>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace brimwend {

class ThreadPlacement {
 public:
  // On the thread that started `thread`, before any other call: names it
  // where the system has names for threads (for ps and debuggers), and keeps
  // the CPUs it may run on.
  void adopt(std::thread &thread, const char *name);
  // On the adopted thread, when it is about to sleep: lifts a bar, if one
  // is set, and notes where the thread then runs. As cheap as a load when
  // none is.
  void lift_bar();
  // On the adopted thread, where it may have been moved (it slept, it
  // yielded, it waited long enough to have lost its CPU): records its CPU.
  // Not on every offer taken: under Wine, asking for the CPU costs 1.4 us,
  // which the helper took from each split.
  void note_cpu();
  // On another thread: bars the adopted thread from the calling thread's CPU
  // when it last ran there and may run elsewhere, unless the bar from that
  // CPU stands (the thread has not yet run since: a second bar would change
  // nothing). Returns whether it did.
  bool move_off_my_cpu();
  // The same for a thread woken but not yet run, wherever it last ran: the
  // system may have queued it on the waker's CPU.
  bool move_off_my_cpu_once_woken();

 private:
  // Whether a bar was set, clearing it.
  bool clear_bar();
  // Bars the thread from `cpu`, where the calling thread runs, if it may run
  // elsewhere; returns whether it did.
  bool bar_from(int cpu);
#if defined(__linux__)
  pthread_t thread_{};
  cpu_set_t allowed_{};
#elif defined(_WIN32)
  void *thread_ = nullptr;  // the helper's own handle, opened when it first notes its CPU
  uint64_t allowed_ = 0;    // the process's CPUs, one bit each
#endif
  // Where the thread last noted it ran; -1 before. Set after the fields above,
  // so a caller that sees it may use them.
  std::atomic<int> cpu_{-1};
  std::atomic<bool> barred_{false};
  int barred_from_ = -1;  // the CPU of the last bar, kept by the threads that set bars
};

}  // namespace brimwend

#endif
