/*
 * Rebuilds each layer's weight copy in the workspace when the layer count or the version differs
 * from what is stored there. The plan picks the layout layer by layer, and a layer it gives
 * neither layout ends with no copy. Both layouts keep the weights' total size, so offsets into a
 * copy stay a multiple of the inputs.
 */
#include "cpu/weight_copies.h"

#include <algorithm>

#include "cpu/dense_kernel.h"

namespace brimwend {

void copy_by_input(const float *weights, std::size_t inputs, std::size_t outputs, float *copy) {
  for (std::size_t panel = 0; panel < outputs; panel += kByInputPanel) {
    const std::size_t width = std::min(kByInputPanel, outputs - panel);
    float *out = copy + panel * inputs;
    for (std::size_t o = 0; o < width; ++o) {
      const float *row = weights + (panel + o) * inputs;
      // The stride is this panel's width, so a narrower last panel stays dense: with width 2,
      // input 2 of its row 1 lands at 2 * 2 + 1 = 5.
      for (std::size_t i = 0; i < inputs; ++i) out[i * width + o] = row[i];
    }
  }
}

// A run of each row's weights at a time.
void copy_row_blocks(const float *weights, std::size_t inputs, std::size_t outputs, float *copy) {
  std::size_t group = 0;
  for (; group + 8 <= outputs; group += 8) {
    for (std::size_t block = 0; block < inputs; block += 8) {
      const std::size_t width = std::min<std::size_t>(8, inputs - block);
      for (std::size_t k = 0; k < 8; ++k) {
        // With 10 inputs the second block is 2 wide and starts 64 floats into the group; its row 3
        // goes to 64 + 6 = 70.
        std::copy_n(weights + (group + k) * inputs + block, width,
                    copy + group * inputs + block * 8 + k * width);
      }
    }
  }
  std::copy(weights + group * inputs, weights + outputs * inputs, copy + group * inputs);
}

namespace {

// A layer's rows [cuts[c], cuts[c + 1]) into their row blocks: the cuts are
// multiples of eight rows, so each chunk holds whole groups, and the rows
// past the last whole group (row-major) fall in the last chunk.
struct RowBlocksCopy {
  const Layer *layer;
  const std::vector<std::size_t> *cuts;
  float *copy;
};

void copy_row_blocks_chunk(void *context, std::size_t, std::size_t chunk) {
  const RowBlocksCopy &job = *static_cast<const RowBlocksCopy *>(context);
  const std::size_t first = (*job.cuts)[chunk], last = (*job.cuts)[chunk + 1];
  const std::size_t inputs = job.layer->inputs;
  // One offset serves source and copy only because first is a multiple of eight; chunks then write
  // separate ranges.
  copy_row_blocks(job.layer->weights.data() + first * inputs, inputs, last - first,
                  job.copy + first * inputs);
}

}  // namespace

bool weight_copies_current(const std::vector<Layer> &layers, uint64_t weights_version,
                           const CpuWorkspace &workspace) {
  return workspace.weight_copies.size() == layers.size() &&
         workspace.weight_copies_version == weights_version;
}

void prepare_weight_copies(const CpuPlan &plan, const std::vector<Layer> &layers,
                           uint64_t weights_version, CpuWorkspace &workspace, WorkerPool *pool) {
  if (weight_copies_current(layers, weights_version, workspace)) return;
  workspace.weight_copies.resize(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const LayerPlan &step = plan.layers[l];
    AlignedFloats &copy = workspace.weight_copies[l];
    if (!step.by_input && !step.row_blocks) {
      // The swap hands the old buffer to a temporary, which frees it.
      AlignedFloats().swap(copy);
      continue;
    }
    const Layer &layer = layers[l];
    copy.resize(layer.weights.size());
    if (step.by_input) {
      copy_by_input(layer.weights.data(), layer.inputs, layer.outputs, copy.data());
    } else if (pool != nullptr) {
      RowBlocksCopy job{&layer, &step.one_row_cuts, copy.data()};
      // Cuts {0, 8, 19} make two chunks. The job may live on the stack, as run returns only once
      // no chunk runs; the caller must hold the pool's owner() if several threads are used.
      pool->run(&copy_row_blocks_chunk, &job, l, step.one_row_cuts.size() - 1,
                step.one_row_threads);
    } else {
      copy_row_blocks(layer.weights.data(), layer.inputs, layer.outputs, copy.data());
    }
  }
  workspace.weight_copies_version = weights_version;
}

}  // namespace brimwend
