// The floating-point environment every result of the library is defined in:
// rounding to nearest, ties to even, subnormal values kept, every exception
// masked. A host program may set another mode, or unmask exceptions, on its
// thread; each call switches to this environment for its duration and gives
// the caller's back exactly (its mode, its masks and its sticky flags), so a
// reader's floats are the ones strtof gives in the default mode, a pass's
// bits do not depend on the caller, an overflowing sum is the README's
// infinity rather than a trap, and a thread started inside a call (which
// takes its creator's environment on Linux) never inherits the caller's
// traps.
#ifndef BRIMWEND_FLOAT_MODE_H
#define BRIMWEND_FLOAT_MODE_H

#include <cfenv>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && defined(__GNUC__)
#define BRIMWEND_X86_FLOAT_MODE 1
#endif

namespace brimwend {

// For the whole life of a thread the library starts: puts it in the
// library's environment, whatever the thread was given at its start.
void enter_library_float_mode() noexcept;

// For one call: the library's environment from construction to destruction,
// the caller's before and after.
class StandardFloatMode {
 public:
  StandardFloatMode() noexcept;
  ~StandardFloatMode();
  StandardFloatMode(const StandardFloatMode &) = delete;
  StandardFloatMode &operator=(const StandardFloatMode &) = delete;

 private:
#if defined(BRIMWEND_X86_FLOAT_MODE)
  // The x87 unit's environment as fnstenv stores it: 28 bytes in 64-bit and
  // 32-bit protected mode alike.
  struct X87Environment {
    uint16_t words[14];
  };
  uint32_t caller_csr_ = 0;  // MXCSR, flags included
  bool x87_switched_ = false;
  X87Environment caller_x87_{};
#else
  bool switched_ = false;
  std::fenv_t caller_{};
#endif
};

}  // namespace brimwend

#endif
