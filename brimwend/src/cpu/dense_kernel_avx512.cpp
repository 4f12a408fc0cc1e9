// Built with AVX-512F (and AVX2 and FMA) on x86-64 and chosen only where the
// processor runs them (cpu_paths.cpp). The same fused multiply-adds as the
// avx2 kernels, in the same order, lane for lane: a 512-bit register holds
// what two of the avx2 kernels' 256-bit registers hold, so the outputs are
// the same bits. Why it pays where the weights stream from beyond the
// core's first cache: each load brings a whole cache line, and half as many
// loads and multiply-adds wait in the processor's queues for the same bytes
// in flight. On a 2-core virtual machine, one-thread one-row passes took
// 0.87 to 0.97 (M1), 0.91 to 1.04 (S3), 0.86 to 0.95 (XL1) and 0.88 (XL2)
// of the avx2 path's time, M3 1.01 to 1.05, S1 and S2 1.00, where reading
// the text sets the pace; on automatic threads M1 and M2 0.90, XL2 0.90 to
// 0.97, the rest 0.98 to 1.03 (paired medians of 12 interleaved rounds in
// one process, two to four runs each).
#include "cpu/dense_kernel.h"

#if defined(BRIMWEND_AVX2_BUILD)
#if !defined(__AVX512F__) || !defined(__AVX2__) || !defined(__FMA__)
#error "dense_kernel_avx512.cpp is built with -mavx512f -mavx2 -mfma"
#endif
// GCC's AVX-512 headers start the values they leave undefined from
// themselves, which its -Wmaybe-uninitialized takes for a read of nothing.
// Clang has no such warning (and would warn of the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <algorithm>

#include "cpu/row_block_fetch.h"
#include "text/nine_byte_decimals.h"

namespace brimwend {
namespace {

// The eight lanes added in the avx2 kernels' order:
// ((l0+l4)+(l2+l6))+((l1+l5)+(l3+l7)). Kept here rather than shared: an
// inline function built for AVX-512 in this file and for AVX2 in another
// may reach the AVX2 path as the AVX-512 one.
float lanes_sum(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

__m256 low_half(__m512 v) { return _mm512_castps512_ps256(v); }
__m256 high_half(__m512 v) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}
// Eight floats in both halves.
__m512 twice(__m256 v) {
  return _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(v)));
}
__m512 halves(__m256 low, __m256 high) {
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)),
                                             _mm256_castps_pd(high), 1));
}

__m256i first_lanes(std::size_t count) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
}

// y[o..o+8) for one group of eight rows in row blocks: register j holds rows
// 2j and 2j+1, each half the avx2 kernel's accumulator of its row.
template <bool kAhead>
void dot_row_group(const float *w, const float *x, std::size_t inputs, __m256i tail,
                   const float *b, float *y) {
  __m512 acc[4];
  for (__m512 &a : acc) a = _mm512_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= inputs; i += 8) {
    const __m512 xs = twice(_mm256_loadu_ps(x + i));
    const float *block = w + i * 8;
    fetch_for_block<kAhead>(block);
    for (int j = 0; j < 4; ++j) acc[j] = _mm512_fmadd_ps(_mm512_loadu_ps(block + 16 * j), xs, acc[j]);
  }
  if (i < inputs) {
    // The last block holds each row's t weights one row after another.
    const std::size_t t = inputs - i;
    const __m512 xs = twice(_mm256_maskload_ps(x + i, tail));
    const float *block = w + i * 8;
    for (int j = 0; j < 4; ++j) {
      const __m512 rows = halves(_mm256_maskload_ps(block + 2 * j * t, tail),
                                 _mm256_maskload_ps(block + (2 * j + 1) * t, tail));
      acc[j] = _mm512_fmadd_ps(rows, xs, acc[j]);
    }
  }
  for (int j = 0; j < 4; ++j) {
    y[2 * j] = b[2 * j] + lanes_sum(low_half(acc[j]));
    y[2 * j + 1] = b[2 * j + 1] + lanes_sum(high_half(acc[j]));
  }
}

// A full panel's 64 sums in four registers while its rows stream past.
struct PanelSums {
  __m512 a0, a1, a2, a3;

  explicit PanelSums(const float *sums)
      : a0(_mm512_loadu_ps(sums)), a1(_mm512_loadu_ps(sums + 16)),
        a2(_mm512_loadu_ps(sums + 32)), a3(_mm512_loadu_ps(sums + 48)) {}

