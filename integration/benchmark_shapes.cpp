// simple_bench's cases, its input sample and how it makes a case's network,
// for the library's benchmark, so that its figures speak of what the program
// runs.
#include <cstdlib>

#include "bench_cases.h"
#include "benchmark_shapes.h"
#include "program_case.h"
#include "request_texts.h"

namespace brimwend::benchmarks {
namespace {

BenchmarkShapes simple_bench_shapes() {
  BenchmarkShapes set;
  for (const bench_case &c : bench_cases) {
    BenchmarkShape shape{c.name, {bench_input_width}};
    shape.widths.insert(shape.widths.end(), std::size_t(c.hidden_layers), c.hidden_width);
    shape.widths.push_back(bench_output_width);
    set.shapes.push_back(shape);
  }
  set.input_width = bench_input_width;
  char *sample = make_input(bench_input_width);
  set.input_text = sample ? sample : "";
  std::free(sample);
  set.recipe = {case_network_seed, case_perturbation_scale, case_perturbation_seed};
  return set;
}

}  // namespace

const BenchmarkShapes &benchmark_shapes() {
  static const BenchmarkShapes set = simple_bench_shapes();
  return set;
}

}  // namespace brimwend::benchmarks
