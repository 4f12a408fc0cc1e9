// The shapes' facts in the benchmark's JSON context, so that the scripts
// reading a run learn the shapes and their size classes from the table that
// made it, not from a list of their own.
#include <benchmark/benchmark.h>

#include <string>

#include "benchmark_shapes.h"

namespace brimwend::benchmarks {

std::size_t parameter_count(const BenchmarkShape &shape) {
  std::size_t count = 0;
  for (std::size_t layer = 1; layer < shape.widths.size(); ++layer) {
    count += std::size_t(shape.widths[layer - 1] + 1) * std::size_t(shape.widths[layer]);
  }
  return count;
}

const char *size_class(const BenchmarkShape &shape) {
  return parameter_count(shape) * sizeof(float) > kLargeShapeBytes ? "large" : "small";
}

void add_shape_context(const std::vector<BenchmarkShape> &shapes) {
  benchmark::AddCustomContext("large_shape_bytes", std::to_string(kLargeShapeBytes));
  // The context is kept in the order of its keys: each shape's place in the
  // table goes with its facts.
  for (std::size_t index = 0; index < shapes.size(); ++index) {
    const BenchmarkShape &shape = shapes[index];
    std::string widths;
    for (int width : shape.widths) widths += (widths.empty() ? "" : ",") + std::to_string(width);
    benchmark::AddCustomContext("shape/" + shape.name,
                                "{\"index\":" + std::to_string(index) + ",\"widths\":[" + widths + "],\"parameters\":" +
                                    std::to_string(parameter_count(shape)) + ",\"class\":\"" +
                                    size_class(shape) + "\"}");
  }
}

}  // namespace brimwend::benchmarks
