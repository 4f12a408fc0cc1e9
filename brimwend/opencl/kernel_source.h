// The OpenCL C source of the backend's kernels, built once per process.
#ifndef BRIMWEND_OPENCL_KERNEL_SOURCE_H
#define BRIMWEND_OPENCL_KERNEL_SOURCE_H

#include <string>

namespace brimwend::opencl {

// Expects the definitions below, LOCAL_SIZE (work-items per group, a power of two), ROWS_PER_GROUP
// (output rows per work-group), CONTIGUOUS_COLUMNS (0 or 1) and VECTOR_WIDTH
// (4, 8 or 16 floats per load) to be defined at build time.
extern const char *const kernel_source;

// Build options that define ACT_<NAME> for every activation with its value in
// the host's enum, e.g. " -DACT_RELU=1".
std::string activation_code_definitions();

}  // namespace brimwend::opencl

#endif
