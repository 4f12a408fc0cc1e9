// The worker pool at every thread count, more threads than CPUs included:
// every chunk once; a sequence's steps in order; a failure on any thread,
// and in a sequence; a worker held up in a chunk
// holding back that chunk alone; workers started in the library's own
// conditions whatever the starting thread's; and idle workers asleep.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "cpu/worker_pool.h"
#include "cpu/worker_threads.h"

namespace brimwend {
namespace {

using Clock = std::chrono::steady_clock;

// Pools live as long as their workers: made once, never destroyed.
WorkerPool &pool_of(std::size_t size) {
  static WorkerPool *pools[WorkerPool::kMaxThreads + 1] = {};
  if (pools[size] == nullptr) pools[size] = new WorkerPool(size);
  pools[size]->prepare(size);
  return *pools[size];
}

// Waits for `ready` up to ten seconds; false if it never came.
template <typename Ready>
bool wait_for(Ready ready) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Counts {
  std::vector<std::atomic<int>> runs;
  explicit Counts(std::size_t chunks) : runs(chunks) {}
};

void count_chunk(void *context, std::size_t, std::size_t chunk) {
  static_cast<Counts *>(context)->runs[chunk].fetch_add(1);
}

TEST(WorkerPool, RunsEveryChunkOnceAtEveryThreadCount) {
  WorkerPool &pool = pool_of(9);  // more threads than a 2-CPU machine has
  for (std::size_t threads : {1, 2, 3, 8, 9, 12}) {
    for (std::size_t chunks : {1, 2, 3, 9, 100, 1000}) {
      std::lock_guard<std::mutex> lease(pool.owner());
      Counts counts(chunks);
      pool.run(&count_chunk, &counts, 0, chunks, threads);
      for (std::size_t c = 0; c < chunks; ++c) {
        ASSERT_EQ(counts.runs[c].load(), 1) << threads << " threads, chunk " << c << " of " << chunks;
      }
    }
  }
}

// A sequence's steps, each chunk writing its step's number (from 1) after
// checking every value of the step before: a chunk that starts before its
// step before is over finds a value not yet written.
struct Chain {
  std::vector<std::vector<std::size_t>> values;  // per step, one per chunk
  std::atomic<int> early{0};
  std::atomic<int> runs{0};
};

void chain_chunk(void *context, std::size_t step, std::size_t chunk) {
  Chain &chain = *static_cast<Chain *>(context);
  if (step > 0) {
    for (std::size_t value : chain.values[step - 1]) {
      if (value != step) chain.early.fetch_add(1);
    }
  }
  chain.values[step][chunk] = step + 1;
  chain.runs.fetch_add(1);
}

// Steps of many and of single chunks, on every thread count (more than the
// CPUs, and the caller alone between the workers' steps), sequences of
// different lengths one after another as a pass's layers come, and the
// longest sequence: each step starts once the one before is over, and every
// chunk runs once.
TEST(WorkerPool, RunsASequencesStepsInOrderEachChunkOnce) {
  WorkerPool &pool = pool_of(9);
  const std::vector<std::vector<WorkerPool::Step>> sequences = {
      {{0, 16, 9}, {1, 1, 1}, {2, 9, 9}, {3, 3, 2}, {4, 1, 1}},
      {{0, 1, 1}, {1, 40, 8}, {2, 7, 3}},
      {{0, 4, 4}, {1, 1, 1}, {2, 1, 1}},
      {{0, 2, 12}},
  };
  std::vector<WorkerPool::Step> longest;
  for (std::size_t s = 0; s < WorkerPool::kMaxSteps; ++s) longest.push_back({s, 1 + s % 5, 1 + s % 9});
  for (int round = 0; round < 200; ++round) {
    const std::vector<WorkerPool::Step> &steps =
        round == 199 ? longest : sequences[std::size_t(round) % sequences.size()];
    Chain chain;
    int chunks = 0;
    for (const WorkerPool::Step &step : steps) {
      chain.values.emplace_back(step.chunks, 0);
      chunks += int(step.chunks);
    }
    std::lock_guard<std::mutex> lease(pool.owner());
    pool.run_steps(&chain_chunk, &chain, steps.data(), steps.size());
    ASSERT_EQ(chain.runs.load(), chunks) << "round " << round;
    ASSERT_EQ(chain.early.load(), 0) << "round " << round << ": a step began before the last was over";
    for (std::size_t s = 0; s < steps.size(); ++s) {
      for (std::size_t value : chain.values[s]) ASSERT_EQ(value, s + 1) << "round " << round << ", step " << s;
    }
  }
}

// A chunk that throws, placed in each thread's stretch in turn: the first
// exception comes back, and once run returns no chunk runs or starts.
struct Failing {
  std::size_t failing_chunk;
  std::atomic<int> in_flight{0};
  std::atomic<bool> returned{false};
  std::atomic<int> after_return{0};
};

void failing_chunk(void *context, std::size_t, std::size_t chunk) {
  Failing &f = *static_cast<Failing *>(context);
  if (f.returned.load()) f.after_return.fetch_add(1);
  f.in_flight.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  f.in_flight.fetch_sub(1);
  if (chunk == f.failing_chunk) throw std::runtime_error("chunk " + std::to_string(chunk));
}

TEST(WorkerPool, AFailureOnAnyThreadComesBackOnceEveryClaimedChunkIsOver) {
  const std::size_t threads = 4, chunks = 16;
  WorkerPool &pool = pool_of(threads);
  for (std::size_t owner = 0; owner < threads; ++owner) {
    Failing f;
    f.failing_chunk = owner * chunks / threads + 1;  // each thread's second chunk
    std::lock_guard<std::mutex> lease(pool.owner());
    try {
      pool.run(&failing_chunk, &f, 0, chunks, threads);
      ADD_FAILURE() << "no exception from chunk " << f.failing_chunk;
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(std::string(error.what()), "chunk " + std::to_string(f.failing_chunk));
    }
    f.returned.store(true);
    EXPECT_EQ(f.in_flight.load(), 0) << "a chunk still ran after the run returned";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(f.after_return.load(), 0) << "a chunk started after the run returned";
  }
}

// A failure in a sequence's second step skips every chunk not yet started,
// of that step and the later ones, and comes back once the claimed ones are over.
TEST(WorkerPool, AFailureInASequenceSkipsTheStepsAfterIt) {
  WorkerPool &pool = pool_of(4);
  Failing f;
  f.failing_chunk = 5;
  struct Sequence {
    Failing *f;
    std::atomic<int> later_runs{0};
  } sequence{&f};
  const auto chunk = [](void *context, std::size_t step, std::size_t c) {
    Sequence &s = *static_cast<Sequence *>(context);
    if (step == 2) s.later_runs.fetch_add(1);
    if (step == 1) failing_chunk(s.f, 0, c);
  };
  const WorkerPool::Step steps[] = {{0, 8, 4}, {1, 16, 4}, {2, 16, 4}};
  std::lock_guard<std::mutex> lease(pool.owner());
  try {
    pool.run_steps(chunk, &sequence, steps, 3);
    ADD_FAILURE() << "no exception from the second step";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()), "chunk 5");
  }
  f.returned.store(true);
  EXPECT_EQ(f.in_flight.load(), 0);
  EXPECT_EQ(sequence.later_runs.load(), 0) << "a later step's chunk ran after the failure";
  // The pool runs on as before.
  Counts counts(12);
  pool.run(&count_chunk, &counts, 0, 12, 4);
  for (std::size_t c = 0; c < 12; ++c) EXPECT_EQ(counts.runs[c].load(), 1);
}

