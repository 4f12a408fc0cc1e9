// The pool's chunk handout: every chunk of every split runs exactly once,
// whichever thread takes it, and run_chunks returns only after all are done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "worker_pool.h"

namespace brimwend {
namespace {

struct Tally {
  std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(64);
  std::atomic<int> helper_runs{0};
  std::thread::id caller;
};

void count_chunk(void *context, std::size_t index, std::size_t chunk) {
  Tally &tally = *static_cast<Tally *>(context);
  // Long enough for the helper to claim chunks while the caller works.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
  while (std::chrono::steady_clock::now() < until) {
  }
  tally.runs[index * 16 + chunk].fetch_add(1);
  if (std::this_thread::get_id() != tally.caller) tally.helper_runs.fetch_add(1);
}

TEST(WorkerPool, EveryChunkRunsExactlyOnce) {
  WorkerPool *pool = WorkerPool::shared();
  ASSERT_NE(pool, nullptr);
  std::lock_guard<std::mutex> owner(pool->owner());
  int helper_runs = 0;
  for (int round = 0; round < 1000; ++round) {
    Tally tally;
    tally.caller = std::this_thread::get_id();
    // Splits of 1 to 16 chunks, as stages 0 to 3 of one pass.
    const std::size_t chunks[] = {1u + round % 16, 16, 2, 9};
    for (std::size_t stage = 0; stage < 4; ++stage) {
      pool->run_chunks(&count_chunk, &tally, stage, chunks[stage]);
      // Everything of this stage is done on return.
      for (std::size_t c = 0; c < chunks[stage]; ++c) {
        ASSERT_EQ(tally.runs[stage * 16 + c].load(), 1) << "round " << round << " stage " << stage;
      }
      for (std::size_t c = chunks[stage]; c < 16; ++c) ASSERT_EQ(tally.runs[stage * 16 + c].load(), 0);
    }
    helper_runs += tally.helper_runs.load();
  }
  // Not asserted: on a busy machine the helper may never get a core.
  RecordProperty("chunks_run_by_helper", helper_runs);
}

}  // namespace
}  // namespace brimwend
