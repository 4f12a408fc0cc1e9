#include "cpu/worker_pool.h"

#include <algorithm>
#include <cassert>
#include <thread>

#include "core/platform.h"
#include "core/word_wait.h"
#include "cpu/worker_threads.h"

namespace brimwend {
namespace {

// A worker idle this long after its last chunk sleeps: the passes of a loop
// find it awake, and an idle process costs no CPU. For the first part of it
// (set_idle_pause) it only pauses between checks, so it answers a run at
// once; after that it yields between checks, giving its core away while it
// holds no chunk.
constexpr uint64_t kSpinTicks = uint64_t{1} << 20;   // about 0.4 ms at 2.6 GHz
// Checks between two reads of the counter, which costs more than a check.
constexpr int kChecksPerTickRead = 64;
// A caller waiting for the chunks others run reads the counter only after
// this many checks, and yields between checks only once it has waited
// kYieldTicks: a wait that long is the system's, not a chunk's (a chunk
// takes microseconds, a worker woken from its sleep some 50 us), and the
// worker may be queued behind the caller. Sooner, a yield on a busy machine
// hands the caller's core to another process for a time slice: beside one
// spinning process per CPU, yielding after 256 checks made nearly every
// pass on several threads wait milliseconds.
constexpr int kChecksBeforeClock = 256;
constexpr uint64_t kYieldTicks = uint64_t{1} << 18;  // about 100 us at 2.6 GHz
// A wait longer than this, and than kHeldUpFactor times the caller's own
// work (a batch's chunks can take milliseconds each), held the run up: a
// worker descheduled by another process comes back after a time slice,
// milliseconds. Shorter stalls, as when the host takes a virtual CPU for a
// moment, are not counted: at 100 us, an idle 15-core machine sent L2 and
// XL1 to spells alone in some cases of two runs out of two.
constexpr uint64_t kHeldUpTicks = uint64_t{1} << 21;  // about 0.8 ms at 2.6 GHz
constexpr uint64_t kHeldUpFactor = 4;
// Posts fan out: the caller writes those of workers 1 to kPostFanOut, and
// worker i of those the posts of workers i + kPostFanOut, i + 2 kPostFanOut
// and so on. A core's stores to lines other cores read go out one after
// another, some 300 ticks apart here: the caller posting to 14 workers
// started its own chunk some 4,000 ticks after it began, and its last
// worker came as late.
constexpr std::size_t kPostFanOut = 4;

// A stretch's range, a thread's count of chunks done and a run's word are
// each a ticket and two 16-bit counts: the next front chunk and the end, the
// count, or the run's chunks and threads.
uint64_t pack(uint32_t ticket, std::size_t front, std::size_t back) {
  return uint64_t{ticket} << 32 | uint64_t{front} << 16 | back;
}
uint32_t ticket_of(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
std::size_t front_of(uint64_t word) { return (word >> 16) & 0xffff; }
std::size_t back_of(uint64_t word) { return word & 0xffff; }
// A run's word holds its threads in the low byte of its back and, in the
// word of a sequence's first run, the sequence's steps in the high byte, so
// that a worker reads both with the ticket, in one load.
std::size_t chunks_of(uint64_t run) { return front_of(run); }
std::size_t threads_of(uint64_t run) { return back_of(run) & 0xff; }
std::size_t steps_of(uint64_t first) { return back_of(first) >> 8; }
static_assert(WorkerPool::kMaxThreads <= 0xff && WorkerPool::kMaxSteps <= 0xff);
// Whether ticket a comes after b (they wrap).
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Thread q's stretch of the run, whole.
uint64_t fresh_range(uint64_t run, std::size_t q) {
  const std::size_t chunks = chunks_of(run), threads = threads_of(run);
  return pack(ticket_of(run), q * chunks / threads, (q + 1) * chunks / threads);
}

}  // namespace

struct WorkerPool::WorkerStart {
  WorkerPool *pool;
  std::size_t id;
  uint32_t seen;  // the ticket when the worker was started: a later run is its to join
};

WorkerPool &WorkerPool::shared() {
  static WorkerPool *pool = new WorkerPool(std::min(usable_cpus(), kMaxThreads));
  return *pool;
}

WorkerPool::WorkerPool(std::size_t size)
    : size_(std::max<std::size_t>(1, size)),
      idle_pause_(kSpinTicks),
      steps_(new StepWord[kMaxSteps]),
      stretches_(new Stretch[size_]) {}

std::size_t WorkerPool::prepare(std::size_t threads) {
  threads = std::min(threads, size_);
  std::lock_guard<std::mutex> lock(start_);
  for (std::size_t id = started_.load() + 1; id < threads; ++id) {
    try {
      // Read before the worker counts as started: a run that counts it
      // posts to it later.
      auto *start = new WorkerStart{this, id, ticket_of(stretches_[id].post.run.load())};
      try {
        start_worker_thread(&WorkerPool::worker_main, start, "brimwend-worker");
      } catch (...) {
        delete start;
        throw;
      }
    } catch (...) {
      break;  // runs use the workers there are
    }
    started_.store(id);
  }
  return started_.load() + 1;
}

void WorkerPool::worker_main(void *start) {
  const WorkerStart where = *static_cast<WorkerStart *>(start);
  delete static_cast<WorkerStart *>(start);
  where.pool->worker_loop(where.id, where.seen);
}

void WorkerPool::worker_loop(std::size_t id, uint32_t seen) {
  uint64_t idle_since = span_ticks();
  for (;;) {
    const uint64_t run = wait_for_run(id, seen, idle_since);
    seen = ticket_of(run);
    // These may already belong to a later sequence; then no chunk of its
    // runs is left to claim, and they go unused.
    const Post &post = stretches_[id].post;
    const Sequence sequence{run, post.reach.load(std::memory_order_relaxed),
                            post.task.load(std::memory_order_relaxed),
                            post.context.load(std::memory_order_relaxed),
                            post.index.load(std::memory_order_relaxed), nullptr, nullptr};
    take_sequence(sequence, id, steps_of(run));
    idle_since = span_ticks();
  }
}

uint64_t WorkerPool::wait_for_run(std::size_t id, uint32_t seen, uint64_t idle_since) {
  const std::atomic<uint64_t> &posted = stretches_[id].post.run;
  for (;;) {
    for (int check = 0; check < kChecksPerTickRead; ++check) {
      const uint64_t run = posted.load(std::memory_order_acquire);
      if (ticket_of(run) != seen) return run;
      cpu_relax();
    }
    const uint64_t idle = span_ticks() - idle_since;
    if (idle > kSpinTicks) break;
    if (idle > idle_pause_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  // Either the caller sees the sleeper's bit and moves its word, or the
  // sleeper sees the run here.
  std::atomic<uint32_t> &wake = stretches_[id].wake;
  const uint64_t bit = uint64_t{1} << id;
  for (;;) {
    const uint32_t woken = wake.load();
    sleepers_.fetch_or(bit);
    const uint64_t run = posted.load();
    if (ticket_of(run) != seen) {
      sleepers_.fetch_and(~bit);
      return run;
    }
    sleep_while_word_is(wake, woken);
  }
}

uint64_t WorkerPool::posted_by(std::size_t threads, std::size_t from) {
  uint64_t ids = 0;
  if (from == 0) {
    for (std::size_t id = 1; id <= kPostFanOut && id < threads; ++id) ids |= uint64_t{1} << id;
  } else if (from <= kPostFanOut) {
    for (std::size_t id = from + kPostFanOut; id < threads; id += kPostFanOut) {
      ids |= uint64_t{1} << id;
    }
  }
  return ids;
}

void WorkerPool::post(const Sequence &sequence, std::size_t from) {
  for (uint64_t ids = posted_by(sequence.reach, from); ids != 0; ids &= ids - 1) {
    Post &post = stretches_[__builtin_ctzll(ids)].post;
    post.reach.store(sequence.reach, std::memory_order_relaxed);
    post.task.store(sequence.task, std::memory_order_relaxed);
    post.context.store(sequence.context, std::memory_order_relaxed);
    post.index.store(sequence.index, std::memory_order_relaxed);
    post.run.store(sequence.first, std::memory_order_release);
  }
  // The later steps' words go after the caller's posts and its first claim:
  // a core's stores leave in order, each a line the workers read, so posts
  // behind them would wait for them, and a claim waits for every store
  // before it. A worker that finds a word of an earlier ticket waits for it
  // (step_word).
  if (from == 0) {
    for (std::size_t s = 1; s < steps_of(sequence.first); ++s) {
      steps_[s].index.store(sequence.steps[s].index, std::memory_order_relaxed);
      steps_[s].run.store(sequence.words[s], std::memory_order_release);
    }
  }
}

void WorkerPool::wake_sleepers(std::size_t reach, std::size_t from) {
  // Either the poster sees a sleeper's bit and moves its word, or the
  // sleeper sees its post (wait_for_run).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (uint64_t asleep = sleepers_.load() & posted_by(reach, from); asleep != 0;
       asleep &= asleep - 1) {
    std::atomic<uint32_t> &wake = stretches_[__builtin_ctzll(asleep)].wake;
    wake.fetch_add(1);
    wake_word_sleepers(wake);
  }
}

void WorkerPool::run_chunk(Task task, void *context, std::size_t index, std::size_t chunk) {
  if (!failed_.load(std::memory_order_relaxed)) {
    try {
      task(context, index, chunk);
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

bool WorkerPool::current_range(uint64_t run, std::size_t q, uint64_t &range) {
  std::atomic<uint64_t> &stretch = stretches_[q].range;
  range = stretch.load(std::memory_order_acquire);
  for (;;) {
    if (ticket_of(range) == ticket_of(run)) return true;
    if (later(ticket_of(range), ticket_of(run))) return false;
    const uint64_t fresh = fresh_range(run, q);
    if (stretch.compare_exchange_weak(range, fresh, std::memory_order_acq_rel)) {
      range = fresh;
      return true;
    }
  }
}

bool WorkerPool::take(uint64_t run, std::size_t q, bool from_front, std::size_t &chunk) {
  std::atomic<uint64_t> &stretch = stretches_[q].range;
  uint64_t range;
  if (!current_range(run, q, range)) return false;
  while (ticket_of(range) == ticket_of(run) && front_of(range) < back_of(range)) {
    const std::size_t front = front_of(range) + (from_front ? 1 : 0);
    const std::size_t back = back_of(range) - (from_front ? 0 : 1);
    if (stretch.compare_exchange_weak(range, pack(ticket_of(run), front, back),
                                      std::memory_order_acq_rel)) {
      chunk = from_front ? front - 1 : back;
      return true;
    }
  }
  return false;
}

std::size_t WorkerPool::take_part(uint64_t run, std::size_t id, Task task, void *context,
                                  std::size_t index, const Sequence *posting) {
  const uint32_t ticket = ticket_of(run);
  const std::size_t threads = threads_of(run);
  // The first chunk is claimed before the posts are written: the claim, an
  // atomic exchange, would wait for them to be out. So would the check for
  // sleepers, which comes once the thread's own stretch is over, unless some
  // were seen asleep (they take some 50 us to come).
  std::size_t chunk = 0, taken = 0;
  const bool first = take(run, id, true, chunk);
  bool seen_asleep = false;
  if (posting != nullptr) {
    post(*posting, id);
    seen_asleep = (sleepers_.load(std::memory_order_relaxed) & posted_by(posting->reach, id)) != 0;
    if (seen_asleep) wake_sleepers(posting->reach, id);
  }
  if (first) {
    run_chunk(task, context, index, chunk);
    for (++taken; take(run, id, true, chunk); ++taken) run_chunk(task, context, index, chunk);
  }
  if (posting != nullptr && !seen_asleep) wake_sleepers(posting->reach, id);
  // A thread tells its count once its own stretch is over, and again after
  // each theft: the others go on once every chunk is over, not once the
  // last thread has looked through the others' stretches.
  tell_done(id, ticket, taken);
  // The others' stretches are read all at once, then taken from where work
  // is left (a stretch of an earlier ticket is one no thread has touched in
  // this run: all its chunks are left): read one after another, each a line
  // from another core, they made M3's bare chain on 10 threads 8.2 us a pass
  // against 6.9. A thief takes every chunk it can, an owner's last one
  // included: leaving a busy owner its last chunk spared a line's move in
  // even runs, but made L1's first hundred passes on 15 CPUs 1.3 times as
  // long, their chunks' times still uneven.
  uint64_t ranges[kMaxThreads];
  for (bool found = true; found;) {
    found = false;
    for (std::size_t step = 1; step < threads; ++step) {
      ranges[step] = stretches_[(id + step) % threads].range.load(std::memory_order_acquire);
    }
    for (std::size_t step = 1; step < threads; ++step) {
      const uint64_t range = ranges[step];
      const bool untouched = later(ticket, ticket_of(range));
      if (!untouched && (ticket_of(range) != ticket || front_of(range) >= back_of(range))) {
        continue;
      }
      found = true;
      const std::size_t victim = (id + step) % threads;
      std::size_t stolen = 0;
      for (; take(run, victim, false, chunk); ++stolen) run_chunk(task, context, index, chunk);
      taken += stolen;
      if (stolen != 0) tell_done(id, ticket, taken);
    }
  }
  return taken;
}

void WorkerPool::tell_done(std::size_t id, uint32_t ticket, std::size_t chunks) {
  stretches_[id].done.store(pack(ticket, 0, chunks), std::memory_order_release);
}

uint64_t WorkerPool::step_word(std::size_t step, uint32_t ticket) const {
  for (;;) {
    const uint64_t word = steps_[step].run.load(std::memory_order_acquire);
    if (ticket_of(word) == ticket) return word;
    if (later(ticket_of(word), ticket)) return 0;
    cpu_relax();  // the caller writes it just after its posts
  }
}

bool WorkerPool::run_over(uint64_t run) const {
  const uint32_t ticket = ticket_of(run);
  std::size_t done = 0;
  for (std::size_t id = 0; id < threads_of(run); ++id) {
    const uint64_t told = stretches_[id].done.load(std::memory_order_acquire);
    // A thread goes on to a later run only once this one is over.
    if (later(ticket_of(told), ticket)) return true;
    if (ticket_of(told) == ticket) done += back_of(told);
  }
  return done >= chunks_of(run);
}

bool WorkerPool::wait_as_caller(uint64_t run, uint64_t started) {
  uint64_t waiting_since = 0, waited = 0;
  for (int checks = 0; !run_over(run); ++checks) {
    if (checks < kChecksBeforeClock) {
      cpu_relax();
      continue;
    }
    if (waiting_since == 0) waiting_since = span_ticks();
    waited = span_ticks() - waiting_since;
    if (waited > kYieldTicks) {
      std::this_thread::yield();
    } else {
      cpu_relax();
    }
  }
  return waited > kHeldUpTicks && waited > kHeldUpFactor * (waiting_since - started);
}

bool WorkerPool::take_sequence(const Sequence &sequence, std::size_t id, std::size_t steps) {
  bool held_up = false;
  uint64_t run = sequence.first;
  std::size_t index = sequence.index;
  for (std::size_t step = 0;;) {
    const uint64_t started = span_ticks();
    if (threads_of(run) == 1 && step > 0) {
      // The caller's alone: no claims, whose lines the others read last.
      std::size_t chunk = 0;
      for (; chunk < chunks_of(run); ++chunk) {
        run_chunk(sequence.task, sequence.context, index, chunk);
      }
      tell_done(0, ticket_of(run), chunk);
    } else if (id < threads_of(run)) {
      take_part(run, id, sequence.task, sequence.context, index, step == 0 ? &sequence : nullptr);
    } else if (step == 0) {
      post(sequence, id);
      wake_sleepers(sequence.reach, id);
    }
    if (id == 0) held_up |= wait_as_caller(run, started);
    // A worker goes on to the next step it has a part in, once the step
    // before that one is over: the caller's alone, or the others' last
    // chunks, so a short wait. Over means the steps before it are over too.
    uint64_t before = run;
    for (;;) {
      if (++step == steps) return held_up;
      before = run;
      if (sequence.words != nullptr) {  // the caller's own
        run = sequence.words[step];
        index = sequence.steps[step].index;
      } else {
        run = step_word(step, ticket_of(sequence.first) + uint32_t(step));
        if (run == 0) return held_up;  // a later sequence's
        index = steps_[step].index.load(std::memory_order_relaxed);
      }
      if (id < threads_of(run)) break;
    }
    if (id != 0) {
      for (uint64_t since = span_ticks(); !run_over(before);) {
        cpu_relax();
        if (span_ticks() - since > kYieldTicks) std::this_thread::yield();
      }
    }
  }
}

WorkerPool::Outcome WorkerPool::run(Task task, void *context, std::size_t index,
                                    std::size_t chunks, std::size_t threads) {
  if (chunks == 0) return {};
  const Step step{index, chunks, threads};
  return run_steps(task, context, &step, 1);
}

WorkerPool::Outcome WorkerPool::run_steps(Task task, void *context, const Step *steps,
                                          std::size_t count) {
  assert(count >= 1 && count <= kMaxSteps);
  const std::size_t workers = started_.load(std::memory_order_acquire);
  // Each step's threads, as the workers started and its chunks allow; the
  // workers see the steps up to the last they have a part in, and the
  // caller runs those after alone.
  std::size_t threads[kMaxSteps];
  std::size_t reach = 1, posted = 1;
  for (std::size_t s = 0; s < count; ++s) {
    assert(steps[s].chunks >= 1 && steps[s].chunks <= kMaxChunks);
    threads[s] = std::max<std::size_t>(
        1, std::min({steps[s].threads, workers + 1, steps[s].chunks}));
    reach = std::max(reach, threads[s]);
    if (threads[s] > 1) posted = s + 1;
  }
  if (reach <= 1) {
    for (std::size_t s = 0; s < count; ++s) {
      for (std::size_t chunk = 0; chunk < steps[s].chunks; ++chunk) {
        task(context, steps[s].index, chunk);
      }
    }
    return {};
  }
  const uint32_t first_ticket = ticket_of(run_) + 1;
  uint64_t words[kMaxSteps];
  for (std::size_t s = 0; s < count; ++s) {
    words[s] = run_ = pack(first_ticket + uint32_t(s), steps[s].chunks,
                           threads[s] | (s == 0 ? posted << 8 : 0));
  }
  const Sequence sequence{words[0], reach, task, context, steps[0].index, words, steps};
  Outcome outcome;
  outcome.held_up = take_sequence(sequence, 0, count);
  if (failed_.load(std::memory_order_relaxed)) {
    // Reset only after a failure: every chunk reads the flag, and a store to
    // it in every run would take its line from every worker's cache.
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    std::rethrow_exception(error);
  }
  return outcome;
}

}  // namespace brimwend
