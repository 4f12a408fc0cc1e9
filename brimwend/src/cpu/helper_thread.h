// One helper thread beside the caller for the CPU passes, started once and
// kept, so a split layer never pays for a thread start. A split layer is cut into chunks; the caller
// takes them from the front and the helper from the back. When both run,
// each keeps about the same rows (and their weights in its core's cache)
// from call to call; when the helper is asleep or not scheduled (a busy
// machine), the caller takes them all and waits for no more than the one
// chunk the helper may be computing.
#ifndef BRIMWEND_HELPER_THREAD_H
#define BRIMWEND_HELPER_THREAD_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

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

  // Runs task(context, index, c) for every chunk c in [0, chunks), here and
  // on the helper, and returns when all are done. Call with owner() held and
  // at most kMaxChunks chunks.
  void run_chunks(Task task, void *context, std::size_t index, std::size_t chunks);

  // After a split the awake helper took no chunk of, or finished long after
  // the caller, the next kAloneAfterMissedSplit splits run on the caller
  // alone, twice as many after each further miss in a row (a busy machine:
  // see helper_thread.cpp).
  static constexpr std::size_t kAloneAfterMissedSplit = 32;
  // Splits still to run on the caller alone. Call with owner() held.
  std::size_t splits_left_alone() const { return alone_left_; }
  // Whether the helper has gone to sleep, waiting for an offer to wake it.
  bool asleep() const { return sleeping_.load(); }
  // Offers the next split whatever the last ones showed, and forgets the
  // misses. Call with owner() held.
  void offer_next_split() {
    alone_left_ = 0;
    misses_in_a_row_ = 0;
  }

 private:
  HelperThread();
  void helper_loop();
  void wait_for_offer(uint32_t seen);
  void take_from_back(uint32_t ticket, Task task, void *context, std::size_t index);

  std::mutex owner_;
  // Splits left to run on the caller alone, and the offered splits missed
  // in a row (both guarded by owner_).
  std::size_t alone_left_ = 0;
  std::size_t misses_in_a_row_ = 0;
  // The offered split; the helper trusts what it read only once it has
  // claimed a chunk of the same ticket.
  std::atomic<Task> task_{nullptr};
  std::atomic<void *> context_{nullptr};
  std::atomic<std::size_t> index_{0};
  // Ticket (32 bits), next front chunk and end of the back chunks (16 each).
  std::atomic<uint64_t> range_{0};
  std::atomic<std::size_t> helper_done_{0};
  std::atomic<uint32_t> offered_{0};
  std::atomic<bool> sleeping_{false};
  std::mutex sleep_mutex_;
  std::condition_variable wake_;
  std::thread helper_;
};

}  // namespace brimwend

#endif
