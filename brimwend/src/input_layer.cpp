/*
 * Works out the first layer for a single input row. prepare_input_layer must run first, then
 * sum_input_part for all four parts, then finish_input_layer. Each part writes only its own buffer
 * in the workspace and only reads the copied weights, so the parts may run in any order.
 */
#include "input_layer.h"

#include <algorithm>

#include "dense_kernel.h"
#include "network.h"
#include "platform.h"

namespace brimwend {
namespace {

static_assert(kInputParts == 4, "finish_input_layer adds four parts as two pairs");

std::size_t first_layer_weight_bytes(const Network &network) {
  return network.layers().front().weights.size() * sizeof(float);
}

}  // namespace

bool sums_input_layer_by_input(const Network &network) {
  return fma_kernels_available() && network.input_size() >= kByInputMinInputs &&
         first_layer_weight_bytes(network) < kByInputMaxWeightBytes;
}

// An explicit thread setting decides alone. Only automatic looks at the weight size.
PartsSplit input_parts_split(const Network &network) {
  switch (network.cpu_threads()) {
    case CpuThreads::one:
      return PartsSplit::never;
    case CpuThreads::two:
      return PartsSplit::always;
    case CpuThreads::automatic:
      break;
  }
  return first_layer_weight_bytes(network) >= kSplitWeightBytes ? PartsSplit::always
                                                                 : PartsSplit::when_it_pays;
}

// Rounds down to a multiple of eight, so the last part takes the remainder. With 100 inputs the
// parts start at 0, 24, 48 and 72, and the last covers 28 columns.
std::size_t input_part_start(std::size_t inputs, std::size_t part) {
  return part >= kInputParts ? inputs : inputs * part / kInputParts / 8 * 8;
}

void prepare_input_layer(const Network &network, CpuWorkspace &workspace) {
  const Layer &layer = network.layers().front();
  for (std::vector<float> &partial : workspace.partial_sums) partial.resize(layer.outputs);
  if (workspace.weights_by_input_version == network.weights_version()) return;
  workspace.weights_by_input.resize(layer.weights.size());
  for (std::size_t o = 0; o < layer.outputs; ++o) {
    for (std::size_t i = 0; i < layer.inputs; ++i) {
      workspace.weights_by_input[by_input_index(o, i, layer.inputs, layer.outputs)] =
          layer.weights[o * layer.inputs + i];
    }
  }
  // Recorded last, so a resize that throws leaves the copy marked stale and the next call builds
  // it again.
  workspace.weights_by_input_version = network.weights_version();
}

void sum_input_part(const Network &network, CpuWorkspace &workspace, const float *x,
                    std::size_t part) {
  const Layer &layer = network.layers().front();
  float *sums = workspace.partial_sums[part].data();
  std::fill(sums, sums + layer.outputs, 0.0f);
  accumulate_by_input(x, workspace.weights_by_input.data(), input_part_start(layer.inputs, part),
                      input_part_start(layer.inputs, part + 1), layer.inputs, layer.outputs, sums);
}

void finish_input_layer(const Network &network, CpuWorkspace &workspace, float *y) {
  const Layer &layer = network.layers().front();
  const std::vector<float> *sums = workspace.partial_sums;
  for (std::size_t o = 0; o < layer.outputs; ++o) {
    // Keep the brackets: float addition rounds at each step. Sums of 1e8, -1e8, 1 and 0 give 1
    // here, but pairing the first with the third would lose the 1 and give 0.
    y[o] = ((sums[0][o] + sums[1][o]) + (sums[2][o] + sums[3][o])) + layer.biases[o];
  }
  apply_activation(layer.activation, y, 1, layer.outputs, 0, layer.outputs);
}

}  // namespace brimwend
