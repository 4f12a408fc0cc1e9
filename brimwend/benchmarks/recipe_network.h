// A benchmark shape's network made inside the library with the benchmarks'
// recipe (seed and perturbation), and the input row parsed, for the chains
// that run on floats: the library's own layer chain and the peers'. They
// hold the same weights as a network made through the C functions.
#ifndef BRIMWEND_BENCHMARKS_RECIPE_NETWORK_H
#define BRIMWEND_BENCHMARKS_RECIPE_NETWORK_H

#include <memory>
#include <vector>

#include "benchmark_shapes.h"
#include "model/network.h"

namespace brimwend::benchmarks {

std::unique_ptr<Network> recipe_network(const BenchmarkShape &shape,
                                        std::size_t threads = 1);

// The input row's text as the library's reader makes floats of it.
std::vector<float> parsed_sample();

}  // namespace brimwend::benchmarks

#endif
