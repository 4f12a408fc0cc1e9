// A second thread for the CPU passes, started once and kept, so a split layer
// never pays for a thread start. The caller offers the helper half of a
// layer and computes its own half; if the helper has not taken its half by
// then (asleep, or not scheduled on a busy machine), the caller computes it
// too. So a pass never waits for a helper that is not running.
#ifndef BRIMWEND_WORKER_POOL_H
#define BRIMWEND_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace brimwend {

class WorkerPool {
 public:
  using Task = void (*)(void *context, std::size_t index);

  // The process's pool, started on first use and never stopped (joining a
  // thread while a Windows DLL unloads would hang). Null if no thread starts.
  static WorkerPool *shared();

  // One pass at a time uses the pool; the others run alone.
  std::mutex &owner() { return owner_; }

  // Runs mine(context, index) here while offering theirs(context, index) to
  // the helper; runs theirs here as well unless the helper has taken it.
  // Returns when both are done. Call with owner() held.
  void run_split(Task mine, Task theirs, void *context, std::size_t index);

 private:
  WorkerPool();
  void helper_loop();
  void wait_for_offer(uint64_t seen);

  std::mutex owner_;
  // The offered task; read by the helper only once it has claimed it.
  std::atomic<Task> task_{nullptr};
  std::atomic<void *> context_{nullptr};
  std::atomic<std::size_t> index_{0};
  // Tickets: the last offered, the last claimed (by either thread) and the
  // last the helper finished.
  std::atomic<uint64_t> offered_{0};
  std::atomic<uint64_t> claimed_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> sleeping_{false};
  std::mutex sleep_mutex_;
  std::condition_variable wake_;
  std::thread helper_;
};

}  // namespace brimwend

#endif