  // The value's row of the panel's weights, times the value, into the sums.
  void add_row(float x, const float *row) {
    const __m512 value = _mm512_set1_ps(x);
    a0 = _mm512_fmadd_ps(value, _mm512_loadu_ps(row), a0);
    a1 = _mm512_fmadd_ps(value, _mm512_loadu_ps(row + 16), a1);
    a2 = _mm512_fmadd_ps(value, _mm512_loadu_ps(row + 32), a2);
    a3 = _mm512_fmadd_ps(value, _mm512_loadu_ps(row + 48), a3);
  }

  void store(float *sums) const {
    _mm512_storeu_ps(sums, a0);
    _mm512_storeu_ps(sums + 16, a1);
    _mm512_storeu_ps(sums + 32, a2);
    _mm512_storeu_ps(sums + 48, a3);
  }
};

// A full panel, two rows a step.
void accumulate_panel(const float *x, const float *w, std::size_t first, std::size_t last,
                      float *sums) {
  PanelSums panel(sums);
  std::size_t i = first;
  for (; i + 2 <= last; i += 2) {
    panel.add_row(x[i], w + i * kByInputPanel);
    panel.add_row(x[i + 1], w + (i + 1) * kByInputPanel);
  }
  if (i < last) panel.add_row(x[i], w + i * kByInputPanel);
  panel.store(sums);
}

template <bool kAhead>
bool dot_all_row_blocks(const DenseArgs &a, std::size_t first, std::size_t last) {
  const __m256i tail = first_lanes(a.inputs % 8);
  const std::size_t groups_end = first + (last - first) / 8 * 8;
  for (std::size_t r = 0; r < a.rows; ++r) {
    const float *x = a.x + r * a.inputs;
    float *y = a.y + r * a.outputs;
    fetch_input_row(x, a.inputs);
    for (std::size_t o = first; o < groups_end; o += 8) {
      dot_row_group<kAhead>(a.w + o * a.inputs, x, a.inputs, tail, a.b + o, y + o);
    }
    if (a.activation == Activation::relu) {
      for (std::size_t o = first; o < groups_end; ++o) y[o] = y[o] < 0.0f ? 0.0f : y[o];
    }
  }
  // The rows past the last whole group are row-major: the avx2 kernel's own.
  if (groups_end < last) dot_row_blocks_avx2(a, groups_end, last);
  return a.activation == Activation::relu || a.activation == Activation::linear;
}

}  // namespace

bool dot_row_blocks_avx512(const DenseArgs &a, std::size_t first, std::size_t last) {
  return a.fetch_ahead ? dot_all_row_blocks<true>(a, first, last)
                       : dot_all_row_blocks<false>(a, first, last);
}

void accumulate_by_input_avx512(const float *x, const float *w, std::size_t first, std::size_t last,
                                std::size_t inputs, std::size_t outputs, float *sums) {
  for (std::size_t o = 0; o < outputs; o += kByInputPanel) {
    const std::size_t width = std::min(kByInputPanel, outputs - o);
    if (width == kByInputPanel) {
      accumulate_panel(x, w + o * inputs, first, last, sums + o);
    } else {
      // The last, narrower panel, as the avx2 kernel sums it.
      accumulate_by_input_avx2(x, w + o * inputs, first, last, inputs, width, sums + o);
    }
  }
}

std::size_t read_and_accumulate_by_input_avx512(const char *&p, const char *end, const float *w,
                                                std::size_t first, std::size_t last, float *x,
                                                float *sums) {
  PanelSums panel(sums);
  std::size_t i = first;
  const char *next = p;
  while (i + 8 <= last && end - next >= kShortDecimalsWindow) {
    __m256 values;
    if (!eight_nines_at(next, values)) break;
    // Each value is taken back from memory, the cheapest way to spread one
    // to all lanes (a load port does it; shuffles would take the ports the
    // multiply-adds need). The empty asm makes the compiler load them and
    // not shuffle. From an aligned copy of their own: x need not be 32-byte
    // aligned, and a load from a store that crossed a cache line may wait
    // for the store to finish.
    alignas(32) float group[8];
    _mm256_store_ps(group, values);
    __asm__("" : : "r"(group) : "memory");
    _mm256_storeu_ps(x + i, values);
    const float *rows = w + i * kByInputPanel;
    // Two rows a step, as accumulate_panel. Unrolled whole, GCC's code for
    // the eight rows took 1.4 times as long on a 2-core virtual machine
    // (the four parts of S1's first layer: 2.05 against 1.50 µs, a probe
    // outside the library); clang's took the same either way.
#pragma GCC unroll 2
    for (int k = 0; k < 8; ++k) panel.add_row(group[k], rows + k * kByInputPanel);
    i += 8;
    p = next + kNineByteGroupBytes - 1;
    if (*p != ',') break;
    next = p + 1;
  }
  panel.store(sums);
  return i - first;
}

}  // namespace brimwend

#endif
