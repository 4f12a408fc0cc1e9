/*
 * Makes a shape's network through the C functions and perturbs it by the shared recipe; a nonzero
 * handle is the caller's to free.
 */
#include "c_api_network.h"

#include "c_api_support.h"
#include "network_library.h"

namespace brimwend::benchmarks {

int64_t create_through_c_api(const BenchmarkShape &shape, int32_t threads, std::string *refusal) {
  const std::size_t layers = shape.widths.size();
  const NetworkRecipe &recipe = benchmark_shapes().recipe;
  // One activation and one flag for each width, the input layer's included: widths {784, 64, 10}
  // give three of each.
  const std::string reply = testing::take(Velmora_NewNetworkFloat32(
      testing::layers_text(shape.widths).c_str(), testing::repeated("\"relu\"", layers).c_str(),
      testing::repeated("true", layers).c_str(), recipe.seed, threads));
  const int64_t handle = testing::handle_of(reply);
  if (handle == 0) {
    if (refusal != nullptr) *refusal = reply;
    return 0;
  }
  Velmora_FreeCString(
      Velmora_PerturbWeights(handle, recipe.perturbation_scale, recipe.perturbation_seed));
  return handle;
}

}  // namespace brimwend::benchmarks
