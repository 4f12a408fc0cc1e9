// The helper thread's chunk handout: every chunk of every split runs exactly once,
// whichever thread takes it, run_chunks returns only after all are done, and
// the helper thread does take chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu/helper_thread.h"

namespace brimwend {
namespace {

struct Tally {
  std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(64);
};

void count_chunk(void *context, std::size_t index, std::size_t chunk) {
  Tally &tally = *static_cast<Tally *>(context);
  // Long enough for the helper to claim chunks while the caller works.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
  while (std::chrono::steady_clock::now() < until) {
  }
  tally.runs[index * 16 + chunk].fetch_add(1);
}

TEST(HelperThread, EveryChunkRunsExactlyOnce) {
  HelperThread *helper = HelperThread::shared();
  ASSERT_NE(helper, nullptr);
  std::lock_guard<std::mutex> owner(helper->owner());
  for (int round = 0; round < 1000; ++round) {
    Tally tally;
    // Splits of 1 to 16 chunks, as stages 0 to 3 of one pass.
    const std::size_t chunks[] = {1u + round % 16, 16, 2, 9};
    for (std::size_t stage = 0; stage < 4; ++stage) {
      helper->run_chunks(&count_chunk, &tally, stage, chunks[stage]);
      // Everything of this stage is done on return.
      for (std::size_t c = 0; c < chunks[stage]; ++c) {
        ASSERT_EQ(tally.runs[stage * 16 + c].load(), 1) << "round " << round << " stage " << stage;
      }
      for (std::size_t c = chunks[stage]; c < 16; ++c) ASSERT_EQ(tally.runs[stage * 16 + c].load(), 0);
    }
  }
}

struct Handoff {
  std::thread::id caller;
  std::atomic<int> helper_chunks{0};
  bool caller_waited = false;
};

// The caller's chunk holds until the helper has taken another one; it gives
// up after long enough for any scheduler to have run the helper.
void wait_for_helper(void *context, std::size_t, std::size_t) {
  Handoff &handoff = *static_cast<Handoff *>(context);
  if (std::this_thread::get_id() != handoff.caller) {
    handoff.helper_chunks.fetch_add(1);
    return;
  }
  if (handoff.caller_waited) return;
  handoff.caller_waited = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (handoff.helper_chunks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

TEST(HelperThread, HelperTakesChunksWhileTheCallerWorks) {
  HelperThread *helper = HelperThread::shared();
  ASSERT_NE(helper, nullptr);
  std::lock_guard<std::mutex> owner(helper->owner());
  // Once from a helper that has gone to sleep, once from one still awake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int round = 0; round < 2; ++round) {
    helper->offer_next_split();
    Handoff handoff;
    handoff.caller = std::this_thread::get_id();
    helper->run_chunks(&wait_for_helper, &handoff, 0, 2);
    EXPECT_GE(handoff.helper_chunks.load(), 1) << "round " << round;
  }
}

void note_thread(void *context, std::size_t, std::size_t chunk) {
  static_cast<std::thread::id *>(context)[chunk] = std::this_thread::get_id();
}

// Runs the splits left alone, checking that the caller runs every chunk.
void run_the_splits_left_alone(HelperThread &helper) {
  while (helper.splits_left_alone() > 0) {
    std::thread::id ran[2];
    helper.run_chunks(&note_thread, ran, 0, 2);
    ASSERT_EQ(ran[0], std::this_thread::get_id());
    ASSERT_EQ(ran[1], std::this_thread::get_id());
  }
}

// A split over before the helper it woke is up says nothing of the machine:
// the next one is still offered, as after a sit-out that outlasted the
// helper's spin.
TEST(HelperThread, ASplitTheHelperSleptThroughIsNoMiss) {
  HelperThread *helper = HelperThread::shared();
  ASSERT_NE(helper, nullptr);
  std::lock_guard<std::mutex> owner(helper->owner());
  const std::thread::id caller = std::this_thread::get_id();
  int slept_through = 0;
  for (int round = 0; round < 200 && slept_through < 5; ++round) {
    helper->offer_next_split();
    for (int wait = 0; wait < 1000 && !helper->asleep(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(helper->asleep()) << "round " << round;
    std::thread::id ran[2];
    helper->run_chunks(&note_thread, ran, 0, 2);
    if (ran[1] != caller) continue;  // it woke in time
    ++slept_through;
    EXPECT_EQ(helper->splits_left_alone(), 0u) << "round " << round;
    Handoff handoff;
    handoff.caller = caller;
    helper->run_chunks(&wait_for_helper, &handoff, 0, 2);
    EXPECT_GE(handoff.helper_chunks.load(), 1) << "round " << round;
  }
  if (slept_through == 0) GTEST_SKIP() << "the helper woke in time for every split";
}

// The caller's chunk waits for the helper to start the other one, which then
// stalls far longer than the caller worked, as when the helper loses its core.
struct Stall {
  std::thread::id caller;
  std::atomic<bool> helper_started{false};
};

void stall_on_helper(void *context, std::size_t, std::size_t) {
  Stall &stall = *static_cast<Stall *>(context);
  if (std::this_thread::get_id() != stall.caller) {
    stall.helper_started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stall.helper_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

// Runs a split whose helper stalls; false if the helper was not offered it.
bool run_stalling_split(HelperThread &helper) {
  Stall stall;
  stall.caller = std::this_thread::get_id();
  helper.run_chunks(&stall_on_helper, &stall, 0, 2);
  return stall.helper_started;
}

// A split that finds the helper asleep (a busy machine, or a sit-out longer
// than its spin) counts neither way: these run splits until one finds it
// awake, which then counts.
void stall_with_the_helper_awake(HelperThread &helper) {
  for (int tries = 0; tries < 100; ++tries) {
    const bool was_asleep = helper.asleep();
    ASSERT_TRUE(run_stalling_split(helper)) << "not offered";
    if (!was_asleep) return;
  }
  FAIL() << "the helper was asleep at 100 offers in a row";
}

void share_with_the_helper_awake(HelperThread &helper) {
  for (int tries = 0; tries < 100; ++tries) {
    const bool was_asleep = helper.asleep();
    Handoff handoff;
    handoff.caller = std::this_thread::get_id();
    helper.run_chunks(&wait_for_helper, &handoff, 0, 2);
    ASSERT_GE(handoff.helper_chunks.load(), 1) << "not offered";
    if (!was_asleep) return;
  }
  FAIL() << "the helper was asleep at 100 offers in a row";
}

TEST(HelperThread, EachStallInARowDoublesTheSplitsRunAlone) {
  HelperThread *helper = HelperThread::shared();
  ASSERT_NE(helper, nullptr);
  std::lock_guard<std::mutex> owner(helper->owner());
  const std::size_t alone = HelperThread::kAloneAfterMissedSplit;
  helper->offer_next_split();
  ASSERT_NO_FATAL_FAILURE(stall_with_the_helper_awake(*helper));
  EXPECT_EQ(helper->splits_left_alone(), alone);
  ASSERT_NO_FATAL_FAILURE(run_the_splits_left_alone(*helper));
  ASSERT_NO_FATAL_FAILURE(stall_with_the_helper_awake(*helper));
  EXPECT_EQ(helper->splits_left_alone(), 2 * alone);
  ASSERT_NO_FATAL_FAILURE(run_the_splits_left_alone(*helper));
  // A split the helper shares in as it should ends the run of misses.
  ASSERT_NO_FATAL_FAILURE(share_with_the_helper_awake(*helper));
  EXPECT_EQ(helper->splits_left_alone(), 0u);
  ASSERT_NO_FATAL_FAILURE(stall_with_the_helper_awake(*helper));
  EXPECT_EQ(helper->splits_left_alone(), alone);
  helper->offer_next_split();
}

}  // namespace
}  // namespace brimwend
