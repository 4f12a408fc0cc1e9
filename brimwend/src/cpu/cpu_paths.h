// The CPU paths: each a set of kernels with its name and the processor
// features it needs. A path this build or this processor cannot run is not
// in the list. A network takes the first path of the list, or the one that
// BRIMWEND_CPU_PATH names (for tests, benchmarks and comparisons); replies
// name the path and its kernels from here.
#ifndef BRIMWEND_CPU_PATHS_H
#define BRIMWEND_CPU_PATHS_H

#include <string>
#include <vector>

#include "cpu/dense_kernel.h"

namespace brimwend {

struct NamedKernel {
  const char *name;
  DenseKernel run;
  // Whether an output's bits do not depend on the block of outputs it is
  // computed in (each one dot product in a fixed order): then a layer left
  // on one thread need not be cut into its chunks.
  bool same_bits_in_any_block;
};

struct CpuPath {
  const char *name;      // as BRIMWEND_CPU_PATH and the replies give it
  const char *features;  // what the processor needs beyond the baseline
  NamedKernel one_row;   // a one-row layer that is not summed by input
  // The same dot products, the same bits as one_row, reading a copy of the
  // weights in row blocks (dense_kernel.h); its run is null when the path
  // has none.
  NamedKernel one_row_blocks;
  NamedKernel batch;     // a layer of a pass of several rows
  // One-row layers summed by input (cpu_plan.h), or none when null; each
  // output's sum runs in input order, whatever its block.
  const char *by_input_name;
  ByInputKernel by_input;
  // The same sums of a one-row text's first layer, read from the text as
  // they are summed (dense_kernel.h), or null when the path reads the text
  // first: one more part of by_input, named with it.
  ReadingByInputKernel reads_by_input;
};

// The paths this build has and the processor runs, fastest first, read
// once per process; the portable one is always there, last.
const std::vector<const CpuPath *> &available_cpu_paths();

// The path of BRIMWEND_CPU_PATH if it names an available one, else the
// first. An unknown or unavailable name is said once on stderr, with the
// names there are.
const CpuPath &chosen_cpu_path();

// The available path of that name, or null.
const CpuPath *find_cpu_path(const std::string &name);

}  // namespace brimwend

#endif
