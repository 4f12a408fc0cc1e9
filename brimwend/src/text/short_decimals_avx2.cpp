// Built with -mavx2 on x86-64 (and run only where the processor has it);
// elsewhere the plain reader does all the work.
#include "text/short_decimals.h"

#include <cstdint>

#include "core/platform.h"
#include "core/processor.h"

namespace brimwend {
namespace {

const char *nth_comma_plain(const char *p, const char *end, std::size_t n) {
  for (; n > 0 && p < end; ++p) {
    if (*p == ',' && --n == 0) return p;
  }
  return nullptr;
}

const char *nth_comma_back_plain(const char *begin, const char *end, std::size_t n) {
  for (const char *p = end; n > 0 && p > begin;) {
    if (*--p == ',' && --n == 0) return p;
  }
  return nullptr;
}

}  // namespace

const char *decimal_steps_name(DecimalSteps steps) {
  switch (steps) {
    case DecimalSteps::one:
      return "plain";
    case DecimalSteps::four:
      return "four at once";
    case DecimalSteps::eight:
      return "eight at once";
  }
  return "plain";
}

}  // namespace brimwend

#if defined(BRIMWEND_AVX2_BUILD) && defined(__AVX2__)
#include <immintrin.h>

#include "text/nine_byte_decimals.h"

namespace brimwend {
namespace {

inline uint64_t bits64(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

struct Window {
  uint64_t commas, closes, digits, points;
};

// One bit per byte of the 64 bytes at p for each kind of byte that matters.
inline Window index_window(const char *p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  const auto equal = [&](char c) {
    const __m256i byte = _mm256_set1_epi8(c);
    return bits64(_mm256_cmpeq_epi8(low, byte), _mm256_cmpeq_epi8(high, byte));
  };
  const auto digit = [&](__m256i v) {
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
  };
  return {equal(','), equal(']'), bits64(digit(low), digit(high)), equal('.')};
}

// The digits of four numbers, one per 8-byte group (digit, point, up to six
// digits, '0' bytes past the number), as integers: the number times 10^6.
inline __m128i millionths(__m256i groups) {
  const __m256i values = _mm256_sub_epi8(groups, _mm256_set1_epi8('0'));
  // Byte pairs (integer digit, point) and (digit, digit) into 16-bit values.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi64x(0x010A010A010A0001));
  // Words (d, ff) and (ff, ff) into d*100+ff and ffff, then into d*10^6+ffffff.
  const __m256i halves = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  const __m256i packed = _mm256_packus_epi32(halves, halves);
  const __m256i whole = _mm256_madd_epi16(packed, _mm256_set1_epi32(0x00012710));
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(whole, 0x08));
}

inline __m256i four_groups(const char *p, const unsigned start[4]) {
  const auto group = [&](int i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + start[i]));
  };
  return _mm256_set_m128i(_mm_unpacklo_epi64(group(2), group(3)),
                          _mm_unpacklo_epi64(group(0), group(1)));
}

// At most 9999999 < 2^24, a float without rounding, divided once by the
// exact 10^6: correctly rounded, as the plain reader's m / 10^k.
inline void store_four(__m256i groups, float *out) {
  _mm_storeu_ps(out, _mm_div_ps(_mm_cvtepi32_ps(millionths(groups)), _mm_set1_ps(1e6f)));
}

// Separators after bytes 8, 17, 26 and 35: four numbers of eight bytes,
// what %.6f writes for values below 10, the common case checked at once.
constexpr uint64_t kCommasOfEight = uint64_t{1} << 8 | uint64_t{1} << 17 | uint64_t{1} << 26;
constexpr uint64_t kSeparatorsOfEight = kCommasOfEight | uint64_t{1} << 35;
constexpr uint64_t kPointsOfEight = uint64_t{1} << 1 | uint64_t{1} << 10 | uint64_t{1} << 19 |
                                    uint64_t{1} << 28;
constexpr uint64_t kSpanOfEight = (uint64_t{1} << 36) - 1;
constexpr uint64_t kDigitsOfEight = kSpanOfEight & ~kSeparatorsOfEight & ~kPointsOfEight;

inline bool four_of_eight(const Window &w) {
  return ((w.commas | w.closes) & kSpanOfEight) == kSeparatorsOfEight &&
         (w.commas & kCommasOfEight) == kCommasOfEight &&
         (w.digits & kSpanOfEight) == kDigitsOfEight &&
         (w.points & kSpanOfEight) == kPointsOfEight;
}

