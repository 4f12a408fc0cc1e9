// Floating-point traps on the caller's thread, on the accelerator, the first
// EnableGPU (the driver's loading and its threads' start) made under them
// (see float_traps.h).
#include "float_traps.h"

namespace brimwend::testing {
namespace {

TEST(FloatTraps, OnTheAcceleratorUnderEveryRoundingModeRepliesAreTheDefaultOnesAndNothingTraps) {
  expect_no_trap_under_any_rounding(true);
}

}  // namespace
}  // namespace brimwend::testing
