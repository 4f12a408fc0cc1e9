/*
 * Finds where a weight sits in the two packed layouts the vector kernels read, and computes dense
 * outputs from row-major weights in scalar code.
 */
#include "cpu/dense_kernel.h"

#include <algorithm>

namespace brimwend {

std::size_t by_input_index(std::size_t o, std::size_t i, std::size_t inputs, std::size_t outputs) {
  const std::size_t panel = o / kByInputPanel * kByInputPanel;
  // The last panel is packed at its own width, without padding.
  const std::size_t width = std::min(kByInputPanel, outputs - panel);
  return panel * inputs + i * width + (o - panel);
}

std::size_t row_blocks_index(std::size_t o, std::size_t i, std::size_t inputs,
                             std::size_t outputs) {
  const std::size_t group = o / 8 * 8;
  if (group + 8 > outputs) return o * inputs + i;
  const std::size_t block = i / 8 * 8;
  const std::size_t width = std::min<std::size_t>(8, inputs - block);
  // With 10 inputs and 16 outputs, o = 9 and i = 9 give 80 + 64 + 2 + 1 = 147, since the last
  // block is 2 wide.
  return group * inputs + block * 8 + (o - group) * width + (i - block);
}

bool dense_rows_portable(const DenseArgs &a, std::size_t first, std::size_t last) {
  for (std::size_t r = 0; r < a.rows; ++r) {
    const float *x = a.x + r * a.inputs;
    for (std::size_t o = first; o < last; ++o) {
      const float *w = a.w + o * a.inputs;
      float sum = 0.0f;
      for (std::size_t i = 0; i < a.inputs; ++i) sum += w[i] * x[i];
      a.y[r * a.outputs + o] = a.b[o] + sum;
    }
  }
  // False because a.activation was not applied; the vector kernels return true for relu and
  // linear.
  return false;
}

}  // namespace brimwend
