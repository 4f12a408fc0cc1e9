// The process's worker threads for the CPU passes. The pool only runs the
// chunks it is given: how a layer is cut and how many threads it pays to
// use are the plan's (cpu_plan.h). Of the threads a run may use, the caller
// is the first; each owns an equal stretch of the chunks, in the same place
// from run to run, so that each core keeps its rows' weights in its own
// cache from pass to pass, and takes its own from the front; a thread done
// with its own takes the others' from the back. A worker that has not come
// (asleep, or without a core on a busy machine) so holds back nothing: the
// caller and the others take its chunks; one descheduled in the middle of a
// chunk holds back that one chunk. A sequence of runs (run_steps) is posted
// once: each thread goes on to the next run once the one before is over.
#ifndef BRIMWEND_WORKER_POOL_H
#define BRIMWEND_WORKER_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace brimwend {

class WorkerPool {
 public:
  using Task = void (*)(void *context, std::size_t index, std::size_t chunk);

  // A run's chunks, and a thread's stretch of them, are 16-bit counts in
  // one word with the run's ticket.
  static constexpr std::size_t kMaxChunks = 0xffff;
  // Threads beyond these are not started, whatever the CPUs.
  static constexpr std::size_t kMaxThreads = 64;  // one bit each in a word

  // The process's pool, sized to the CPUs the process may use (worker
  // threads start as runs first need them). Never destroyed: a worker may
  // still be asleep in it while the process exits.
  static WorkerPool &shared();
  // A pool of `size` threads, the caller included. Its workers never stop,
  // so a pool whose workers have started is never destroyed: make it with
  // new, as shared() does.
  explicit WorkerPool(std::size_t size);

  // Threads a run may use, the caller included.
  std::size_t size() const { return size_; }

  // One pass at a time uses the workers; the others run on their callers.
  std::mutex &owner() { return owner_; }

  // How long (span_ticks) an idle worker only pauses between its checks
  // before it yields between them too; the caller's policy sets it.
  void set_idle_pause(uint64_t ticks) { idle_pause_.store(ticks, std::memory_order_relaxed); }

  // Starts workers until `threads` threads (the caller included, at most
  // size()) can run, as far as the system starts them; returns how many can.
  std::size_t prepare(std::size_t threads);

  // Runs task(context, index, c) for every chunk c in [0, chunks) on the
  // caller and on up to threads - 1 workers, and returns once no chunk runs
  // any more. When a chunk throws, the chunks not yet started are skipped,
  // and the first exception is thrown here once every chunk claimed is
  // over: the caller never leaves while a worker still works on its data.
  // With one thread it runs every chunk on the caller alone. Call with
  // owner() held, or with one thread; at most kMaxChunks chunks. Says what
  // the run showed of the workers, for the caller's policy.
  struct Outcome {
    // The caller, its own chunks done, waited for the others far longer
    // than its own took: a worker lost its core inside a chunk, and the run
    // waited for the system to give it back.
    bool held_up = false;
  };
  Outcome run(Task task, void *context, std::size_t index, std::size_t chunks,
              std::size_t threads);

  // A run of a sequence: `chunks` chunks of task(context, index, c) on up to
  // `threads` threads.
  struct Step {
    std::size_t index, chunks, threads;
  };
  static constexpr std::size_t kMaxSteps = 64;
  // Runs the steps in order as run() runs each, at most kMaxSteps of them,
  // each of at least one chunk: a thread starts a step once every chunk of
  // the step before is over, seen in the threads' counts, with no post
  // between them. A line's move from core to core takes some 1,300 ticks
  // here: two runs one after another cost a worker a count's move to the
  // caller and a post's back (two through the fan-out, kPostFanOut) between
  // them; two steps, one count's move. A chunk that throws skips every chunk
  // not yet started, of every step. The outcome is held_up when any step's
  // was.
  Outcome run_steps(Task task, void *context, const Step *steps, std::size_t count);

