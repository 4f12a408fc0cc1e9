// A plain double-precision forward pass over a network's own weights, the
// yardstick for the library's float passes.
#ifndef BRIMWEND_TESTS_REFERENCE_H
#define BRIMWEND_TESTS_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "network.h"

namespace brimwend::testing {

inline void activate(Activation activation, std::vector<double> &values) {
  switch (activation) {
    case Activation::linear: break;
    case Activation::relu: for (double &v : values) v = std::max(v, 0.0); break;
    case Activation::sigmoid: for (double &v : values) v = 1 / (1 + std::exp(-v)); break;
    case Activation::tanh: for (double &v : values) v = std::tanh(v); break;
    case Activation::leaky_relu:
      for (double &v : values) v = v > 0 ? v : 0.01 * v;
      break;
    case Activation::softmax: {
      const double largest = *std::max_element(values.begin(), values.end());
      double total = 0;
      for (double &v : values) total += v = std::exp(v - largest);
      for (double &v : values) v /= total;
      break;
    }
  }
}

// One input row through every layer.
inline std::vector<double> reference_forward(const Network &network, const float *row) {
  std::vector<double> values(row, row + network.input_size());
  activate(network.input_activation(), values);
  for (const Layer &layer : network.layers()) {
    std::vector<double> next(layer.outputs);
    for (std::size_t o = 0; o < layer.outputs; ++o) {
      double sum = layer.biases[o];
      for (std::size_t i = 0; i < layer.inputs; ++i) {
        sum += static_cast<double>(layer.weights[o * layer.inputs + i]) * values[i];
      }
      next[o] = sum;
    }
    activate(layer.activation, next);
    values.swap(next);
  }
  return values;
}

// Values in [0, 1] with six decimals, as the benchmark sends them.
inline std::vector<float> sample_input(std::size_t rows, std::size_t width, unsigned seed) {
  std::vector<float> values(rows * width);
  uint64_t state = seed;
  for (float &v : values) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>((state >> 33) % 1000001u) / 1e6f;
  }
  return values;
}

}  // namespace brimwend::testing

#endif
