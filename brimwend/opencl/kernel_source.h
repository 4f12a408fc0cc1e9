// The OpenCL C source of the backend's kernels and how it is built, once per
// process: the same program for the library and for any program that
// measures the driver against it.
#ifndef BRIMWEND_OPENCL_KERNEL_SOURCE_H
#define BRIMWEND_OPENCL_KERNEL_SOURCE_H

#include <cstddef>
#include <string>

namespace brimwend::opencl {

// How the dense kernel splits a layer; fixed when the program is built.
struct KernelShape {
  int local_size;           // work-items per group
  int rows_per_group;       // output rows per work-group
  bool contiguous_columns;  // each item takes one stretch of a row, not every n-th vector
  int vector_width;         // floats per load: 4, 8 or 16
};

// The layout a device of that type gets.
KernelShape kernel_shape_for(bool is_gpu);

// One layer's entry in the packed plan of a one-launch pass: PLAN_STRIDE
// integers, each at its PLAN_<FIELD> index.
enum PlanField : int {
  plan_inputs,
  plan_outputs,
  plan_activation,
  plan_weights_offset,
  plan_biases_offset,
  plan_stride
};

// The local memory of a one-launch pass, both parts passed to the kernel as
// arguments: two rows of the widest layer, which the layers' values take in
// turn, and one float per work-item for the softmax's reductions.
struct PassLocalMemory {
  size_t rows_bytes;
  size_t scratch_bytes;
  size_t total() const { return rows_bytes + scratch_bytes; }
};
PassLocalMemory pass_local_memory(int widest, int local_size);

// The text of kernels.cl, embedded at build time (embed_text.cmake). It
// expects the definitions below, LOCAL_SIZE (work-items per group, a power
// of two), ROWS_PER_GROUP (output rows per work-group), CONTIGUOUS_COLUMNS
// (0 or 1) and VECTOR_WIDTH (4, 8 or 16 floats per load) to be defined at
// build time.
extern const char *const kernel_source;

// Build options that define what the kernels share with the host, from the
// host's own constants: ACT_<NAME> for every activation code (e.g.
// " -DACT_RELU=1"), LEAKY_RELU_SLOPE, TANH_SATURATION, PLAN_STRIDE and the
// PLAN_<FIELD> indices.
std::string host_constant_definitions();

// Every build option of kernel_source for that layout: the language version,
// the layout's four definitions and the host's constants.
std::string kernel_build_options(const KernelShape &shape);

}  // namespace brimwend::opencl

#endif
