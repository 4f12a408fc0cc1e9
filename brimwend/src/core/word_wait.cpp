/*
 * Sleeps and wakes threads on a 32-bit word by WaitOnAddress, futex or short polling, chosen at
 * compile time. Both system waits compare the word before sleeping, so a store made just before
 * the sleep is not missed.
 */
#include "core/word_wait.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <chrono>
#include <thread>
#endif

namespace brimwend {

// The system primitives take the word's address as a plain 32-bit word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "an atomic word is the plain word");

#if defined(_WIN32)

void sleep_while_word_is(const std::atomic<uint32_t> &word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t> *>(&word), &value, sizeof value, INFINITE);
}

void wake_word_sleepers(std::atomic<uint32_t> &word) { WakeByAddressAll(&word); }

#elif defined(__linux__)

void sleep_while_word_is(const std::atomic<uint32_t> &word, uint32_t value) {
  // The result is ignored: a word already changed (EAGAIN) or a signal (EINTR) just returns early,
  // and the caller checks again.
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_word_sleepers(std::atomic<uint32_t> &word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

#else

// Elsewhere the sleeper looks again every 50 µs.
void sleep_while_word_is(const std::atomic<uint32_t> &word, uint32_t value) {
  if (word.load() == value) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Nothing to wake: each sleeper returns by itself once its pause ends.
void wake_word_sleepers(std::atomic<uint32_t> &) {}

#endif

}  // namespace brimwend
