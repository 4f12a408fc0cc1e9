// Numbers of the form d.f (one integer digit, one to six fraction digits:
// what printf's %.6f writes for values below 10) read several at once with
// AVX2, in the same floats the plain reader gives: eight at once when each
// has all six fraction digits, else four at once.
#ifndef BRIMWEND_SHORT_DECIMALS_H
#define BRIMWEND_SHORT_DECIMALS_H

#include <cstddef>

namespace brimwend {

// How far past `p` a step may load: eight numbers of nine bytes.
constexpr std::ptrdiff_t kShortDecimalsWindow = 72;

// How many short decimals one step of the reader may take, at most.
enum class DecimalSteps { one = 1, four = 4, eight = 8 };
// "plain", "four at once" or "eight at once".
const char *decimal_steps_name(DecimalSteps steps);

// The widest steps this build has and the processor runs: eight with AVX2,
// else one (the plain reader).
DecimalSteps widest_decimal_steps();

// Reads numbers at `p` separated by commas, eight or four at a time (never
// more than `widest`), while they are all of that form, at most `count` of
// them (a multiple of four), into `out`; moves `p` to the separator after
// the last one read and returns how many were read. Every value so read is
// finite and +0 or more. Stops `kShortDecimalsWindow` bytes before `end`;
// reads nothing where widest_decimal_steps() is one.
std::size_t read_short_decimals(const char *&p, const char *end, float *out, std::size_t count,
                                DecimalSteps widest);

// The n-th comma (counting from 1) in [p, end), or null; 32 bytes at a time
// where the processor has AVX2.
const char *find_nth_comma(const char *p, const char *end, std::size_t n);
// The n-th comma (counting from 1) going back from `end` to `begin`, or null.
const char *find_nth_comma_back(const char *begin, const char *end, std::size_t n);

}  // namespace brimwend

#endif
