// Built with AVX2 and FMA on x86-64 and called only where the processor runs
// them (see input_layer.cpp). Every lane and the scalar tail do the same fused
// multiply-add, so an output's sum does not depend on where its column falls.
#include <algorithm>
#include <cmath>

#include "dense_kernel.h"

#if defined(BRIMWEND_EIGEN_KERNEL_AVX2) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace brimwend {
namespace {

// Up to Vectors x 8 accumulators stay in registers while the panel's rows
// (`stride` floats apart) stream past once.
template <std::size_t Vectors>
void accumulate_vectors(const float *x, const float *w, std::size_t first, std::size_t last,
                        std::size_t stride, float *sums) {
  __m256 acc[Vectors];
  for (std::size_t v = 0; v < Vectors; ++v) acc[v] = _mm256_loadu_ps(sums + 8 * v);
  for (std::size_t i = first; i < last; ++i) {
    const __m256 value = _mm256_broadcast_ss(x + i);
    const float *row = w + i * stride;
    for (std::size_t v = 0; v < Vectors; ++v) {
      acc[v] = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 8 * v), acc[v]);
    }
  }
  for (std::size_t v = 0; v < Vectors; ++v) _mm256_storeu_ps(sums + 8 * v, acc[v]);
}

using VectorsKernel = void (*)(const float *, const float *, std::size_t, std::size_t,
                               std::size_t, float *);
constexpr VectorsKernel kVectors[] = {nullptr,
                                      accumulate_vectors<1>,
                                      accumulate_vectors<2>,
                                      accumulate_vectors<3>,
                                      accumulate_vectors<4>,
                                      accumulate_vectors<5>,
                                      accumulate_vectors<6>,
                                      accumulate_vectors<7>,
                                      accumulate_vectors<8>};
static_assert(sizeof(kVectors) / sizeof(kVectors[0]) == kByInputPanel / 8 + 1);

}  // namespace

void accumulate_by_input(const float *x, const float *w, std::size_t first, std::size_t last,
                         std::size_t inputs, std::size_t outputs, float *sums) {
  for (std::size_t o = 0; o < outputs; o += kByInputPanel) {
    const std::size_t width = std::min(kByInputPanel, outputs - o);
    const float *panel = w + o * inputs;
    const std::size_t vectors = width / 8;
    if (vectors > 0) kVectors[vectors](x, panel, first, last, width, sums + o);
    for (std::size_t j = vectors * 8; j < width; ++j) {
      float sum = sums[o + j];
      for (std::size_t i = first; i < last; ++i) sum = std::fma(x[i], panel[i * width + j], sum);
      sums[o + j] = sum;
    }
  }
}

}  // namespace brimwend

#else

namespace brimwend {

// Never called in a build without AVX2 and FMA: the first layer then goes
// through the row-major kernels.
void accumulate_by_input(const float *, const float *, std::size_t, std::size_t, std::size_t,
                         std::size_t, float *) {}

}  // namespace brimwend

#endif
