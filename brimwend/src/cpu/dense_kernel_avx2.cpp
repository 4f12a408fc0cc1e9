// Built with AVX2 and FMA on x86-64 and chosen only where the processor runs
// them (cpu_paths.cpp). Each output is a dot product of its weight row and
// the input row, eight lanes wide, so the weights stream past once a row;
// from row-major weights, or from a copy in row blocks whose eight rows are
// one stream, with the same operations in the same order.
#include "cpu/dense_kernel.h"

#if defined(BRIMWEND_AVX2_BUILD)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "dense_kernel_avx2.cpp is built with -mavx2 -mfma"
#endif
#include <immintrin.h>

#include "cpu/row_block_fetch.h"

namespace brimwend {
namespace {

// Lanes [0, count) set, for the last, partial step of a row; maskload reads
// nothing past them.
__m256i first_lanes(std::size_t count) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
}

// The eight lanes added in a fixed order: ((l0+l4)+(l2+l6))+((l1+l5)+(l3+l7)).
float lanes_sum(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// Row k's weights for the inputs [i, i + width) of kRows rows from w:
// row-major, or in row blocks (dense_kernel.h), where each block of inputs
// holds the rows' weights one row after another.
template <int kRows, bool kBlocks>
const float *row_weights(const float *w, int k, std::size_t i, std::size_t width,
                         std::size_t inputs) {
  return kBlocks ? w + i * kRows + k * width : w + k * inputs + i;
}

// y[o] = b[o] + w[o] . x for kRows consecutive outputs from `o`, their
// accumulators named one by one so they stay in registers. Each output's
// lanes gather every eighth product in input order; the tail's missing
// lanes add nothing.
template <int kRows, bool kBlocks, bool kAhead = false>
void dot_rows(const float *w, const float *x, std::size_t inputs, __m256i tail,
              const float *b, float *y) {
  __m256 acc[kRows];
  for (int k = 0; k < kRows; ++k) acc[k] = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= inputs; i += 8) {
    const __m256 xs = _mm256_loadu_ps(x + i);
    if (kBlocks) fetch_for_block<kAhead>(w + i * kRows);
    for (int k = 0; k < kRows; ++k) {
      const float *row = row_weights<kRows, kBlocks>(w, k, i, 8, inputs);
      acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(row), xs, acc[k]);
    }
  }
  if (i < inputs) {
    const __m256 xs = _mm256_maskload_ps(x + i, tail);
    for (int k = 0; k < kRows; ++k) {
      const float *row = row_weights<kRows, kBlocks>(w, k, i, inputs - i, inputs);
      acc[k] = _mm256_fmadd_ps(_mm256_maskload_ps(row, tail), xs, acc[k]);
    }
  }
  for (int k = 0; k < kRows; ++k) y[k] = b[k] + lanes_sum(acc[k]);
}

// relu as the activation rule has it: below zero becomes zero; NaN and -0
// stay.
void relu_in_place(float *y, std::size_t count) {
  for (std::size_t o = 0; o < count; ++o) y[o] = y[o] < 0.0f ? 0.0f : y[o];
}

// The rows past the last whole group of eight are row-major in both layouts.
template <bool kBlocks, bool kAhead = false>
bool dot_all_rows(const DenseArgs &a, std::size_t first, std::size_t last) {
  const __m256i tail = first_lanes(a.inputs % 8);
  for (std::size_t r = 0; r < a.rows; ++r) {
    const float *x = a.x + r * a.inputs;
    float *y = a.y + r * a.outputs;
    fetch_input_row(x, a.inputs);
    std::size_t o = first;
    // Eight outputs a step: eight weight loads and eight multiply-adds for
    // each load of the input, with registers to spare.
    for (; o + 8 <= last; o += 8) {
      dot_rows<8, kBlocks, kAhead>(a.w + o * a.inputs, x, a.inputs, tail, a.b + o, y + o);
    }
    for (; o < last; ++o) {
      dot_rows<1, false>(a.w + o * a.inputs, x, a.inputs, tail, a.b + o, y + o);
    }
    if (a.activation == Activation::relu) relu_in_place(y + first, last - first);
  }
  return a.activation == Activation::relu || a.activation == Activation::linear;
}

}  // namespace

bool dot_rows_avx2(const DenseArgs &a, std::size_t first, std::size_t last) {
  return dot_all_rows<false>(a, first, last);
}

bool dot_row_blocks_avx2(const DenseArgs &a, std::size_t first, std::size_t last) {
  return a.fetch_ahead ? dot_all_rows<true, true>(a, first, last)
                       : dot_all_rows<true, false>(a, first, last);
}

}  // namespace brimwend

#endif
