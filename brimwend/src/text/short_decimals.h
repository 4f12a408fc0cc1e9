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

// Reads numbers at `p` separated by commas, four at a time, while they are
// all of that form, at most `count` of them (a multiple of four), into
// `out`; moves `p` to the separator after the last one read and returns how
// many were read. Stops `kShortDecimalsWindow` bytes before `end`.
std::size_t read_short_decimals(const char *&p, const char *end, float *out, std::size_t count);

// The n-th comma (counting from 1) in [p, end), or null; 32 bytes at a time
// where the processor has AVX2.
const char *find_nth_comma(const char *p, const char *end, std::size_t n);
// The n-th comma (counting from 1) going back from `end` to `begin`, or null.
const char *find_nth_comma_back(const char *begin, const char *end, std::size_t n);

}  // namespace brimwend

#endif
