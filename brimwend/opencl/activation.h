// The activations a layer's values can pass through, with the codes the
// device kernels use for them.
#ifndef BRIMWEND_OPENCL_ACTIVATION_H
#define BRIMWEND_OPENCL_ACTIVATION_H

#include <cstddef>

namespace brimwend::opencl {

enum class Activation : int {
  linear = 0,
  relu = 1,
  sigmoid = 2,
  tanh = 3,
  leaky_relu = 4,
  softmax = 5,  // over all values of one row of the layer
};

// Applies the activation in place to one row of n values, in single precision
// with the formulas the kernels use; for the input layer, whose values arrive
// from the host.
void apply_activation(Activation activation, float leaky_slope, float *values, std::size_t n);

}  // namespace brimwend::opencl

#endif
