// One helper thread beside the caller for the CPU passes, started once and
// kept, so a split layer never pays for a thread start. It runs the chunks
// it is given and nothing else: whether to split is the caller's (cpu_plan.h,
// split_policy.h). The caller takes chunks from the front and the helper
// from the back. When both run, each keeps about the same rows (and their
// weights in its core's cache) from call to call; when the helper is asleep
// or not scheduled (a busy machine), the caller takes them all and waits for
// no more than the one chunk the helper may be computing.
#ifndef BRIMWEND_HELPER_THREAD_H
#define BRIMWEND_HELPER_THREAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "cpu/thread_placement.h"

namespace brimwend {

class HelperThread {
 public:
  using Task = void (*)(void *context, std::size_t index, std::size_t chunk);

  // A split's chunk indices share one 64-bit word with its ticket, 16 bits
  // for each end of the remaining range.
  static constexpr std::size_t kMaxChunks = 0xffff;

  // The process's helper, started on first use and never stopped (joining a
  // thread while a Windows DLL unloads would hang). Null if no thread starts.
  static HelperThread *shared();

  // One pass at a time uses the helper; the others run alone.
  std::mutex &owner() { return owner_; }

  // What a split showed of the helper, for the caller's policy.
  struct Outcome {
    std::size_t helper_chunks = 0;  // chunks the helper took
    bool woke_helper = false;       // it was asleep when offered the split
    bool helper_lagged = false;     // it finished long after the caller
    bool moved_helper = false;      // barred from the caller's CPU after it (thread_placement.h)
  };

  // Runs task(context, index, c) for every chunk c in [0, chunks), here and
  // on the helper, and returns once no chunk runs any more. When a chunk
  // throws, on either thread, the chunks not yet started are skipped and the
  // first exception is thrown here, after the other thread's chunk is over:
  // the caller never leaves while the helper still works on its data. Call
  // with owner() held and at most kMaxChunks chunks.
  Outcome run_chunks(Task task, void *context, std::size_t index, std::size_t chunks);

 private:
  HelperThread();
  void helper_loop();
  void wait_for_offer(uint32_t seen);
  void take_from_back(uint32_t ticket, Task task, void *context, std::size_t index);
  // Runs the chunk unless one has failed; keeps the first exception in `error`.
  void run_chunk(Task task, void *context, std::size_t index, std::size_t chunk,
                 std::exception_ptr &error);

  // What a split passes between the threads, in one cache line: the helper
  // finds its offer whole where it saw the ticket, and the caller its
  // helper's progress where it claims its own chunks. Spread over two lines,
  // one shared with the owner's lock, an empty hand-off took 1.4 to 1.5
  // times as long (996 against 659 ns on a 2-core virtual machine).
  alignas(64) std::atomic<uint32_t> offered_{0};
  std::atomic<bool> sleeping_{false};  // it sleeps on offered_ (core/word_wait.h)
  // A chunk threw: the rest are skipped. The helper's exception is read by
  // the caller once helper_done_ shows the helper's last chunk over.
  std::atomic<bool> failed_{false};
  // Ticket (32 bits), next front chunk and end of the back chunks (16 each).
  std::atomic<uint64_t> range_{0};
  // The offered split; the helper trusts what it read only once it has
  // claimed a chunk of the same ticket.
  std::atomic<Task> task_{nullptr};
  std::atomic<void *> context_{nullptr};
  std::atomic<std::size_t> index_{0};
  std::atomic<std::size_t> helper_done_{0};  // chunks the helper claimed, run or skipped
  std::exception_ptr helper_error_;
  bool last_offer_woke_helper_ = false;  // the caller's, under owner_
  alignas(64) std::mutex owner_;
  // Built before the thread starts, which notes its CPU there at once.
  ThreadPlacement placement_;
  std::thread helper_;
};

}  // namespace brimwend

#endif
