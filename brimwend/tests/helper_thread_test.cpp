// The helper thread's chunk handout: every chunk of every split runs exactly once,
// whichever thread takes it, run_chunks returns only after all are done, the
// helper thread does take chunks, what a split reports of the helper, and a
// chunk that throws on either thread, and a helper stuck on the caller's
// CPU moved off it; then the sit-out a network keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <dirent.h>
#include <sched.h>

#include <fstream>
#endif

#include "cpu/helper_thread.h"
#include "cpu/split_policy.h"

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
    Handoff handoff;
    handoff.caller = std::this_thread::get_id();
    const HelperThread::Outcome outcome = helper->run_chunks(&wait_for_helper, &handoff, 0, 2);
    EXPECT_GE(handoff.helper_chunks.load(), 1) << "round " << round;
    EXPECT_EQ(outcome.helper_chunks, std::size_t(handoff.helper_chunks.load())) << "round " << round;
  }
}

// The caller's chunk waits for the helper to start the other one; then each
// works for its own time.
struct Stall {
  std::thread::id caller;
  std::chrono::milliseconds caller_work{0};
  std::chrono::milliseconds helper_work{20};
  std::atomic<bool> helper_started{false};
  std::atomic<bool> helper_finished{false};
};

void wait_for_the_helper_to_start(Stall &stall) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stall.helper_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

void stall_both(void *context, std::size_t, std::size_t) {
  Stall &stall = *static_cast<Stall *>(context);
  if (std::this_thread::get_id() != stall.caller) {
    stall.helper_started = true;
    std::this_thread::sleep_for(stall.helper_work);
    stall.helper_finished = true;
    return;
  }
  wait_for_the_helper_to_start(stall);
  std::this_thread::sleep_for(stall.caller_work);
}

// A helper finishing far later than the caller's own work has lost its core;
// one only a few times slower (the caller waits twice its own work) is a
// slower core, and the split still gains. The caller's work includes its
// wait for the helper to start, which on a busy machine can take
// milliseconds even for a helper kept awake by the split before.
TEST(HelperThread, OnlyAHelperFinishingLongAfterTheCallerIsReportedAsLagging) {
  struct Case {
    int caller_ms, helper_ms;
    bool lagged;
  };
  for (const Case c : {Case{0, 100, true}, Case{5, 15, false}}) {
    SCOPED_TRACE("caller " + std::to_string(c.caller_ms) + " ms, helper " +
                 std::to_string(c.helper_ms) + " ms");
    HelperThread *helper = HelperThread::shared();
    ASSERT_NE(helper, nullptr);
    std::lock_guard<std::mutex> owner(helper->owner());
    Stall stall;
    stall.caller = std::this_thread::get_id();
    stall.caller_work = std::chrono::milliseconds(c.caller_ms);
    stall.helper_work = std::chrono::milliseconds(c.helper_ms);
    Tally awake;
    helper->run_chunks(&count_chunk, &awake, 0, 2);
    const HelperThread::Outcome outcome = helper->run_chunks(&stall_both, &stall, 0, 2);
    ASSERT_TRUE(stall.helper_started);
    EXPECT_TRUE(stall.helper_finished);
    EXPECT_EQ(outcome.helper_chunks, 1u);
    EXPECT_EQ(outcome.helper_lagged, c.lagged);
  }
}

// Chunk 0 is the caller's and chunk 3 the helper's (it takes from the back);
// the one named fails once both have started, the other stalls first. A
// helper that failed before the caller started chunk 0 would rightly have it
// skipped.
struct Failing {
  Stall stall;
  bool helper_fails = false;
  std::atomic<bool> caller_started{false};
  std::atomic<int> ran[4] = {};
};

void wait_for_the_caller_to_start(const Failing &failing) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!failing.caller_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

