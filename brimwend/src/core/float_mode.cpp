#include "core/float_mode.h"

#if defined(BRIMWEND_X86_FLOAT_MODE)
#include <xmmintrin.h>
#endif

namespace brimwend {

#if defined(BRIMWEND_X86_FLOAT_MODE)
namespace {

// The same instructions on Linux and Windows, so that no C runtime's idea of
// a default environment (mingw's FE_DFL_ENV is its own start-up choice)
// decides the library's.
//
// MXCSR: bits 0-5 are the sticky flags, 6 denormals-are-zero, 7-12 the
// masks, 13-14 the rounding, 15 flush-to-zero. 0x1F80 is every exception
// masked, rounding to nearest, subnormals kept.
constexpr uint32_t kCsrModeBits = 0xFFC0;
constexpr uint32_t kLibraryCsr = 0x1F80;
// x87 control word: bits 0-5 the masks, 10-11 the rounding. The precision
// (bits 8-9) is the platform's own, 64 bits on Linux and 53 on Windows, and
// left as it is: the library computes in SSE, where it plays no part.
constexpr uint16_t kX87ModeBits = 0x0C3F;
constexpr uint16_t kX87LibraryBits = 0x003F;

uint16_t x87_control_word() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

// The caller's precision with every exception masked and rounding to
// nearest, and no flag pending.
void enter_library_x87_mode(uint16_t caller_word) {
  const uint16_t word = static_cast<uint16_t>((caller_word & ~kX87ModeBits) | kX87LibraryBits);
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word) : "memory");
}

}  // namespace

void enter_library_float_mode() noexcept {
  enter_library_x87_mode(x87_control_word());
  _mm_setcsr(kLibraryCsr);
}

// Checked on every call: one read of each control word. Only a caller
// outside the library's mode pays for the switch; every caller's sticky
// flags come back as they were, as the library's own work raises some
// (inexact, at least) on almost every call.
StandardFloatMode::StandardFloatMode() noexcept : caller_csr_(_mm_getcsr()) {
  const uint16_t word = x87_control_word();
  if ((word & kX87ModeBits) != kX87LibraryBits) {
    // fnstenv also masks every x87 exception, before the new word is loaded.
    __asm__ __volatile__("fnstenv %0" : "=m"(caller_x87_) : : "memory");
    enter_library_x87_mode(word);
    x87_switched_ = true;
  }
  if ((caller_csr_ & kCsrModeBits) != kLibraryCsr) _mm_setcsr(kLibraryCsr);
}

StandardFloatMode::~StandardFloatMode() {
  if (x87_switched_) __asm__ __volatile__("fldenv %0" : : "m"(caller_x87_) : "memory");
  if (_mm_getcsr() != caller_csr_) _mm_setcsr(caller_csr_);
}

#else

// Elsewhere the C runtime's default environment stands for the library's,
// and every call switches: there is no portable read of the trap masks.
void enter_library_float_mode() noexcept { std::fesetenv(FE_DFL_ENV); }

StandardFloatMode::StandardFloatMode() noexcept {
  switched_ = std::fegetenv(&caller_) == 0 && std::fesetenv(FE_DFL_ENV) == 0;
}

StandardFloatMode::~StandardFloatMode() {
  if (switched_) std::fesetenv(&caller_);
}

#endif

}  // namespace brimwend
