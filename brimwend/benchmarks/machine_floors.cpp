// Built for AVX2 and FMA, like the library's kernels.
#include "machine_floors.h"

#include <immintrin.h>

namespace brimwend::benchmarks {

float read_floats(const float *values, std::size_t count) {
  __m256 sums[8];
  for (__m256 &sum : sums) sum = _mm256_setzero_ps();
  for (std::size_t i = 0; i < count; i += 64) {
    for (int v = 0; v < 8; ++v) sums[v] = _mm256_add_ps(sums[v], _mm256_loadu_ps(values + i + 8 * v));
  }
  for (int v = 1; v < 8; ++v) sums[0] = _mm256_add_ps(sums[0], sums[v]);
  return _mm256_cvtss_f32(sums[0]);
}

float multiply_adds(std::size_t count) {
  // Sixteen chains hide the FMA latency at two issues a cycle.
  __m256 acc[16];
  for (int v = 0; v < 16; ++v) acc[v] = _mm256_set1_ps(static_cast<float>(v));
  const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(0.001f);
  for (std::size_t i = 0; i < count; i += 128) {
    for (int v = 0; v < 16; ++v) acc[v] = _mm256_fmadd_ps(acc[v], a, b);
  }
  for (int v = 1; v < 16; ++v) acc[0] = _mm256_add_ps(acc[0], acc[v]);
  return _mm256_cvtss_f32(acc[0]);
}

}  // namespace brimwend::benchmarks