// Four numbers at p, the first three followed by a comma, the fourth by a
// comma or `]`; p moves to the fourth's separator. False, reading nothing,
// unless all four have the form.
bool read_four(const char *&p, float *out) {
  const Window window = index_window(p);
  if (four_of_eight(window)) {
    static constexpr unsigned kStarts[4] = {0, 9, 18, 27};
    store_four(four_groups(p, kStarts), out);
    p += 35;
    return true;
  }
  uint64_t separators = window.commas | window.closes;
  unsigned starts[4];
  uint64_t keep[4];
  unsigned start = 0;
  unsigned stop = 0;
  for (int i = 0; i < 4; ++i) {
    if (separators == 0) return false;
    stop = static_cast<unsigned>(__builtin_ctzll(separators));
    separators &= separators - 1;
    const unsigned length = stop - start;
    if (length < 3 || length > 8) return false;
    if (i < 3 && !((window.commas >> stop) & 1)) return false;
    const uint64_t span = (uint64_t{1} << length) - 1;
    if (((window.digits >> start) & span) != (span & ~uint64_t{2})) return false;
    if (!((window.points >> start) & 2)) return false;
    starts[i] = start;
    keep[i] = length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
    start = stop + 1;
  }
  // Bytes past a number become '0', which adds nothing: d.fff is d.fff000.
  const __m256i mask = _mm256_set_epi64x(
      static_cast<long long>(keep[3]), static_cast<long long>(keep[2]),
      static_cast<long long>(keep[1]), static_cast<long long>(keep[0]));
  store_four(_mm256_blendv_epi8(_mm256_set1_epi8('0'), four_groups(p, starts), mask), out);
  p += stop;
  return true;
}

// Eight numbers d.dddddd at p (nine_byte_decimals.h); p moves to the
// eighth's separator. False, reading nothing, unless all eight have the form.
bool read_eight(const char *&p, float *out) {
  __m256 values;
  if (!eight_nines_at(p, values)) return false;
  _mm256_storeu_ps(out, values);
  p += kNineByteGroupBytes - 1;
  return true;
}

// One bit per comma among the 64 bytes at p.
inline uint64_t comma_bits(const char *p) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  return bits64(_mm256_cmpeq_epi8(low, comma), _mm256_cmpeq_epi8(high, comma));
}

}  // namespace

DecimalSteps widest_decimal_steps() {
  return processor_features().avx2 ? DecimalSteps::eight : DecimalSteps::one;
}

const char *find_nth_comma(const char *p, const char *end, std::size_t n) {
  if (n == 0) return nullptr;
  if (!processor_features().avx2) return nth_comma_plain(p, end, n);
  for (; end - p >= 64; p += 64) {
    uint64_t commas = comma_bits(p);
    const std::size_t found = static_cast<std::size_t>(__builtin_popcountll(commas));
    if (found < n) {
      n -= found;
      continue;
    }
    while (--n > 0) commas &= commas - 1;
    return p + __builtin_ctzll(commas);
  }
  return nth_comma_plain(p, end, n);
}

const char *find_nth_comma_back(const char *begin, const char *end, std::size_t n) {
  if (n == 0) return nullptr;
  if (!processor_features().avx2) return nth_comma_back_plain(begin, end, n);
  for (; end - begin >= 64; end -= 64) {
    const char *p = end - 64;
    uint64_t commas = comma_bits(p);
    const std::size_t found = static_cast<std::size_t>(__builtin_popcountll(commas));
    if (found < n) {
      n -= found;
      continue;
    }
    // The n-th highest set bit.
    while (--n > 0) commas &= ~(uint64_t{1} << (63 - __builtin_clzll(commas)));
    return p + (63 - __builtin_clzll(commas));
  }
  return nth_comma_back_plain(begin, end, n);
}

std::size_t read_short_decimals(const char *&p, const char *end, float *out, std::size_t count,
                                DecimalSteps widest) {
  if (widest == DecimalSteps::one || widest_decimal_steps() == DecimalSteps::one) return 0;
  const bool eights = widest == DecimalSteps::eight;
  std::size_t read = 0;
  while (read + 4 <= count) {
    if (read > 0 && *p != ',') break;
    const char *next = read > 0 ? p + 1 : p;
    if (end - next < kShortDecimalsWindow) break;
    if (eights && read + 8 <= count && read_eight(next, out + read)) {
      read += 8;
    } else if (read_four(next, out + read)) {
      read += 4;
    } else {
      break;
    }
    p = next;
  }
  return read;
}

}  // namespace brimwend

#else

namespace brimwend {

DecimalSteps widest_decimal_steps() { return DecimalSteps::one; }
std::size_t read_short_decimals(const char *&, const char *, float *, std::size_t, DecimalSteps) {
  return 0;
}

const char *find_nth_comma(const char *p, const char *end, std::size_t n) {
  return nth_comma_plain(p, end, n);
}

const char *find_nth_comma_back(const char *begin, const char *end, std::size_t n) {
  return nth_comma_back_plain(begin, end, n);
}

}  // namespace brimwend

#endif
