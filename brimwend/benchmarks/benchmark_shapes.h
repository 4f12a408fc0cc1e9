// The network shapes the benchmarks run and the input row they read: the
// library's own (own_shapes.cpp) unless the project that builds the library
// links a table of its own in their place.
#ifndef BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H
#define BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H

#include <string>
#include <vector>

namespace brimwend::benchmarks {

struct BenchmarkShape {
  std::string name;
  std::vector<int> widths;  // the input layer's first; relu on every layer
};

struct BenchmarkShapes {
  std::vector<BenchmarkShape> shapes;
  int input_width;           // every shape's first width
  std::string input_text;    // one row of input_width values, as Forward reads it
};

const BenchmarkShapes &benchmark_shapes();

// The accelerator's benchmarks of the given shapes (accelerator_benchmarks.cpp).
void register_accelerator_benchmarks(const std::vector<BenchmarkShape> &shapes);

// The hand-off and the machine's floors for the given shapes (floor_benchmarks.cpp).
void register_floor_benchmarks(const std::vector<BenchmarkShape> &shapes);

}  // namespace brimwend::benchmarks

#endif
