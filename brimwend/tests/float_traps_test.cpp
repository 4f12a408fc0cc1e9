// Floating-point traps on the caller's thread, on the CPU backend (see
// float_traps.h).
#include "float_traps.h"

namespace brimwend::testing {
namespace {

TEST(FloatTraps, OnTheCpuUnderEveryRoundingModeRepliesAreTheDefaultOnesAndNothingTraps) {
  expect_no_trap_under_any_rounding(false);
}

}  // namespace
}  // namespace brimwend::testing
