// The floating-point mode every result of the library is defined in:
// rounding to nearest, ties to even, with subnormal values kept. A host
// program may set another mode on its thread; each call switches to this one
// for its duration and back, so a reader's floats are the ones strtof gives
// in the default mode, a pass's bits do not depend on the caller, and the
// caller's share of a split pass agrees with the helper thread's, which
// never leaves this mode.
#ifndef BRIMWEND_FLOAT_MODE_H
#define BRIMWEND_FLOAT_MODE_H

#include <cfenv>

namespace brimwend {

class StandardFloatMode {
 public:
  StandardFloatMode() noexcept;
  ~StandardFloatMode();
  StandardFloatMode(const StandardFloatMode &) = delete;
  StandardFloatMode &operator=(const StandardFloatMode &) = delete;

 private:
  bool switched_ = false;
  std::fenv_t caller_{};
};

}  // namespace brimwend

#endif
