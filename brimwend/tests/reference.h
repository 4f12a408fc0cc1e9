// A plain double-precision forward pass, the yardstick for the float passes
// of both backends, and the seeded values the tests feed them.
#ifndef BRIMWEND_TESTS_REFERENCE_H
#define BRIMWEND_TESTS_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/activation.h"

namespace brimwend::testing {

inline void activate(Activation activation, std::vector<double> &values) {
  switch (activation) {
    case Activation::linear: break;
    case Activation::relu: for (double &v : values) v = std::max(v, 0.0); break;
    case Activation::sigmoid: for (double &v : values) v = 1 / (1 + std::exp(-v)); break;
    case Activation::tanh: for (double &v : values) v = std::tanh(v); break;
    case Activation::leaky_relu:
      for (double &v : values) v = v > 0 ? v : double(kLeakyReluSlope) * v;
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

// One input row of `width` values through every layer. A layer is anything
// with inputs, outputs, weights (outputs x inputs, row-major), biases and
// activation: the library's own layers or SeededLayer below.
template <typename Layers>
std::vector<double> reference_forward(const float *row, std::size_t width,
                                      Activation input_activation, const Layers &layers) {
  std::vector<double> values(row, row + width);
  activate(input_activation, values);
  for (const auto &layer : layers) {
    const std::size_t inputs = std::size_t(layer.inputs), outputs = std::size_t(layer.outputs);
    std::vector<double> next(outputs);
    for (std::size_t o = 0; o < outputs; ++o) {
      double sum = layer.biases[o];
      for (std::size_t i = 0; i < inputs; ++i) {
        sum += static_cast<double>(layer.weights[o * inputs + i]) * values[i];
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

// Uniform values in [-scale, scale) from a fixed linear congruential sequence.
inline std::vector<float> seeded_values(std::size_t n, float scale, std::uint32_t seed) {
  std::vector<float> values(n);
  std::uint32_t state = seed * 2654435761u + 1u;
  for (float &value : values) {
    state = state * 1664525u + 1013904223u;
    value = scale * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return values;
}

// A layer with seeded weights held by the test, for a backend that takes its
// layers from outside.
struct SeededLayer {
  int inputs = 0;
  int outputs = 0;
  std::vector<float> weights, biases;
  Activation activation = Activation::linear;
};

// sizes[0] is the input layer; activations has one entry per size, the input
// layer's first.
inline std::vector<SeededLayer> seeded_layers(const std::vector<int> &sizes,
                                              const std::vector<Activation> &activations,
                                              std::uint32_t seed) {
  std::vector<SeededLayer> layers;
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    const float scale = std::sqrt(6.0f / float(sizes[i - 1] + sizes[i]));
    layers.push_back({sizes[i - 1], sizes[i],
                      seeded_values(std::size_t(sizes[i]) * std::size_t(sizes[i - 1]), scale,
                                    seed + 2 * std::uint32_t(i)),
                      seeded_values(std::size_t(sizes[i]), 0.1f, seed + 2 * std::uint32_t(i) + 1),
                      activations[i]});
  }
  return layers;
}

}  // namespace brimwend::testing

#endif