void fail_on_one_thread(void *context, std::size_t, std::size_t chunk) {
  Failing &failing = *static_cast<Failing *>(context);
  failing.ran[chunk].fetch_add(1);
  const bool on_helper = std::this_thread::get_id() != failing.stall.caller;
  if (on_helper && chunk == 3) {
    if (failing.helper_fails) wait_for_the_caller_to_start(failing);
    failing.stall.helper_started = true;
    if (failing.helper_fails) throw std::bad_alloc();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    failing.stall.helper_finished = true;
    return;
  }
  if (!on_helper && chunk == 0) {
    failing.caller_started = true;
    wait_for_the_helper_to_start(failing.stall);
    if (!failing.helper_fails) throw std::runtime_error("caller's part");
    // Long enough for the helper's exception to stop it taking more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A chunk that throws, on the helper or on the caller, reaches the caller
// once the other thread's chunk is over; the chunks not started by then are
// skipped, and the helper serves the next split.
TEST(HelperThread, AChunkThatThrowsOnEitherThreadReachesTheCallerAfterTheOthersChunk) {
  HelperThread *helper = HelperThread::shared();
  ASSERT_NE(helper, nullptr);
  std::lock_guard<std::mutex> owner(helper->owner());
  for (bool helper_fails : {true, false}) {
    Failing failing;
    failing.stall.caller = std::this_thread::get_id();
    failing.helper_fails = helper_fails;
    if (helper_fails) {
      EXPECT_THROW(helper->run_chunks(&fail_on_one_thread, &failing, 0, 4), std::bad_alloc);
    } else {
      EXPECT_THROW(helper->run_chunks(&fail_on_one_thread, &failing, 0, 4), std::runtime_error);
      EXPECT_TRUE(failing.stall.helper_finished) << "left while the helper worked";
    }
    ASSERT_TRUE(failing.stall.helper_started);
    int ran = 0;
    for (const std::atomic<int> &count : failing.ran) ran += count.load();
    EXPECT_EQ(ran, 2) << (helper_fails ? "helper" : "caller") << " failed";
    Tally tally;
    helper->run_chunks(&count_chunk, &tally, 0, 8);
    for (std::size_t c = 0; c < 8; ++c) ASSERT_EQ(tally.runs[c].load(), 1);
  }
}

using Outcome = HelperThread::Outcome;

#if defined(__linux__)
// The helper's thread id, found by its name among the process's threads.
pid_t helper_thread_id() {
  DIR *tasks = opendir("/proc/self/task");
  pid_t found = 0;
  while (dirent *entry = tasks != nullptr ? readdir(tasks) : nullptr) {
    std::string name;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
    if (name == "brimwend-helper") found = static_cast<pid_t>(std::atoi(entry->d_name));
  }
  if (tasks != nullptr) closedir(tasks);
  return found;
}

// Whether the thread is asleep (waiting, not runnable), from its state in
// /proc.
bool thread_is_asleep(pid_t thread) {
  std::string stat;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/stat"), stat);
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
}

struct HelperCpus {
  std::thread::id caller;
  std::atomic<int> last{-1};  // where the helper last ran a chunk
};

void note_helper_cpu(void *context, std::size_t, std::size_t) {
  HelperCpus &cpus = *static_cast<HelperCpus *>(context);
  if (std::this_thread::get_id() != cpus.caller) cpus.last.store(sched_getcpu());
}

// The caller and the helper held on one CPU (as a system that packs threads
// onto few CPUs holds them), the caller owning the helper; the caller's CPUs
// are given back after the test.
class HelperOnTheCallersCpu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof all_, &all_), 0);
    if (CPU_COUNT(&all_) < 2) GTEST_SKIP() << "one CPU: the helper cannot be elsewhere";
    helper_ = HelperThread::shared();
    ASSERT_NE(helper_, nullptr);
    owner_ = std::unique_lock<std::mutex>(helper_->owner());
    helper_id_ = helper_thread_id();
    ASSERT_NE(helper_id_, 0) << "no thread is named brimwend-helper";
    while (!CPU_ISSET(cpu_, &all_)) ++cpu_;
    CPU_ZERO(&callers_cpu_);
    CPU_SET(cpu_, &callers_cpu_);
    ASSERT_EQ(sched_setaffinity(0, sizeof callers_cpu_, &callers_cpu_), 0);
    ASSERT_EQ(sched_setaffinity(helper_id_, sizeof callers_cpu_, &callers_cpu_), 0);
    cpus_.caller = std::this_thread::get_id();
  }
  void TearDown() override { sched_setaffinity(0, sizeof all_, &all_); }

  // Offers splits until the helper runs a chunk off the caller's CPU.
  void split_until_the_helper_runs_elsewhere() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((cpus_.last.load() == -1 || cpus_.last.load() == cpu_) &&
           std::chrono::steady_clock::now() < deadline) {
      helper_->run_chunks(&note_helper_cpu, &cpus_, 0, 4);
    }
  }

  // Waits for the helper to sleep, up to a while: on a busy machine, the
  // idle policy may hold it off. Returns whether it sleeps.
  bool helper_falls_asleep() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!thread_is_asleep(helper_id_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return thread_is_asleep(helper_id_);
  }

  cpu_set_t all_;
  cpu_set_t callers_cpu_;  // cpu_ alone
  HelperThread *helper_ = nullptr;
  std::unique_lock<std::mutex> owner_;
  pid_t helper_id_ = 0;
  int cpu_ = 0;
  HelperCpus cpus_;
};

// Taking no chunk while the caller runs, the helper is moved off that CPU,
// and once asleep it may run anywhere again.
TEST_F(HelperOnTheCallersCpu, AnAwakeHelperIsMovedOffIt) {
  split_until_the_helper_runs_elsewhere();
  EXPECT_NE(cpus_.last.load(), cpu_) << "the helper never ran a chunk off the caller's CPU";
  ASSERT_TRUE(helper_falls_asleep()) << "the helper never fell asleep";
  cpu_set_t helper_may;
  ASSERT_EQ(sched_getaffinity(helper_id_, sizeof helper_may, &helper_may), 0);
  EXPECT_TRUE(CPU_EQUAL(&helper_may, &all_)) << "the helper, asleep, is still barred from a CPU";
}

