#include "kernel_source.h"

#include <cctype>
#include <cstdio>

#include "core/activation.h"

namespace brimwend::opencl {
namespace {

std::string integer(const char *name, int value) {
  return std::string(" -D") + name + "=" + std::to_string(value);
}

// Written in hexadecimal, so that the kernel's float is the host's exactly.
std::string float_constant(const char *name, float value) {
  char text[64];
  // The f suffix makes the literal a float; without it the kernel compiler would read a double.
  std::snprintf(text, sizeof text, " -D%s=%af", name, double(value));
  return text;
}

}  // namespace

// A GPU wants many work-items per row block to hide memory latency, each
// reading float4s side by side with its neighbours. A CPU implementation runs
// a group's items as a loop on one core: there each of a few items streams
// its own stretch of the rows in the widest vectors, and 16 rows a group keep
// a small layer in one group, on one core, with no second worker thread to
// wake.
KernelShape kernel_shape_for(bool is_gpu) {
  return is_gpu ? KernelShape{128, 4, false, 4} : KernelShape{4, 16, true, 16};
}

PassLocalMemory pass_local_memory(int widest, int local_size) {
  // Widened to size_t before multiplying, so that the product cannot overflow an int. A widest
  // layer of 100 and 4 work-items give 800 and 16 bytes.
  return {2 * size_t(widest) * sizeof(float), size_t(local_size) * sizeof(float)};
}

std::string host_constant_definitions() {
  std::string definitions;
  for (Activation activation : kAllActivations) {
    std::string name = "ACT_" + std::string(activation_name(activation));
    for (char &c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    definitions += integer(name.c_str(), static_cast<int>(activation));
  }
  definitions += float_constant("LEAKY_RELU_SLOPE", kLeakyReluSlope);
  definitions += float_constant("TANH_SATURATION", kTanhSaturation);
  definitions += integer("PLAN_STRIDE", plan_stride);
  definitions += integer("PLAN_INPUTS", plan_inputs);
  definitions += integer("PLAN_OUTPUTS", plan_outputs);
  definitions += integer("PLAN_ACTIVATION", plan_activation);
  definitions += integer("PLAN_WEIGHTS_OFFSET", plan_weights_offset);
  definitions += integer("PLAN_BIASES_OFFSET", plan_biases_offset);
  return definitions;
}

std::string kernel_build_options(const KernelShape &shape) {
  return "-cl-std=CL1.2" + integer("LOCAL_SIZE", shape.local_size) +
         integer("ROWS_PER_GROUP", shape.rows_per_group) +
         integer("CONTIGUOUS_COLUMNS", shape.contiguous_columns ? 1 : 0) +
         integer("VECTOR_WIDTH", shape.vector_width) + host_constant_definitions();
}

}  // namespace brimwend::opencl
