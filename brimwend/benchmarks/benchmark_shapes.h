// simple_bench's ten network shapes (784 inputs, `layers` hidden layers of
// `hidden` units, 10 outputs, relu everywhere), shared by the benchmarks.
#ifndef BRIMWEND_BENCHMARK_SHAPES_H
#define BRIMWEND_BENCHMARK_SHAPES_H

#include <cstddef>

#include "network.h"

namespace brimwend::benchmarks {

struct Shape {
  const char *name;
  std::size_t hidden;
  std::size_t layers;
};

constexpr Shape kShapes[] = {{"S1", 64, 1},   {"S2", 128, 1},  {"S3", 256, 1},  {"M1", 256, 2},
                             {"M2", 384, 2},  {"M3", 512, 2},  {"L1", 768, 3},  {"L2", 1024, 3},
                             {"XL1", 1536, 4}, {"XL2", 2048, 4}};

inline NetworkShape relu_network(const Shape &shape) {
  NetworkShape result;
  result.sizes.assign(shape.layers + 2, shape.hidden);
  result.sizes.front() = 784;
  result.sizes.back() = 10;
  result.activations.assign(result.sizes.size(), Activation::relu);
  return result;
}

}  // namespace brimwend::benchmarks

#endif
