// The OpenCL C source of the backend's kernels, built once per process.
#ifndef BRIMWEND_OPENCL_KERNEL_SOURCE_H
#define BRIMWEND_OPENCL_KERNEL_SOURCE_H

namespace brimwend::opencl {

// Expects LOCAL_SIZE (work-items per group, a power of two), ROWS_PER_GROUP
// (output rows per work-group), CONTIGUOUS_COLUMNS (0 or 1) and VECTOR_WIDTH
// (4, 8 or 16 floats per load) to be defined at build time.
extern const char *const kernel_source;

}  // namespace brimwend::opencl

#endif
