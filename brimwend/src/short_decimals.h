// Four numbers of the form d.f (one integer digit, one to six fraction
// digits: what printf's %.6f writes for values below 10) read at once with
// AVX2, in the same floats the plain reader gives.
#ifndef BRIMWEND_SHORT_DECIMALS_H
#define BRIMWEND_SHORT_DECIMALS_H

#include <cstddef>

namespace brimwend {

// How far past `p` the four-at-once reader may load.
constexpr std::ptrdiff_t kShortDecimalsWindow = 72;

// Whether this build has the AVX2 reader and the processor runs it.
bool short_decimals_available();

// Reads four numbers at `p` separated by commas, the fourth followed by a
// comma or `]`, into out[0..3], and moves `p` to the byte after the fourth;
// returns false, reading nothing, when they are not all of that form. The
// text must hold at least kShortDecimalsWindow bytes from `p`.
bool read_four_short_decimals(const char *&p, float *out);

}  // namespace brimwend

#endif
