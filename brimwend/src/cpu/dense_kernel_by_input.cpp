// Built with AVX2 and FMA on x86-64 and called only where the processor runs
// them (cpu_paths.cpp). Every lane and the scalar tail do the same fused
// multiply-add, so an output's sum does not depend on where its column falls.
#include <algorithm>
#include <cmath>

#include "cpu/dense_kernel.h"

#if defined(BRIMWEND_AVX2_BUILD)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "dense_kernel_by_input.cpp is built with -mavx2 -mfma"
#endif
#include <immintrin.h>

namespace brimwend {
namespace {

// A full panel: 64 accumulators in eight registers while the panel's rows
// stream past once. Named one by one: kept in an array, they went through
// memory on every row.
void accumulate_panel(const float *x, const float *w, std::size_t first, std::size_t last,
                      float *sums) {
  __m256 a0 = _mm256_loadu_ps(sums), a1 = _mm256_loadu_ps(sums + 8);
  __m256 a2 = _mm256_loadu_ps(sums + 16), a3 = _mm256_loadu_ps(sums + 24);
  __m256 a4 = _mm256_loadu_ps(sums + 32), a5 = _mm256_loadu_ps(sums + 40);
  __m256 a6 = _mm256_loadu_ps(sums + 48), a7 = _mm256_loadu_ps(sums + 56);
  const auto add_row = [&](std::size_t i) {
    const __m256 value = _mm256_broadcast_ss(x + i);
    const float *row = w + i * kByInputPanel;
    a0 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row), a0);
    a1 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 8), a1);
    a2 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 16), a2);
    a3 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 24), a3);
    a4 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 32), a4);
    a5 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 40), a5);
    a6 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 48), a6);
    a7 = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 56), a7);
  };
  // Two rows a step, in order: the loop's own counting halved.
  std::size_t i = first;
  for (; i + 2 <= last; i += 2) {
    add_row(i);
    add_row(i + 1);
  }
  if (i < last) add_row(i);
  _mm256_storeu_ps(sums, a0);
  _mm256_storeu_ps(sums + 8, a1);
  _mm256_storeu_ps(sums + 16, a2);
  _mm256_storeu_ps(sums + 24, a3);
  _mm256_storeu_ps(sums + 32, a4);
  _mm256_storeu_ps(sums + 40, a5);
  _mm256_storeu_ps(sums + 48, a6);
  _mm256_storeu_ps(sums + 56, a7);
}

// Eight columns of a narrower panel whose rows are `stride` floats apart.
void accumulate_eight(const float *x, const float *w, std::size_t first, std::size_t last,
                      std::size_t stride, float *sums) {
  __m256 acc = _mm256_loadu_ps(sums);
  for (std::size_t i = first; i < last; ++i) {
    acc = _mm256_fmadd_ps(_mm256_broadcast_ss(x + i), _mm256_loadu_ps(w + i * stride), acc);
  }
  _mm256_storeu_ps(sums, acc);
}

}  // namespace

void accumulate_by_input_avx2(const float *x, const float *w, std::size_t first, std::size_t last,
                         std::size_t inputs, std::size_t outputs, float *sums) {
  for (std::size_t o = 0; o < outputs; o += kByInputPanel) {
    const std::size_t width = std::min(kByInputPanel, outputs - o);
    const float *panel = w + o * inputs;
    if (width == kByInputPanel) {
      accumulate_panel(x, panel, first, last, sums + o);
      continue;
    }
    std::size_t j = 0;
    for (; j + 8 <= width; j += 8) accumulate_eight(x, panel + j, first, last, width, sums + o + j);
    for (; j < width; ++j) {
      float sum = sums[o + j];
      for (std::size_t i = first; i < last; ++i) sum = std::fma(x[i], panel[i * width + j], sum);
      sums[o + j] = sum;
    }
  }
}

}  // namespace brimwend

#endif
