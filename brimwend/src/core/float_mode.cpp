#include "core/float_mode.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace brimwend {
namespace {

// Checked on every call: a read of the rounding mode and, on x86, of the
// vector unit's control word, where flush-to-zero (bit 15) and
// denormals-are-zero (bit 6) live apart from the rounding mode.
bool in_standard_mode() {
  if (std::fegetround() != FE_TONEAREST) return false;
#if defined(__SSE2__)
  constexpr unsigned kRoundingAndFlushBits = 0xE040;
  if ((_mm_getcsr() & kRoundingAndFlushBits) != 0) return false;
#endif
  return true;
}

}  // namespace

StandardFloatMode::StandardFloatMode() noexcept {
  if (in_standard_mode()) return;
  switched_ = std::fegetenv(&caller_) == 0 && std::fesetenv(FE_DFL_ENV) == 0;
}

StandardFloatMode::~StandardFloatMode() {
  if (switched_) std::fesetenv(&caller_);
}

}  // namespace brimwend
