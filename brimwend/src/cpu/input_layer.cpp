#include "cpu/input_layer.h"

#include <algorithm>

#include "core/platform.h"
#include "cpu/dense_kernel.h"
#include "model/network.h"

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

std::size_t input_part_start(std::size_t inputs, std::size_t part) {
  return part >= kInputParts ? inputs : inputs * part / kInputParts / 8 * 8;
}

bool sums_hidden_layer_by_input(const Layer &layer) {
  return fma_kernels_available() && layer.outputs >= kByInputPanel &&
         layer.weights.size() * sizeof(float) < kSplitWeightBytes;
}

void prepare_layers_by_input(const Network &network, CpuWorkspace &workspace) {
  const std::vector<Layer> &layers = network.layers();
  if (workspace.weights_by_input.size() == layers.size() &&
      workspace.weights_by_input_version == network.weights_version()) {
    return;
  }
  workspace.weights_by_input.resize(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer &layer = layers[l];
    AlignedFloats &copy = workspace.weights_by_input[l];
    const bool by_input =
        l == 0 ? sums_input_layer_by_input(network) : sums_hidden_layer_by_input(layer);
    if (!by_input) {
      AlignedFloats().swap(copy);
      continue;
    }
    copy.resize(layer.weights.size());
    for (std::size_t o = 0; o < layer.outputs; ++o) {
      for (std::size_t i = 0; i < layer.inputs; ++i) {
        copy[by_input_index(o, i, layer.inputs, layer.outputs)] =
            layer.weights[o * layer.inputs + i];
      }
    }
  }
  workspace.weights_by_input_version = network.weights_version();
}

void prepare_input_layer(const Network &network, CpuWorkspace &workspace) {
  const Layer &layer = network.layers().front();
  for (std::vector<float> &partial : workspace.partial_sums) partial.resize(layer.outputs);
}

void sum_outputs_by_input(const Layer &layer, const float *weights_by_input, const float *x,
                          std::size_t first, std::size_t last, float *y) {
  std::fill(y + first, y + last, 0.0f);
  accumulate_by_input(x, weights_by_input + first * layer.inputs, 0, layer.inputs, layer.inputs,
                      last - first, y + first);
  for (std::size_t o = first; o < last; ++o) y[o] = layer.biases[o] + y[o];
}

void sum_input_part(const Network &network, CpuWorkspace &workspace, const float *x,
                    std::size_t part) {
  const Layer &layer = network.layers().front();
  float *sums = workspace.partial_sums[part].data();
  std::fill(sums, sums + layer.outputs, 0.0f);
  accumulate_by_input(x, workspace.weights_by_input.front().data(),
                      input_part_start(layer.inputs, part), input_part_start(layer.inputs, part + 1),
                      layer.inputs, layer.outputs, sums);
}

void finish_input_layer(const Network &network, CpuWorkspace &workspace, float *y) {
  const Layer &layer = network.layers().front();
  const std::vector<float> *sums = workspace.partial_sums;
  for (std::size_t o = 0; o < layer.outputs; ++o) {
    y[o] = ((sums[0][o] + sums[1][o]) + (sums[2][o] + sums[3][o])) + layer.biases[o];
  }
  apply_activation(layer.activation, y, 1, layer.outputs, 0, layer.outputs);
}

}  // namespace brimwend
