// The plain ways to run the same layer chain that brimwend's CPU pass is
// measured against: Eigen on one thread and OpenBLAS's cblas_sgemv.
#ifndef BRIMWEND_BENCHMARKS_PLAIN_ALTERNATIVES_H
#define BRIMWEND_BENCHMARKS_PLAIN_ALTERNATIVES_H

#include <vector>

#include "model/network.h"

namespace brimwend::benchmarks {

// Buffers for one row through the widest layer.
struct ChainBuffers {
  explicit ChainBuffers(const Network &network)
      : input(network.input_size()), a(network.widest_layer()), b(network.widest_layer()) {}
  std::vector<float> input, a, b;
};

// Both apply the input's relu and each layer's bias and relu as brimwend's
// pass does (all relu, as in the benchmark's shapes), and return the output
// (in `buffers`).
const float *eigen_chain(const Network &network, const float *input, ChainBuffers &buffers);
const float *openblas_chain(const Network &network, const float *input, ChainBuffers &buffers);
void openblas_threads(int threads);

// The input layer's relu of a row into `activated` (network.input_size() values).
void relu_input(const Network &network, const float *input, float *activated);

}  // namespace brimwend::benchmarks

#endif
