#include "cpu/input_layer.h"

#include <algorithm>

namespace brimwend {

static_assert(kInputParts == 4, "finish_input_layer adds four parts as two pairs");

std::size_t input_part_start(std::size_t inputs, std::size_t part) {
  return part >= kInputParts ? inputs : inputs * part / kInputParts / 8 * 8;
}

void prepare_input_layer(const Layer &first, CpuWorkspace &workspace) {
  for (std::vector<float> &partial : workspace.partial_sums) partial.resize(first.outputs);
}

void sum_outputs_by_input(ByInputKernel kernel, const Layer &layer, const float *weights_by_input,
                          const float *x, std::size_t first, std::size_t last, float *y) {
  std::fill(y + first, y + last, 0.0f);
  kernel(x, weights_by_input + first * layer.inputs, 0, layer.inputs, layer.inputs, last - first,
         y + first);
  for (std::size_t o = first; o < last; ++o) y[o] = layer.biases[o] + y[o];
}

void sum_input_part(ByInputKernel kernel, const Layer &first, CpuWorkspace &workspace,
                    const float *x, std::size_t part) {
  float *sums = workspace.partial_sums[part].data();
  std::fill(sums, sums + first.outputs, 0.0f);
  kernel(x, workspace.weight_copies.front().data(), input_part_start(first.inputs, part),
         input_part_start(first.inputs, part + 1), first.inputs, first.outputs, sums);
}

void finish_input_layer(const Layer &first, const CpuWorkspace &workspace, float *y) {
  const std::vector<float> *sums = workspace.partial_sums;
  for (std::size_t o = 0; o < first.outputs; ++o) {
    y[o] = ((sums[0][o] + sums[1][o]) + (sums[2][o] + sums[3][o])) + first.biases[o];
  }
  apply_activation(first.activation, y, 1, first.outputs, 0, first.outputs);
}

}  // namespace brimwend
