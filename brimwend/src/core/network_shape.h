// A network's shape as a creation call describes it, and the caps every
// shape must keep.
#ifndef BRIMWEND_NETWORK_SHAPE_H
#define BRIMWEND_NETWORK_SHAPE_H

#include <cstddef>
#include <vector>

#include "core/activation.h"

namespace brimwend {

// Caps that keep a request from taking the machine's memory, the same on both
// devices: the weights and biases of one network, the values of one forward
// pass (rows times the widest layer), which also bounds the reply that
// ExtractOutput writes and so the width of any layer, and the number of
// layers, the input layer included, which bounds the per-layer bookkeeping
// and launches of a pass.
constexpr std::size_t kMaxParameters = std::size_t{1} << 28;
constexpr std::size_t kMaxPassValues = std::size_t{1} << 26;
constexpr std::size_t kMaxLayers = 1024;
// One row of the widest layer must fit in a pass.
constexpr std::size_t kMaxLayerValues = kMaxPassValues;

struct NetworkShape {
  std::vector<std::size_t> sizes;         // values per layer, input layer first
  std::vector<Activation> activations;    // one per layer, the input layer's first
};

}  // namespace brimwend

#endif
