// A network with seeded weights held on the host, and its forward pass in
// double precision: the yardstick the device results are held against.
#ifndef BRIMWEND_OPENCL_TESTS_REFERENCE_NETWORK_H
#define BRIMWEND_OPENCL_TESTS_REFERENCE_NETWORK_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "device_network.h"

namespace brimwend::opencl::testing {

// Uniform values in [-scale, scale) from a fixed linear congruential sequence.
inline std::vector<float> seeded_values(std::size_t n, float scale, std::uint32_t seed) {
  std::vector<float> values(n);
  // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same sequence on each run.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (float &value : values) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits convert to float exactly, and dividing by 2^23 puts them in [0, 2): 12582912
    // becomes 1.5, then 0.5 * scale.
    value = scale * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return values;
}

// Handles one value at a time; softmax needs the whole row, so apply() deals with it before
// calling here.
inline double activate(Activation activation, double v) {
  switch (activation) {
    case Activation::relu: return std::max(v, 0.0);
    case Activation::sigmoid: return 1.0 / (1.0 + std::exp(-v));
    case Activation::tanh: return std::tanh(v);
    case Activation::leaky_relu: return v > 0.0 ? v : kLeakyReluSlope * v;
    default: return v;
  }
}

inline void apply(Activation activation, std::vector<double> &values) {
  if (activation != Activation::softmax) {
    for (double &v : values) v = activate(activation, v);
    return;
  }
  // Subtracting the largest value keeps each exponent at or below zero, so large finite inputs
  // cannot overflow exp. Softmax needs at least one value here.
  const double largest = *std::max_element(values.begin(), values.end());
  double total = 0.0;
  // Stores each term while summing: {2, 2} becomes {1, 1} with total 2, then {0.5, 0.5}.
  for (double &v : values) total += (v = std::exp(v - largest));
  for (double &v : values) v /= total;
}

// Sizes {2, 3, 1} give shapes (2, 3) and (3, 1). Shapes, weights and biases share the layer index
// i, while that layer's activation sits at i + 1, after the input layer's.
struct ReferenceNetwork {
  // sizes[0] is the input layer; activations has one entry per size.
  ReferenceNetwork(const std::vector<int> &sizes, const std::vector<Activation> &activations,
                   std::uint32_t seed)
      : activations(activations) {
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      const float scale = std::sqrt(6.0f / float(sizes[i - 1] + sizes[i]));
      // Weights take seed + 2i and biases seed + 2i + 1, so no two arrays of a network start from
      // the same seed.
      weights.push_back(seeded_values(std::size_t(sizes[i]) * sizes[i - 1], scale, seed + 2 * i));
      biases.push_back(seeded_values(std::size_t(sizes[i]), 0.1f, seed + 2 * i + 1));
      shapes.push_back({sizes[i - 1], sizes[i]});
    }
  }

  // Plans are given addresses inside this object's vectors, so keep the network alive and
  // unchanged while those addresses are in use.
  std::vector<LayerPlan> layer_specs() const {
    std::vector<LayerPlan> plans;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      plans.push_back({shapes[i].first, shapes[i].second, weights[i].data(), biases[i].data(),
                       activations[i + 1]});
    }
    return plans;
  }

  // Takes one row of sizes[0] values and needs at least two sizes.
  std::vector<double> forward(const float *row) const {
    std::vector<double> values(row, row + shapes.front().first);
    apply(activations.front(), values);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto [inputs, outputs] = shapes[i];
      std::vector<double> next(static_cast<std::size_t>(outputs));
      for (int r = 0; r < outputs; ++r) {
        double sum = biases[i][std::size_t(r)];
        // Weights are stored by output: with 3 inputs, output 1 reads entries 3 to 5.
        for (int c = 0; c < inputs; ++c) sum += double(weights[i][std::size_t(r) * inputs + c]) * values[std::size_t(c)];
        next[std::size_t(r)] = sum;
      }
      apply(activations[i + 1], next);
      values = std::move(next);
    }
    return values;
  }

  std::vector<Activation> activations;
  std::vector<std::pair<int, int>> shapes;
  std::vector<std::vector<float>> weights, biases;
};

}  // namespace brimwend::opencl::testing

#endif
