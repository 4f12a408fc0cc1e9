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
// another, each a line's move, some 300 ticks here: the caller posting to 14
// workers started its own chunk some 4,000 ticks after it began, and its
// last worker came as late.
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
std::size_t chunks_of(uint64_t run) { return front_of(run); }
std::size_t threads_of(uint64_t run) { return back_of(run); }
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
    : size_(std::max<std::size_t>(1, size)), idle_pause_(kSpinTicks), stretches_(new Stretch[size_]) {}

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
    // These may already belong to a later run; then no chunk of `run` is
    // left to claim, and they go unused.
    const Post &post = stretches_[id].post;
    take_part(run, id, post.task.load(std::memory_order_relaxed),
              post.context.load(std::memory_order_relaxed),
              post.index.load(std::memory_order_relaxed));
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

uint64_t WorkerPool::posted_by(uint64_t run, std::size_t from) {
  const std::size_t threads = threads_of(run);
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

void WorkerPool::post(uint64_t run, std::size_t from, Task task, void *context,
                      std::size_t index) {
  for (uint64_t ids = posted_by(run, from); ids != 0; ids &= ids - 1) {
    Post &post = stretches_[__builtin_ctzll(ids)].post;
    post.task.store(task, std::memory_order_relaxed);
    post.context.store(context, std::memory_order_relaxed);
    post.index.store(index, std::memory_order_relaxed);
    post.run.store(run, std::memory_order_release);
  }
}

void WorkerPool::wake_sleepers(uint64_t run, std::size_t from) {
  // Either the poster sees a sleeper's bit and moves its word, or the
  // sleeper sees its post (wait_for_run).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (uint64_t asleep = sleepers_.load() & posted_by(run, from); asleep != 0;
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
                                  std::size_t index) {
  const uint32_t ticket = ticket_of(run);
  const std::size_t threads = threads_of(run);
  // The first chunk is claimed before the posts are written: the claim, an
  // atomic exchange, would wait for them to be out. So would the check for
  // sleepers, which comes once the thread's own stretch is over, unless some
  // were seen asleep (they take some 50 us to come).
  std::size_t chunk = 0, taken = 0;
  const bool first = take(run, id, true, chunk);
  post(run, id, task, context, index);
  const bool seen_asleep = (sleepers_.load(std::memory_order_relaxed) & posted_by(run, id)) != 0;
  if (seen_asleep) wake_sleepers(run, id);
  if (first) {
    run_chunk(task, context, index, chunk);
    for (++taken; take(run, id, true, chunk); ++taken) run_chunk(task, context, index, chunk);
  }
  if (!seen_asleep) wake_sleepers(run, id);
  // A worker tells its count once its own stretch is over, and again after
  // each theft: the caller leaves once every chunk is over, not once the
  // last worker has looked through the others' stretches.
  if (id != 0) tell_done(id, ticket, taken);
  // The others' stretches are read all at once, then taken from where work
  // is left (a stretch of an earlier ticket is one no thread has touched in
  // this run: all its chunks are left): read one after another, each a line
  // from another core, they made M3's bare chain on 10 threads 8.2 us a pass
  // against 6.9. A thief takes every chunk it can, an owner's last one
  // included: leaving a busy owner its last chunk spared a line's move in
  // even runs, but made L1's first hundred passes on 15 CPUs 1.3 times as
  // long, their chunks' times still uneven.
  uint64_t ranges[kMaxThreads];
  const std::size_t reach = threads;
  for (bool found = true; found;) {
    found = false;
    for (std::size_t step = 1; step < reach; ++step) {
      ranges[step] = stretches_[(id + step) % threads].range.load(std::memory_order_acquire);
    }
    for (std::size_t step = 1; step < reach; ++step) {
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
      if (id != 0 && stolen != 0) tell_done(id, ticket, taken);
    }
  }
  return taken;
}

void WorkerPool::tell_done(std::size_t id, uint32_t ticket, std::size_t chunks) {
  stretches_[id].done.store(pack(ticket, 0, chunks), std::memory_order_release);
}

std::size_t WorkerPool::workers_done(uint32_t ticket, std::size_t threads) const {
  std::size_t done = 0;
  for (std::size_t id = 1; id < threads; ++id) {
    const uint64_t told = stretches_[id].done.load(std::memory_order_acquire);
    if (ticket_of(told) == ticket) done += back_of(told);
  }
  return done;
}

WorkerPool::Outcome WorkerPool::run(Task task, void *context, std::size_t index,
                                    std::size_t chunks, std::size_t threads) {
  assert(chunks <= kMaxChunks);
  threads = std::min({threads, started_.load(std::memory_order_acquire) + 1, chunks});
  if (threads <= 1) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) task(context, index, chunk);
    return {};
  }
  const uint64_t started = span_ticks();
  const uint64_t run = run_ = pack(ticket_of(run_) + 1, chunks, threads);
  const std::size_t mine = take_part(run, 0, task, context, index);
  const uint32_t ticket = ticket_of(run);
  uint64_t waiting_since = 0, waited = 0;
  for (int checks = 0; mine + workers_done(ticket, threads) < chunks; ++checks) {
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
  if (failed_.load(std::memory_order_relaxed)) {
    // Reset only after a failure: every chunk reads the flag, and a store to
    // it in every run would take its line from every worker's cache.
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    std::rethrow_exception(error);
  }
  Outcome outcome;
  outcome.held_up = waited > kHeldUpTicks && waited > kHeldUpFactor * (waiting_since - started);
  return outcome;
}

}  // namespace brimwend
