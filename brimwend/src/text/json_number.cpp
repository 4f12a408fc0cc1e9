#include "text/json_number.h"

#include <fast_float/fast_float.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace brimwend {
namespace {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Powers of ten a float holds exactly: 10^k = 2^k * 5^k and 5^10 < 2^24.
constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int kMaxExactPower = 10;
constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 24;

// Short decimals, exactly: a mantissa of at most 2^24 is a float without
// rounding, as is 10^k for k <= 10, so m * 10^k and m / 10^k are one IEEE
// operation on exact operands, rounded once to nearest, ties to even: the
// float nearest to the decimal's value. That needs float arithmetic done in
// float (no wider intermediate), which FLT_EVAL_METHOD 0 promises.
inline bool short_decimal(uint64_t mantissa, int64_t power, float &value) {
#if FLT_EVAL_METHOD == 0
  if (mantissa > kMaxExactMantissa || power < -kMaxExactPower || power > kMaxExactPower) {
    return false;
  }
  const float m = static_cast<float>(mantissa);
  value = power < 0 ? m / kPowersOfTen[-power] : m * kPowersOfTen[power];
  return true;
#else
  (void)mantissa;
  (void)power;
  (void)value;
  return false;
#endif
}

// Appends the digits at `p` to `mantissa` (exact while at most 19 digits
// were taken in all); returns how many there were.
inline int64_t take_digits(const char *&p, const char *end, uint64_t &mantissa) {
  const char *first = p;
  while (p != end && is_digit(*p)) {
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  return p - first;
}

// The exponent's value, saturated far beyond any float's range.
inline bool take_exponent(const char *&p, const char *end, int64_t &exponent) {
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || !is_digit(*p)) return false;
  int64_t value = 0;
  for (; p != end && is_digit(*p); ++p) {
    if (value < 100000) value = value * 10 + (*p - '0');
  }
  exponent = negative ? -value : value;
  return true;
}

}  // namespace

NumberRead read_json_number(const char *&p, const char *end, float &value) {
  const char *q = p;
  const bool negative = q != end && *q == '-';
  q += negative;
  if (q == end || !is_digit(*q)) return NumberRead::malformed;
  uint64_t mantissa = 0;
  int64_t digits = 1;
  if (*q == '0') {
    ++q;  // a leading zero stands alone: 01 is not JSON
  } else {
    digits = take_digits(q, end, mantissa);
  }
  int64_t fraction = 0;
  if (q != end && *q == '.') {
    ++q;
    fraction = take_digits(q, end, mantissa);
    if (fraction == 0) return NumberRead::malformed;
  }
  int64_t exponent = 0;
  if (q != end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (!take_exponent(q, end, exponent)) return NumberRead::malformed;
  }
  if (digits + fraction <= 19 && short_decimal(mantissa, exponent - fraction, value)) {
    if (negative) value = -value;
  } else {
    // The text is a JSON number by now, which fast_float reads exactly.
    const fast_float::from_chars_result read = fast_float::from_chars(p, q, value);
    if (read.ec != std::errc() || read.ptr != q) return NumberRead::malformed;
    if (std::isinf(value)) return NumberRead::out_of_range;
  }
  p = q;
  return NumberRead::ok;
}

}  // namespace brimwend
