// The connection from one layer to the next, as plain data: what the network
// holds, the CPU pass reads and an accelerator uploads.
#ifndef BRIMWEND_LAYER_H
#define BRIMWEND_LAYER_H

#include <cstddef>
#include <vector>

#include "core/activation.h"
#include "core/aligned_floats.h"

namespace brimwend {

struct Layer {
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  Activation activation = Activation::linear;  // applied to this layer's outputs
  double weight_bound = 0;  // initial weights are uniform in [-weight_bound, weight_bound)
  double bias_bound = 0;    // likewise the biases
  AlignedFloats weights;  // outputs x inputs, row-major: row o feeds output o
  AlignedFloats biases;   // outputs
};

}  // namespace brimwend

#endif
