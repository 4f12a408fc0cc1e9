// The network shapes the benchmarks run, the input row they read and how a
// network is made: the library's own (own_shapes.cpp) unless the project that
// builds the library links a table of its own in their place.
#ifndef BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H
#define BRIMWEND_BENCHMARKS_BENCHMARK_SHAPES_H

#include <cstddef>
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

// A shape is "large" when its weights and biases take more than this, and
// "small" otherwise: the results file's targets differ between the two (a
// large shape's one-row pass is held to the time of reading its weights
// once; a small one's weights stay in the caches, and it is held to the
// plain alternatives). Its figure lies between the largest shapes measured
// well above that floor (2.6 MB, 1.2 times or more) and the smallest at it
// (6.8 MB).
constexpr std::size_t kLargeShapeBytes = std::size_t{4} << 20;

// The weights and biases of a shape, and its size class ("small", "large").
std::size_t parameter_count(const BenchmarkShape &shape);
const char *size_class(const BenchmarkShape &shape);

// Writes each shape's facts into the run's JSON context, where the results
// file's scripts read them (shape_context.cpp): "shape/NAME" holds
// {"index":I,"widths":[...],"parameters":N,"class":"small"|"large"}, I its
// place in the table, and
// "large_shape_bytes" the threshold above.
void add_shape_context(const std::vector<BenchmarkShape> &shapes);

// The accelerator's benchmarks of the given shapes (accelerator_benchmarks.cpp).
void register_accelerator_benchmarks(const std::vector<BenchmarkShape> &shapes);

// The hand-off and the machine's floors for the given shapes (floor_benchmarks.cpp).
void register_floor_benchmarks(const std::vector<BenchmarkShape> &shapes);

// The peers at their thread counts on the given shapes (peer_benchmarks.cpp).
void register_peer_benchmarks(const std::vector<BenchmarkShape> &shapes);

}  // namespace brimwend::benchmarks

#endif
