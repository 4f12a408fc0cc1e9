// The copies of a layer's weights that one-row passes read instead of the
// row-major weights, as the plan has them (cpu_plan.h): input-major for a
// layer summed by input, in row blocks for a large layer taken in dot
// products (dense_kernel.h). Each takes as much memory as the weights it
// copies; they are made again at the first one-row pass after the weights
// change.
#ifndef BRIMWEND_WEIGHT_COPIES_H
#define BRIMWEND_WEIGHT_COPIES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/layer.h"
#include "cpu/cpu_plan.h"
#include "cpu/cpu_workspace.h"
#include "cpu/worker_pool.h"

namespace brimwend {

// Row-major weights, outputs x inputs, into input-major panels
// (by_input_index) or row blocks (row_blocks_index).
void copy_by_input(const float *weights, std::size_t inputs, std::size_t outputs, float *copy);
void copy_row_blocks(const float *weights, std::size_t inputs, std::size_t outputs, float *copy);

// Whether the workspace's copies are current for the weights' version.
bool weight_copies_current(const std::vector<Layer> &layers, uint64_t weights_version,
                           const CpuWorkspace &workspace);

// Makes the workspace's copies current for the weights' version. With the
// pool, a layer in row blocks is copied in the chunks and on the threads its
// passes run: each thread writes the rows it reads.
void prepare_weight_copies(const CpuPlan &plan, const std::vector<Layer> &layers,
                           uint64_t weights_version, CpuWorkspace &workspace, WorkerPool *pool);

}  // namespace brimwend

#endif
