/*
 * Builds a shape's relu network from the recipe shared by the benchmark shapes, seeded and then
 * perturbed, and parses their common input text into a row of floats.
 */
#include "recipe_network.h"

#include "shape_fixtures.h"
#include "text/matrix_json.h"

namespace brimwend::benchmarks {

std::unique_ptr<Network> recipe_network(const BenchmarkShape &shape, std::size_t threads) {
  const NetworkRecipe &recipe = benchmark_shapes().recipe;
  auto network = std::make_unique<Network>(testing::relu_network(shape.widths), recipe.seed, threads);
  network->perturb(recipe.perturbation_scale, recipe.perturbation_seed);
  return network;
}

std::vector<float> parsed_sample() {
  MatrixReader reader;
  InputBatch batch;
  reader.read(benchmark_shapes().input_text.c_str(), std::size_t(benchmark_shapes().input_width),
              batch);
  // Copied out, since the batch ends with this call.
  return {batch.values.begin(), batch.values.end()};
}

}  // namespace brimwend::benchmarks
