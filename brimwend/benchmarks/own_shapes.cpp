// The library's own shapes, and an input row written as a caller writes one:
// values in [0, 1] with six decimals.
#include <cstdio>

#include "benchmark_shapes.h"
#include "reference.h"
#include "shape_fixtures.h"

namespace brimwend::benchmarks {
namespace {

std::string row_text(int width) {
  std::string text = "[[[";
  char number[32];
  for (float value : testing::sample_input(1, std::size_t(width), 42)) {
    std::snprintf(number, sizeof number, "%.6f,", double(value));
    text += number;
  }
  text.back() = ']';
  return text + "]]";
}

BenchmarkShapes own_shapes() {
  BenchmarkShapes set;
  for (const testing::ShapeFixture &fixture : testing::shape_fixtures()) {
    set.shapes.push_back({fixture.name, fixture.widths});
  }
  set.input_width = set.shapes.front().widths.front();
  set.input_text = row_text(set.input_width);
  set.recipe = {1, 0.1, 42};
  return set;
}

}  // namespace

const BenchmarkShapes &benchmark_shapes() {
  static const BenchmarkShapes set = own_shapes();
  return set;
}

}  // namespace brimwend::benchmarks
