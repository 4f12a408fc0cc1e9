// How a network's CPU passes run each of its layers: which kernel, on one
// thread or two, in which chunks of outputs. Every threshold of that choice
// is here, and the replies describe the plan a network's passes follow.
#ifndef BRIMWEND_CPU_PLAN_H
#define BRIMWEND_CPU_PLAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/layer.h"
#include "cpu/cpu_paths.h"

namespace brimwend {

// How many threads a network's CPU passes use: the creation call's second
// integer. Automatic splits the layers whose weights outgrow one core's
// cache, and times whether a small first layer's parts pay for the helper.
enum class CpuThreads : int { automatic = 0, one = 1, two = 2 };

// A one-row pass whose first layer is summed by input cuts the row in this
// many parts (input_layer.h).
constexpr std::size_t kInputParts = 4;

enum class LayerThreads {
  one,
  two,
  timed,  // the network times its passes both ways and keeps the faster (split_choice.h)
};

struct LayerPlan {
  bool by_input = false;  // a one-row pass sums it by input, from an input-major copy
  // A one-row pass takes its dot products from a copy in row blocks
  // (dense_kernel.h): the path's one_row_blocks kernel.
  bool row_blocks = false;
  // Its row blocks come from the cores' shared cache (DenseArgs::fetch_ahead).
  bool fetch_ahead = false;
  LayerThreads one_row = LayerThreads::one;
  bool batch_split = false;
  // Where a one-row pass and a batch cut the layer into chunks: the first
  // output of each chunk, then the layer's outputs. A layer is computed in
  // the same chunks whether one thread or two run them, so that kernels
  // whose order of summation depends on the block (Eigen's) give the same
  // bits whatever the threads.
  std::vector<std::size_t> one_row_cuts;
  std::vector<std::size_t> batch_cuts;
};

struct CpuPlan {
  const CpuPath *path = nullptr;
  // A one-row pass sums the first layer in kInputParts parts of the row,
  // each read from Forward's text by the thread that sums it.
  bool input_parts = false;
  std::vector<LayerPlan> layers;
};

CpuPlan plan_cpu_passes(const CpuPath &path, const std::vector<Layer> &layers,
                        CpuThreads threads);

// Whether a pass of the plan may hand work to the helper thread.
bool may_split(const CpuPlan &plan);

// For replies: the path and the kernels each layer runs, and the threads.
std::string describe_kernels(const CpuPlan &plan);
std::string describe_threads(const CpuPlan &plan);

}  // namespace brimwend

#endif