// The first chunk a worker takes holds it until every other chunk is done;
// the caller's first waits until a worker is so held. The run ends only if
// the others take the held worker's stretch.
struct HeldUp {
  std::size_t chunks;
  std::thread::id caller;
  Counts counts;
  std::atomic<int> done{0};
  std::atomic<bool> holding{false};
  std::atomic<int> timeouts{0};
  explicit HeldUp(std::size_t n) : chunks(n), counts(n) {}
};

void held_up_chunk(void *context, std::size_t, std::size_t chunk) {
  HeldUp &h = *static_cast<HeldUp *>(context);
  bool expected = false;
  if (std::this_thread::get_id() != h.caller && h.holding.compare_exchange_strong(expected, true)) {
    if (!wait_for([&] { return h.done.load() == int(h.chunks) - 1; })) h.timeouts.fetch_add(1);
  } else if (std::this_thread::get_id() == h.caller && h.done.load() == 0) {
    if (!wait_for([&] { return h.holding.load(); })) h.timeouts.fetch_add(1);
  }
  h.counts.runs[chunk].fetch_add(1);
  h.done.fetch_add(1);
}

TEST(WorkerPool, AWorkerHeldUpInAChunkHoldsBackThatChunkAlone) {
  for (std::size_t threads : {2, 3, 8}) {
    WorkerPool &pool = pool_of(threads);
    HeldUp h(10 * threads);
    h.caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> lease(pool.owner());
    pool.run(&held_up_chunk, &h, 0, h.chunks, threads);
    EXPECT_EQ(h.timeouts.load(), 0) << threads << " threads";
    for (std::size_t c = 0; c < h.chunks; ++c) EXPECT_EQ(h.counts.runs[c].load(), 1);
  }
}