 private:
  struct WorkerStart;
  static void worker_main(void *start);
  void worker_loop(std::size_t id, uint32_t seen);
  // Returns the word of worker `id`'s next run after ticket `seen`; spins a while
  // after `idle_since` (span_ticks), then sleeps until a run wakes worker `id`.
  uint64_t wait_for_run(std::size_t id, uint32_t seen, uint64_t idle_since);
  // A sequence as posted: its first run's word (its steps with it), and the
  // threads it posts to.
  struct Sequence {
    uint64_t first;
    std::size_t reach;
    Task task;
    void *context;
    std::size_t index;  // of the first run
    // The caller's alone: every run's word, and the steps, whose words it
    // writes for the workers with its posts.
    const uint64_t *words;
    const Step *steps;
  };
  // The workers among `threads` whose posts thread `from` writes, one bit
  // each.
  static uint64_t posted_by(std::size_t threads, std::size_t from);
  // Thread `from`'s share of the posts of the sequence.
  void post(const Sequence &sequence, std::size_t from);
  // Wakes those of the workers thread `from` posted to that sleep.
  void wake_sleepers(std::size_t reach, std::size_t from);
  // Runs thread `id`'s part of `run`: its own stretch (with `posting`, the
  // sequence's posts it writes on the way), then the others' stretches;
  // tells and returns how many chunks it ran.
  std::size_t take_part(uint64_t run, std::size_t id, Task task, void *context, std::size_t index,
                        const Sequence *posting);
  // Thread `id`'s part of the sequence's first `steps` steps; for the
  // caller, whether any of its waits for a step was held up.
  bool take_sequence(const Sequence &sequence, std::size_t id, std::size_t steps);
  // The word of the sequence's step `step`, of ticket `ticket`, once the
  // caller has written it; 0 when a later sequence has.
  uint64_t step_word(std::size_t step, uint32_t ticket) const;
  // Whether every chunk of `run` is over, as the threads have told.
  bool run_over(uint64_t run) const;
  // The caller waits until `run` is over; returns whether it was held up.
  bool wait_as_caller(uint64_t run, uint64_t started);
  // Thread `id` has seen `chunks` chunks of run `ticket` over.
  void tell_done(std::size_t id, uint32_t ticket, std::size_t chunks);
  // Stretch q's range for `run`, made for it by the first thread to touch it
  // in that run; false when the stretch already belongs to a later run.
  bool current_range(uint64_t run, std::size_t q, uint64_t &range);
  // Claims the next chunk of stretch q in `run`: its front (the owner's
  // side) or its back (a thief's).
  bool take(uint64_t run, std::size_t q, bool from_front, std::size_t &chunk);
  void run_chunk(Task task, void *context, std::size_t index, std::size_t chunk);

  const std::size_t size_;
  std::mutex owner_;
  std::mutex start_;       // starting workers
  std::atomic<std::size_t> started_{0};  // workers running, ids 1 .. started_
  std::atomic<uint64_t> idle_pause_;  // no yields before the sleep, until set

  // The latest run's word: its ticket, its chunks and its threads. Only the
  // caller reads it; each worker finds the runs it is to join in its own
  // post. No stretch is written for a run before it is offered: the first
  // thread to touch a stretch in a run makes its range, from the run's word
  // alone, so that a worker finds the whole run in the one line it waits on
  // and its own stretch in a line of its own: with the caller writing every
  // stretch first, a run of 8 chunks of 1 us a thread cost 0.9 us more than
  // its work on 2 threads and 1.4 us on 4; made by their first toucher, 0.36
  // and 0.45 us.
  uint64_t run_ = 0;
  // Workers asleep, one bit each: a run wakes only those it may use, so a
  // worker that no layer needs sleeps on through the passes.
  std::atomic<uint64_t> sleepers_{0};
  alignas(64) std::atomic<bool> failed_{false};
  std::mutex error_mutex_;
  std::exception_ptr error_;
  // Per thread, its remaining stretch (ticket, next front chunk and end);
  // on a line of its own, how many chunks it has seen over in its latest
  // run (ticket and count), and the word a worker sleeps on, which its
  // waker moves. Each thread tells its own count, which the others read: a
  // count all threads added to took a run on 10 threads from about 1 to
  // 2 us, its line passed from core to core at every chunk.
  // On a third line, the worker's post: the sequence it is to join, written
  // by its poster alone (kPostFanOut), its word stored last. A post for
  // each worker takes a line from one core to one other; one word that
  // every worker waited on went to them one after another: on 8 threads the
  // last came some 0.7 us after the run began.
  struct Post {
    std::atomic<uint64_t> run{0};
    std::atomic<std::size_t> reach{0};
    std::atomic<Task> task{nullptr};
    std::atomic<void *> context{nullptr};
    std::atomic<std::size_t> index{0};
  };
  // A sequence's runs after its first, each word with its ticket, written
  // by the caller just after its posts. A worker that reads one of a later
  // ticket than it looks for has found the sequence over; of an earlier one,
  // waits for it.
  struct alignas(64) StepWord {
    std::atomic<uint64_t> run{0};
    std::atomic<std::size_t> index{0};
  };
  std::unique_ptr<StepWord[]> steps_;
  struct alignas(64) Stretch {
    std::atomic<uint64_t> range{0};
    alignas(64) std::atomic<uint64_t> done{0};
    std::atomic<uint32_t> wake{0};
    alignas(64) Post post;
  };
  std::unique_ptr<Stretch[]> stretches_;
};

}  // namespace brimwend

#endif
