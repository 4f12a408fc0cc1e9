// Sleeping until a 32-bit word changes, on the system's own primitive for it:
// Linux's futex, Windows' WaitOnAddress. No lock is involved: the waker
// stores the new value and wakes. Under Wine, WaitOnAddress is a futex too,
// whereas a condition variable of the mingw C++ runtime sleeps on the
// server's semaphores: on a 2-core virtual machine those wake-ups took
// 200 to 560 µs on average, against 16 to 22 µs (medians) for this.
#ifndef BRIMWEND_WORD_WAIT_H
#define BRIMWEND_WORD_WAIT_H

#include <atomic>
#include <cstdint>

namespace brimwend {

// Sleeps while `word` holds `value`. It may also return with the value
// unchanged, so callers check again.
void sleep_while_word_is(const std::atomic<uint32_t> &word, uint32_t value);

// Wakes every thread sleeping on `word`; call after storing to it.
void wake_word_sleepers(std::atomic<uint32_t> &word);

}  // namespace brimwend

#endif
