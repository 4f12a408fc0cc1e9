// The network shapes the benchmarks run, the input row they read and how a
// network is made: the library's own (own_shapes.cpp) unless the project that
// builds the library links a table of its own in their place.
#ifndef BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H
#define BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H

#include <cstdint>
#include <string>
#include <vector>

namespace brimwend::benchmarks {

struct BenchmarkShape {
  std::string name;
  std::vector<int> widths;  // the input layer's first; relu on every layer
};

// The creation call's seed and the perturbation every benchmarked network
// gets; the thread count is each benchmark's own.
struct NetworkRecipe {
  int32_t seed;
  double perturbation_scale;
  int32_t perturbation_seed;
};

struct BenchmarkShapes {
  std::vector<BenchmarkShape> shapes;
  int input_width;           // every shape's first width
  std::string input_text;    // one row of input_width values, as Forward reads it
  NetworkRecipe recipe;
};

const BenchmarkShapes &benchmark_shapes();

// The accelerator's benchmarks of the given shapes (accelerator_benchmarks.cpp).
void register_accelerator_benchmarks(const std::vector<BenchmarkShape> &shapes);

// The hand-off and the machine's floors for the given shapes (floor_benchmarks.cpp).
void register_floor_benchmarks(const std::vector<BenchmarkShape> &shapes);

// The peers at their thread counts on the given shapes (peer_benchmarks.cpp).
void register_peer_benchmarks(const std::vector<BenchmarkShape> &shapes);

}  // namespace brimwend::benchmarks

#endif
