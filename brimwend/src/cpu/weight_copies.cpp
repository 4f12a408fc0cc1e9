/*
 * Lays row-major weights out in the order the one-row kernels stream them. prepare_weight_copies
 * picks each layer's layout from the plan and stamps the workspace with the weights' version, so
 * later passes return at once until that version or the layer count changes.
 */
#include "cpu/weight_copies.h"

#include <algorithm>

#include "cpu/dense_kernel.h"

namespace brimwend {

void copy_by_input(const float *weights, std::size_t inputs, std::size_t outputs, float *copy) {
  for (std::size_t panel = 0; panel < outputs; panel += kByInputPanel) {
    const std::size_t width = std::min(kByInputPanel, outputs - panel);
    float *out = copy + panel * inputs;
    for (std::size_t o = 0; o < width; ++o) {
      const float *row = weights + (panel + o) * inputs;
      // A narrower last panel is packed at its own width: with 3 outputs left, input i's weights
      // start at out[3 * i].
      for (std::size_t i = 0; i < inputs; ++i) out[i * width + o] = row[i];
    }
  }
}

// A run of each row's weights at a time.
void copy_row_blocks(const float *weights, std::size_t inputs, std::size_t outputs, float *copy) {
  std::size_t group = 0;
  for (; group + 8 <= outputs; group += 8) {
    for (std::size_t block = 0; block < inputs; block += 8) {
      const std::size_t width = std::min<std::size_t>(8, inputs - block);
      for (std::size_t k = 0; k < 8; ++k) {
        // With 10 inputs, a group's second block starts 64 floats in and its rows are 2 apart.
        std::copy_n(weights + (group + k) * inputs + block, width,
                    copy + group * inputs + block * 8 + k * width);
      }
    }
  }
  // The last outputs, fewer than eight, stay row-major.
  std::copy(weights + group * inputs, weights + outputs * inputs, copy + group * inputs);
}

void prepare_weight_copies(const CpuPlan &plan, const std::vector<Layer> &layers,
                           uint64_t weights_version, CpuWorkspace &workspace) {
  if (workspace.weight_copies.size() == layers.size() &&
      workspace.weight_copies_version == weights_version) {
    return;
  }
  workspace.weight_copies.resize(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const LayerPlan &step = plan.layers[l];
    AlignedFloats &copy = workspace.weight_copies[l];
    if (!step.by_input && !step.row_blocks) {
      // Swapping with an empty temporary releases the memory of a copy the plan does not use.
      AlignedFloats().swap(copy);
      continue;
    }
    const Layer &layer = layers[l];
    copy.resize(layer.weights.size());
    const auto copy_into = step.by_input ? &copy_by_input : &copy_row_blocks;
    copy_into(layer.weights.data(), layer.inputs, layer.outputs, copy.data());
  }
  workspace.weight_copies_version = weights_version;
}

}  // namespace brimwend