// A worker that sleeps in its chunk, as one descheduled there would, holds
// the run up; the same run without the sleep does not. The caller's own
// chunks include its wait for that worker to wake, which on a loaded machine
// takes milliseconds, so the sleep lasts at least 20 ms and at least ten
// times what the caller's own chunks took. Without the sleep every chunk
// takes 200 us, so only a worker descheduled for milliseconds holds it up.
struct Sleepy {
  std::thread::id caller;
  bool sleep;
  Clock::time_point started = Clock::now();
  std::atomic<bool> slept{false};
  std::atomic<Clock::rep> caller_done{0};  // since `started`
};

void sleepy_chunk(void *context, std::size_t, std::size_t) {
  Sleepy &s = *static_cast<Sleepy *>(context);
  if (!s.sleep) {
    const auto until = Clock::now() + std::chrono::microseconds(200);
    while (Clock::now() < until) {
    }
    return;
  }
  if (std::this_thread::get_id() == s.caller) {
    wait_for([&] { return s.slept.load(); });
    s.caller_done.store((Clock::now() - s.started).count());
    return;
  }
  bool expected = false;
  if (!s.slept.compare_exchange_strong(expected, true)) return;
  const auto claimed = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto now = Clock::now();
    const Clock::duration caller_took(s.caller_done.load());
    if (caller_took.count() != 0 && now - claimed >= std::chrono::milliseconds(20) &&
        now - s.started > 10 * caller_took)
      return;
  }
}

TEST(WorkerPool, SaysWhenAWorkerHeldTheRunUp) {
  WorkerPool &pool = pool_of(2);
  for (bool sleep : {true, false}) {
    Sleepy s;
    s.caller = std::this_thread::get_id();
    s.sleep = sleep;
    std::lock_guard<std::mutex> lease(pool.owner());
    s.started = Clock::now();
    EXPECT_EQ(pool.run(&sleepy_chunk, &s, 0, 8, 2).held_up, sleep);
  }
}

// What a worker found of its own conditions.
struct Conditions {
  std::thread::id caller;
  std::atomic<int> seen{0};
  std::atomic<int> wrong_mode{0}, wrong_cpus{0}, wrong_name{0};
  std::size_t expected_cpus = 0;
};

void note_conditions(void *context, std::size_t, std::size_t) {
  Conditions &c = *static_cast<Conditions *>(context);
  if (std::this_thread::get_id() == c.caller) {
    wait_for([&] { return c.seen.load() >= 2; });
    return;
  }
  bool default_mode = std::fegetround() == FE_TONEAREST && fegetexcept() == 0;
#if defined(__SSE2__)
  default_mode = default_mode && _mm_getcsr() == 0x1F80;
#endif
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  c.wrong_mode += default_mode ? 0 : 1;
  c.wrong_cpus += std::size_t(CPU_COUNT(&cpus)) == c.expected_cpus ? 0 : 1;
  c.wrong_name += name == "brimwend-worker" ? 0 : 1;
  c.seen.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the other worker take one
}

// Workers started by a thread pinned to one CPU, with every trap enabled
// and rounding upward, run on every CPU of the process, in the default
// floating-point environment, under the library's name.
TEST(WorkerPool, WorkersStartInTheLibrarysConditionsWhateverTheStarters) {
  Conditions c;
  c.expected_cpus = usable_cpus();
  std::thread starter([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    std::fesetround(FE_UPWARD);
    auto *pool = new WorkerPool(3);  // its own, started here
    pool->prepare(3);
    c.caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> lease(pool->owner());
    pool->run(&note_conditions, &c, 0, 12, 3);
    fedisableexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
  });
  starter.join();
  ASSERT_GE(c.seen.load(), 2) << "the workers took no chunk";
  EXPECT_EQ(c.wrong_mode.load(), 0);
  EXPECT_EQ(c.wrong_cpus.load(), 0);
  EXPECT_EQ(c.wrong_name.load(), 0);
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Workers spin for less than a millisecond after a run, then sleep: a
// quarter of a second later, a second of idling costs no CPU to speak of.
TEST(WorkerPool, IdleWorkersCostNoCpu) {
  WorkerPool &pool = pool_of(8);
  {
    std::lock_guard<std::mutex> lease(pool.owner());
    Counts counts(64);
    pool.run(&count_chunk, &counts, 0, 64, 8);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(process_cpu_seconds() - before, 0.05);
}

}  // namespace
}  // namespace brimwend
