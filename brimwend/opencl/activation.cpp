/*
 * Applies an activation on the host, in place, to one row of floats. Linear returns at once,
 * softmax takes its own path because each result depends on the whole row, and the others go value
 * by value through a switch.
 */
#include "activation.h"

#include <cmath>

namespace brimwend::opencl {
namespace {

float activate(Activation activation, float leaky_slope, float value) {
  switch (activation) {
    case Activation::relu: return value > 0.0f ? value : 0.0f;
    case Activation::sigmoid: return 1.0f / (1.0f + std::exp(-value));
    case Activation::tanh: return std::tanh(value);
    case Activation::leaky_relu: return value > 0.0f ? value : leaky_slope * value;
    default: return value;
  }
}

void softmax(float *values, std::size_t n) {
  float largest = -INFINITY;
  for (std::size_t i = 0; i < n; ++i) largest = std::fmax(largest, values[i]);
  float total = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // With finite input the exponents are at most 0, so exp cannot overflow: {1000, 1000} becomes
    // {1, 1}, then {0.5, 0.5}.
    values[i] = std::exp(values[i] - largest);
    total += values[i];
  }
  for (std::size_t i = 0; i < n; ++i) values[i] /= total;
}

}  // namespace

void apply_activation(Activation activation, float leaky_slope, float *values, std::size_t n) {
  if (activation == Activation::linear) return;
  if (activation == Activation::softmax) {
    softmax(values, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) values[i] = activate(activation, leaky_slope, values[i]);
}

}  // namespace brimwend::opencl
