// Eight numbers of nine bytes, d.dddddd and a separator: what %.6f writes
// for values below 10, the form of simple_bench's input rows. Checked and
// converted in one AVX2 step, for the reader (short_decimals_avx2.cpp) and
// for a kernel that sums the values as it reads them (dense_kernel.h).
//
// Include only where AVX2 is enabled. Everything here has internal linkage:
// each file gets its own copy, built with that file's instruction set, so an
// AVX-512 file's copy can never stand in for an AVX2 file's.
#ifndef BRIMWEND_NINE_BYTE_DECIMALS_H
#define BRIMWEND_NINE_BYTE_DECIMALS_H

#if !defined(__AVX2__)
#error "nine_byte_decimals.h needs AVX2"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "text/short_decimals.h"

namespace brimwend {
namespace {

// The bytes eight_nines_at reads from p: p[0] to p[71], the last separator.
constexpr std::ptrdiff_t kNineByteGroupBytes = 72;
static_assert(kNineByteGroupBytes <= kShortDecimalsWindow, "a step stays in the reader's window");

// Each byte's class is fixed by its place, so one subtraction and one bound
// per byte check all 71 bytes before the last separator, which may be a
// comma or `]`.
struct alignas(32) NinesPattern {
  uint8_t low[96];    // a byte b fits when b - low <= span, unsigned
  uint8_t span[96];
};

constexpr NinesPattern nines_pattern() {
  NinesPattern pattern{};
  for (int i = 0; i < 96; ++i) {
    const int place = i % 9;
    pattern.low[i] = place == 1 ? '.' : place == 8 ? ',' : '0';
    pattern.span[i] = place == 1 || place == 8 ? 0 : 9;
    if (i >= 71) pattern.low[i] = 0, pattern.span[i] = 0xff;  // the last separator, and beyond
  }
  return pattern;
}

constexpr NinesPattern kNines = nines_pattern();

inline __m256i fits_nines(__m256i bytes, int at) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i *>(kNines.low + at));
  const __m256i span = _mm256_load_si256(reinterpret_cast<const __m256i *>(kNines.span + at));
  const __m256i offset = _mm256_sub_epi8(bytes, low);
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
}

inline bool eight_of_nine(const char *p) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  const __m256i third = _mm256_castsi128_si256(
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 64)));  // the rest is zero: fits
  const __m256i fits = _mm256_and_si256(_mm256_and_si256(fits_nines(first, 0), fits_nines(second, 32)),
                                        fits_nines(third, 64));
  return _mm256_movemask_epi8(fits) == -1 && (p[71] == ',' || p[71] == ']');
}

// Two 8-byte groups, at p and at p + 9, in one register.
inline __m128i two_groups(const char *p) {
  int64_t second;
  std::memcpy(&second, p + 9, sizeof second);
  return _mm_insert_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), second, 1);
}

// d.dddddd to d * 10^6 + dddddd for the eight numbers of nine bytes at p,
// in order: byte pairs into words, words into d*100+ff and ffff, those
// into d*10^6+ffffff, two registers at once, the two packed together.
inline __m256i eight_millionths(const char *p) {
  const auto halves = [](__m256i groups) {
    const __m256i values = _mm256_sub_epi8(groups, _mm256_set1_epi8('0'));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi64x(0x010A010A010A0001));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  };
  const __m256i first = _mm256_set_m128i(two_groups(p + 18), two_groups(p));
  const __m256i second = _mm256_set_m128i(two_groups(p + 54), two_groups(p + 36));
  // Each lane packs two numbers of each register: numbers 0 1 4 5 | 2 3 6 7.
  const __m256i packed = _mm256_packus_epi32(halves(first), halves(second));
  const __m256i whole = _mm256_madd_epi16(packed, _mm256_set1_epi32(0x00012710));
  return _mm256_permute4x64_epi64(whole, 0xD8);
}

// The eight numbers d.dddddd at p, the first seven followed by a comma, the
// eighth by a comma or `]` (at p[71]), into `values`; false, reading
// nothing, unless all eight have the form. Reads p[0] to p[71]. Each value
// is below 2^24, a float without rounding, divided once by the exact 10^6:
// correctly rounded, the float strtof gives.
inline bool eight_nines_at(const char *p, __m256 &values) {
  if (!eight_of_nine(p)) return false;
  values = _mm256_div_ps(_mm256_cvtepi32_ps(eight_millionths(p)), _mm256_set1_ps(1e6f));
  return true;
}

}  // namespace
}  // namespace brimwend

#endif
