// Buffers a network keeps between its CPU passes, so a pass allocates
// nothing once they have grown to its size.
#ifndef BRIMWEND_CPU_WORKSPACE_H
#define BRIMWEND_CPU_WORKSPACE_H

#include <cstdint>
#include <vector>

#include "core/aligned_floats.h"
#include "cpu/cpu_plan.h"
#include "cpu/worker_pool.h"

namespace brimwend {

struct CpuWorkspace {
  std::vector<float> input;  // the input after its activation
  AlignedFloats values[2];   // hidden layers, alternately
  // Per layer, the copy of its weights a one-row pass reads, or none
  // (weight_copies.h), as of a weights version; and the first layer's
  // partial sums, one per part of the row.
  std::vector<AlignedFloats> weight_copies;
  uint64_t weight_copies_version = 0;
  std::vector<float> partial_sums[kInputParts];
  // A pass's steps on the pool (cpu_pass.cpp), kept from pass to pass.
  std::vector<WorkerPool::Step> steps;
};

}  // namespace brimwend

#endif
