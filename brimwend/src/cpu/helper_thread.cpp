#include "cpu/helper_thread.h"

#include <cassert>
#include <chrono>
#include <optional>

#include "core/platform.h"
#include "core/word_wait.h"

namespace brimwend {
namespace {

// The helper waits this long after its last chunk before it sleeps:
// back-to-back passes find it awake, and an idle process costs no CPU. For
// the first part of it, longer than the parse of the next pass's input, it
// only pauses between checks, so it answers an offer at once; after that it
// yields between checks.
constexpr std::chrono::microseconds kHelperSpin{500};
constexpr std::chrono::microseconds kHelperPauses{30};
// While it reads the clock it misses offers: under Wine, where the clock
// is dear, reading it every 16 checks instead of every 256 put M1 to M3's
// one-row passes back near one thread's speed (medians of per-pass times
// 1.24 to 1.31 times as long); on Linux the two were alike.
constexpr int kChecksPerClockRead = 256;
// Waiting threads spin this many pauses (longer than the parse between two
// passes), then yield between checks, so a waiting thread
// sharing a core with the one it waits for (a busy machine) does not take
// that core's time.
constexpr int kSpinsBeforeYield = 256;
// A helper that finishes its chunks longer after the caller's (and its
// spinning) than kLagFactor times what the caller took for all of its own has
// lost its core on the way: that wait is the scheduler's, milliseconds. A
// helper up to a few times slower is not: with a layer in a few large
// chunks, the caller often waits for most of one, longer than its own work
// when the helper's core is the slower (measured at 1536 outputs: waits of
// 1.1 to 2.7 times the caller's work, against 18 times for lost cores), and
// the split still gains.
constexpr int kLagFactor = 4;
// Returns when the wait went on past the spinning, if it did (span_ticks):
// the counter is read only then.
template <typename Ready>
std::optional<uint64_t> spin_then_yield(Ready ready) {
  std::optional<uint64_t> yielding_since;
  for (int spins = 0; !ready(); ++spins) {
    if (spins < kSpinsBeforeYield) {
      cpu_relax();
    } else {
      if (!yielding_since) yielding_since = span_ticks();
      std::this_thread::yield();
    }
  }
  return yielding_since;
}

uint64_t pack(uint32_t ticket, std::size_t front, std::size_t back) {
  return uint64_t{ticket} << 32 | uint64_t{front} << 16 | back;
}
uint32_t ticket_of(uint64_t range) { return static_cast<uint32_t>(range >> 32); }
std::size_t front_of(uint64_t range) { return (range >> 16) & 0xffff; }
std::size_t back_of(uint64_t range) { return range & 0xffff; }

}  // namespace

HelperThread *HelperThread::shared() {
  static HelperThread *helper = [] {
    try {
      return new HelperThread();
    } catch (...) {
      return static_cast<HelperThread *>(nullptr);
    }
  }();
  return helper;
}

// Until offered work the helper only notes its CPU, which touches nothing
// adopt() sets; bars, which use what it sets, come only with offers.
HelperThread::HelperThread() : helper_([this] { helper_loop(); }) {
  placement_.adopt(helper_, "brimwend-helper");
  helper_.detach();
}

void HelperThread::run_chunk(Task task, void *context, std::size_t index, std::size_t chunk,
                             std::exception_ptr &error) {
  if (failed_.load(std::memory_order_relaxed)) return;
  try {
    task(context, index, chunk);
  } catch (...) {
    if (!error) error = std::current_exception();
    failed_.store(true, std::memory_order_relaxed);
  }
}

HelperThread::Outcome HelperThread::run_chunks(Task task, void *context, std::size_t index,
                                               std::size_t chunks) {
  assert(chunks <= kMaxChunks);
  const uint32_t ticket = offered_.load(std::memory_order_relaxed) + 1;
  task_.store(task, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  index_.store(index, std::memory_order_relaxed);
  helper_done_.store(0, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
  helper_error_ = nullptr;
  range_.store(pack(ticket, 0, chunks), std::memory_order_release);
  offered_.store(ticket);  // sequentially consistent with the helper's sleeping_
  Outcome outcome;
  outcome.woke_helper = sleeping_.load();
  if (outcome.woke_helper) wake_word_sleeper(offered_);
  std::size_t mine = 0;
  std::exception_ptr error;
  const uint64_t started = span_ticks();
  uint64_t range = range_.load(std::memory_order_acquire);
  while (front_of(range) < back_of(range)) {
    const std::size_t chunk = front_of(range);
    if (range_.compare_exchange_weak(range, pack(ticket, chunk + 1, back_of(range)),
                                     std::memory_order_acq_rel)) {
      run_chunk(task, context, index, chunk, error);
      ++mine;
      range = range_.load(std::memory_order_acquire);
    }
  }
  const auto yielding_since = spin_then_yield(
      [&] { return helper_done_.load(std::memory_order_acquire) + mine == chunks; });
  outcome.helper_chunks = chunks - mine;
  // Awake yet taking nothing, it may be sharing this CPU (thread_placement.h).
  // Found asleep by the last offer too (it spins half a millisecond before it
  // sleeps, so it has most likely not run since), it may be queued on this
  // CPU behind this thread, where the system woke it (95 % of wakes in a
  // probe on a 2-core virtual machine), whatever CPU it last ran on: M2 and
  // M3's passes then ran alone for much of a case, the helper asleep at each
  // of 35 to over 70 offers in a row.
  if (outcome.helper_chunks == 0) {
    if (!outcome.woke_helper) {
      outcome.moved_helper = placement_.move_off_my_cpu();
    } else if (last_offer_woke_helper_) {
      outcome.moved_helper = placement_.move_off_my_cpu_once_woken();
    }
  }
  last_offer_woke_helper_ = outcome.woke_helper;
  outcome.helper_lagged =
      yielding_since && span_ticks() - *yielding_since > kLagFactor * (*yielding_since - started);
  if (!error) error = helper_error_;
  if (error) std::rethrow_exception(error);
  return outcome;
}

void HelperThread::take_from_back(uint32_t ticket, Task task, void *context, std::size_t index) {
  uint64_t range = range_.load(std::memory_order_acquire);
  while (ticket_of(range) == ticket && front_of(range) < back_of(range)) {
    const std::size_t chunk = back_of(range) - 1;
    if (range_.compare_exchange_weak(range, pack(ticket, front_of(range), chunk),
                                     std::memory_order_acq_rel)) {
      run_chunk(task, context, index, chunk, helper_error_);
      helper_done_.fetch_add(1, std::memory_order_release);
      range = range_.load(std::memory_order_acquire);
    }
  }
}

// The helper notes its CPU (thread_placement.h) where it may have moved:
// once it has waited a while (it may have lost its CPU meanwhile), after each
// yield, and on waking. Offers back to back cost it nothing.
void HelperThread::wait_for_offer(uint32_t seen) {
  const auto start = std::chrono::steady_clock::now();
  bool cpu_noted = false;
  for (;;) {
    // A check is a load and a pause; the clock, dearer, is read once every
    // kChecksPerClockRead of them.
    for (int check = 0; check < kChecksPerClockRead; ++check) {
      if (offered_.load(std::memory_order_acquire) != seen) return;
      cpu_relax();
    }
    if (!cpu_noted) placement_.note_cpu();
    cpu_noted = true;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited > kHelperSpin) break;
    if (waited > kHelperPauses) {
      std::this_thread::yield();
      cpu_noted = false;
    }
  }
  // Idle, where the bar's system call delays no split (thread_placement.h).
  placement_.lift_bar();
  // Either the caller sees sleeping_ and wakes us, or we see its offer here.
  sleeping_.store(true);
  while (offered_.load() == seen) sleep_while_word_is(offered_, seen);
  sleeping_.store(false);
  placement_.note_cpu();
}

void HelperThread::helper_loop() {
  uint32_t seen = 0;
  for (;;) {
    wait_for_offer(seen);
    seen = offered_.load(std::memory_order_acquire);
    // These may already belong to a later offer; then no chunk of `seen`
    // is left to claim, and they go unused.
    const Task task = task_.load(std::memory_order_relaxed);
    void *const context = context_.load(std::memory_order_relaxed);
    const std::size_t index = index_.load(std::memory_order_relaxed);
    take_from_back(seen, task, context, index);
  }
}

}  // namespace brimwend