// A helper woken on the caller's CPU and queued there behind it (here kept
// from running by the idle policy, which does not preempt the caller) is
// found asleep split after split: a split that finds it so moves it off
// that CPU, and once free to run it takes chunks elsewhere. On a busy
// machine the idle policy still lets the helper run now and then, and it
// may take a chunk on the caller's CPU before any such split; then the
// helper is held there and put to sleep again.
TEST_F(HelperOnTheCallersCpu, AHelperWokenThereAndNotYetRunIsMovedOffIt) {
  sched_param priority{};
  bool moved_asleep = false;
  for (int attempt = 0; attempt < 20 && !moved_asleep; ++attempt) {
    ASSERT_EQ(sched_setaffinity(helper_id_, sizeof callers_cpu_, &callers_cpu_), 0);
    ASSERT_EQ(sched_setscheduler(helper_id_, SCHED_IDLE, &priority), 0);
    // While this thread sleeps, the helper notes its CPU and falls asleep.
    ASSERT_TRUE(helper_falls_asleep()) << "the helper never fell asleep";
    cpus_.last.store(-1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!moved_asleep && cpus_.last.load() == -1 &&
           std::chrono::steady_clock::now() < deadline) {
      const Outcome outcome = helper_->run_chunks(&note_helper_cpu, &cpus_, 0, 4);
      moved_asleep = outcome.moved_helper && outcome.woke_helper;
    }
    ASSERT_EQ(sched_setscheduler(helper_id_, SCHED_OTHER, &priority), 0);
  }
  EXPECT_TRUE(moved_asleep) << "no split that found the helper asleep moved it";
  split_until_the_helper_runs_elsewhere();
  EXPECT_NE(cpus_.last.load(), cpu_) << "the helper never ran a chunk off the caller's CPU";
}
#endif

// Asks for splits until one is offered; returns how many ran alone before it.
std::size_t splits_run_alone(HelperSitOut &sit_out) {
  std::size_t alone = 0;
  while (!sit_out.offers_next_split() && alone <= (std::size_t{1} << 20)) ++alone;
  return alone;
}

void run_out(HelperSitOut &sit_out, std::size_t expected) {
  EXPECT_EQ(splits_run_alone(sit_out), expected);
}

TEST(HelperSitOut, EachMissInARowDoublesTheSplitsRunAloneAndAShareEndsTheRun) {
  const std::size_t alone = HelperSitOut::kAloneAfterMissedSplit;
  const Outcome untaken{0, false, false}, lagged{1, false, true}, shared{1, false, false};
  HelperSitOut sit_out;
  EXPECT_TRUE(sit_out.offers_next_split());
  sit_out.record(untaken);
  run_out(sit_out, alone);
  sit_out.record(lagged);
  run_out(sit_out, 2 * alone);
  sit_out.record(shared);
  run_out(sit_out, 0);
  sit_out.record(untaken);
  run_out(sit_out, alone);
  for (std::size_t miss = 2; miss <= HelperSitOut::kMostDoublings + 3; ++miss) sit_out.record(untaken);
  run_out(sit_out, alone << HelperSitOut::kMostDoublings);
}

// A split over before the helper it woke is up says nothing of the machine;
// one that moved the helper off the caller's CPU ended what made it miss;
// nor does a miss on the next one, where the helper may still be on its way.
TEST(HelperSitOut, ASplitThatWokeOrMovedTheHelperAndAMissRightAfterItCountNeitherWay) {
  const std::size_t alone = HelperSitOut::kAloneAfterMissedSplit;
  const Outcome woke{2, true, false}, untaken{0, false, false}, lagged{1, false, true},
      shared{1, false, false}, moved{0, false, false, true};
  HelperSitOut sit_out;
  sit_out.record(Outcome{0, true, false});
  run_out(sit_out, 0);
  sit_out.record(untaken);
  run_out(sit_out, 0);
  sit_out.record(untaken);
  run_out(sit_out, alone);
  // An excused miss neither ends the run of misses nor adds to it.
  sit_out.record(woke);
  sit_out.record(lagged);
  run_out(sit_out, 0);
  sit_out.record(lagged);
  run_out(sit_out, 2 * alone);
  // Only the first split after the wake-up is excused, even when it shares.
  sit_out.record(woke);
  sit_out.record(shared);
  sit_out.record(untaken);
  run_out(sit_out, alone);
  // The same for a move, after which the run of misses goes on.
  sit_out.record(moved);
  run_out(sit_out, 0);
  sit_out.record(untaken);
  run_out(sit_out, 0);
  sit_out.record(untaken);
  run_out(sit_out, 2 * alone);
}

}  // namespace
}  // namespace brimwend
