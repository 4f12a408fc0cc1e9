// Built with -mavx2 on x86-64 (and run only where the processor has it);
// elsewhere the plain reader does all the work.
#include "short_decimals.h"

#include <cstdint>
#include <cstring>

#include "platform.h"

#if defined(BRIMWEND_READER_AVX2) && defined(__AVX2__)
#include <immintrin.h>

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
// digits, zero bytes past the number), as integers: the number times 10^6.
inline __m128i millionths(__m256i groups) {
  const __m256i values = _mm256_sub_epi8(groups, _mm256_set1_epi8('0'));
  // Byte pairs (integer digit, point) and (digit, digit) into 16-bit values.
  const __m256i pairs = _mm256_maddubs_epi16(
      values, _mm256_set1_epi64x(0x010A010A010A0001));
  // Words (d, ff) and (ff, ff) into d*100+ff and ffff.
  const __m256i halves = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  const __m256i scaled = _mm256_mullo_epi32(halves, _mm256_set1_epi64x(0x0000000100002710));
  const __m256i sums = _mm256_hadd_epi32(scaled, scaled);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(sums, 0x08));
}

}  // namespace

bool short_decimals_available() { return cpu_runs_avx2(); }

bool read_four_short_decimals(const char *&p, float *out) {
  const Window window = index_window(p);
  uint64_t separators = window.commas | window.closes;
  uint64_t groups[4];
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
    std::memcpy(&groups[i], p + start, 8);
    keep[i] = length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
    start = stop + 1;
  }
  // Bytes past a number become '0', which adds nothing: d.fff is d.fff000.
  const __m256i zeros = _mm256_set1_epi8('0');
  const __m256i mask = _mm256_set_epi64x(static_cast<long long>(keep[3]), static_cast<long long>(keep[2]),
                                         static_cast<long long>(keep[1]), static_cast<long long>(keep[0]));
  const __m256i text = _mm256_set_epi64x(static_cast<long long>(groups[3]), static_cast<long long>(groups[2]),
                                         static_cast<long long>(groups[1]), static_cast<long long>(groups[0]));
  const __m256i digits = _mm256_blendv_epi8(zeros, text, mask);
  // At most 9999999 < 2^24, a float without rounding, divided once by the
  // exact 10^6: correctly rounded, as the plain reader's m / 10^k.
  const __m128 values = _mm_div_ps(_mm_cvtepi32_ps(millionths(digits)), _mm_set1_ps(1e6f));
  _mm_storeu_ps(out, values);
  p += stop;
  return true;
}

}  // namespace brimwend

#else

namespace brimwend {

bool short_decimals_available() { return false; }
bool read_four_short_decimals(const char *&, float *) { return false; }

}  // namespace brimwend

#endif
