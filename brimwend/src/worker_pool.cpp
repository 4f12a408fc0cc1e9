#include "worker_pool.h"

#include <chrono>

#include "platform.h"

namespace brimwend {
namespace {

// The helper spins this long after its last task before it sleeps:
// back-to-back passes find it awake, and an idle process costs no CPU.
constexpr std::chrono::microseconds kHelperSpin{500};
// The caller waits only for a half the helper is computing; it yields its
// core only if that takes far longer than a half ever should (the helper
// was preempted).
constexpr int kSpinsBeforeYield = 20000;

}  // namespace

WorkerPool *WorkerPool::shared() {
  static WorkerPool *pool = [] {
    try {
      return new WorkerPool();
    } catch (...) {
      return static_cast<WorkerPool *>(nullptr);
    }
  }();
  return pool;
}

WorkerPool::WorkerPool() : helper_([this] { helper_loop(); }) { helper_.detach(); }

void WorkerPool::run_split(Task mine, Task theirs, void *context, std::size_t index) {
  const uint64_t ticket = offered_.load(std::memory_order_relaxed) + 1;
  task_.store(theirs, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  index_.store(index, std::memory_order_relaxed);
  offered_.store(ticket);  // sequentially consistent with the helper's sleeping_
  if (sleeping_.load()) {
    { std::lock_guard<std::mutex> lock(sleep_mutex_); }
    wake_.notify_one();
  }
  mine(context, index);
  uint64_t unclaimed = ticket - 1;
  if (claimed_.compare_exchange_strong(unclaimed, ticket, std::memory_order_acq_rel)) {
    theirs(context, index);
    return;
  }
  for (int spins = 0; done_.load(std::memory_order_acquire) != ticket; ++spins) {
    if (spins < kSpinsBeforeYield) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
}

void WorkerPool::wait_for_offer(uint64_t seen) {
  const auto give_up = std::chrono::steady_clock::now() + kHelperSpin;
  for (int spins = 1;; ++spins) {
    if (offered_.load(std::memory_order_acquire) != seen) return;
    cpu_relax();
    if (spins % 256 == 0 && std::chrono::steady_clock::now() > give_up) break;
  }
  // Either the caller sees sleeping_ and wakes us, or we see its offer here.
  sleeping_.store(true);
  if (offered_.load() == seen) {
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    wake_.wait(lock, [&] { return offered_.load() != seen; });
  }
  sleeping_.store(false);
}

void WorkerPool::helper_loop() {
  uint64_t seen = 0;
  for (;;) {
    wait_for_offer(seen);
    seen = offered_.load(std::memory_order_acquire);
    const Task task = task_.load(std::memory_order_relaxed);
    void *const context = context_.load(std::memory_order_relaxed);
    const std::size_t index = index_.load(std::memory_order_relaxed);
    // The fields may already belong to a later offer; then this claim fails,
    // because the caller claimed `seen` itself before offering again.
    uint64_t unclaimed = seen - 1;
    if (!claimed_.compare_exchange_strong(unclaimed, seen, std::memory_order_acq_rel)) continue;
    task(context, index);
    done_.store(seen, std::memory_order_release);
  }
}

}  // namespace brimwend
