#include "cpu/dense_kernel.h"

#include <algorithm>

namespace brimwend {

std::size_t by_input_index(std::size_t o, std::size_t i, std::size_t inputs, std::size_t outputs) {
  const std::size_t panel = o / kByInputPanel * kByInputPanel;
  const std::size_t width = std::min(kByInputPanel, outputs - panel);
  return panel * inputs + i * width + (o - panel);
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
  return false;
}

}  // namespace brimwend
