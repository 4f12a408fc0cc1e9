// The forward pass on the CPU, as the network's plan has it (cpu_plan.h):
// a one-row pass sums the plan's layers by input and takes dot products of
// the others; a pass of several rows goes through the path's batch kernel.
// A layer's chunks run on the process's worker pool, on as many threads as
// the plan gives it; a pass's layers are one sequence of steps on the pool
// (WorkerPool::run_steps), each thread going on to the next layer once the
// last is over. Every layer is computed in the plan's chunks whoever
// runs them, so a pass gives the same bits at any thread count, and whether
// the workers are free, busy with another network's pass or without a core.
#ifndef BRIMWEND_CPU_PASS_H
#define BRIMWEND_CPU_PASS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/activation.h"
#include "core/layer.h"
#include "cpu/cpu_plan.h"
#include "cpu/cpu_workspace.h"
#include "text/matrix_json.h"

namespace brimwend {

// What a network keeps for its CPU passes.
struct CpuPasses {
  CpuPlan plan;
  CpuWorkspace workspace;
};

// The network as its CPU passes see it.
struct PassLayers {
  const std::vector<Layer> &layers;
  Activation input_activation;
  uint64_t weights_version;  // the weights' copies are made again when it moves
};

// Starts the workers the plan's passes use, so that their start falls in
// the network's making rather than in its first passes.
void start_workers_for(const CpuPlan &plan);

// Writes rows x the last layer's outputs to `output` (resized to fit).
// Throws what a kernel throws (std::bad_alloc from Eigen), on any thread.
void cpu_forward(const PassLayers &network, const float *input, std::size_t rows,
                 CpuPasses &passes, AlignedFloats &output);

// Reads a text holding one row (see LoneRow) and runs the pass on it: where
// the plan sums the first layer in parts, each part of the row is read by
// the thread that sums it; where the first layer's dot products run on
// several threads (and the one-row weight copies are made), the caller
// reads the row in the pass, as the workers come. The row's values go to
// `batch`. False, with no output written, otherwise, when the input layer's
// activation is softmax, or when the text is anything but one row of valid
// numbers: MatrixReader::read then reads it and names any fault.
bool cpu_forward_text(const PassLayers &network, const char *text, std::size_t length,
                      DecimalSteps steps, InputBatch &batch, CpuPasses &passes,
                      AlignedFloats &output);

}  // namespace brimwend

#endif
