/*
 * Turns host constants into compiler options and sizes the local memory of a one-launch pass. Each
 * helper returns one option with a leading space, so that the pieces can simply be appended to one
 * another and to other options.
 */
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

}  // namespace brimwend::opencl
