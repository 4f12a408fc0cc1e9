#include "activation.h"

#include <algorithm>
#include <cmath>

namespace brimwend {
namespace {

struct NamedActivation {
  std::string_view name;
  Activation activation;
};

constexpr NamedActivation kNames[] = {
    {"linear", Activation::linear},   {"relu", Activation::relu},
    {"sigmoid", Activation::sigmoid}, {"tanh", Activation::tanh},
    {"leaky_relu", Activation::leaky_relu}, {"softmax", Activation::softmax},
};

template <typename F>
void map_columns(float *values, std::size_t rows, std::size_t width, std::size_t first,
                 std::size_t last, F f) {
  for (std::size_t r = 0; r < rows; ++r) {
    float *row = values + r * width;
    for (std::size_t i = first; i < last; ++i) row[i] = f(row[i]);
  }
}

// out[i] = f(in[i]) over `count` values: one pass instead of a copy and a pass.
template <typename F>
void map_into(const float *in, float *out, std::size_t count, F f) {
  for (std::size_t i = 0; i < count; ++i) out[i] = f(in[i]);
}

// The rule for non-finite and extreme values, which the accelerator kernels
// follow too (see the README): a NaN passes through every activation, and
// nothing else makes one. The comparisons are written so that NaN takes the
// branch that returns it.
float relu(float v) { return v < 0.0f ? 0.0f : v; }
float leaky_relu(float v) { return v < 0.0f ? kLeakyReluSlope * v : v; }
float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
float saturating_tanh(float v) {
  return std::fabs(v) > kTanhSaturation ? std::copysign(1.0f, v) : std::tanh(v);
}

// The largest value of a row, or NaN when the row holds one.
float largest_or_nan(const float *row, std::size_t width) {
  float largest = row[0];
  for (std::size_t i = 1; i < width; ++i) {
    if (std::isnan(largest)) break;
    if (row[i] > largest || std::isnan(row[i])) largest = row[i];
  }
  return largest;
}

// A value equal to the row's largest weighs 1 even when both are infinite:
// the +inf values of a row share it equally, as in the limit, and a row of
// -inf is uniform like any row of equal values.
void softmax_rows(float *values, std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    float *row = values + r * width;
    const float largest = largest_or_nan(row, width);
    float total = 0.0f;
    for (std::size_t i = 0; i < width; ++i) {
      row[i] = row[i] == largest ? 1.0f : std::exp(row[i] - largest);
      total += row[i];
    }
    for (std::size_t i = 0; i < width; ++i) row[i] /= total;
  }
}

}  // namespace

bool activation_from_name(std::string_view name, Activation &activation) {
  for (const NamedActivation &entry : kNames) {
    if (entry.name == name) {
      activation = entry.activation;
      return true;
    }
  }
  return false;
}

const char *activation_name(Activation activation) {
  for (const NamedActivation &entry : kNames) {
    if (entry.activation == activation) return entry.name.data();
  }
  return "unknown";
}

void apply_activation(Activation activation, float *values, std::size_t rows, std::size_t width,
                      std::size_t first, std::size_t last) {
  switch (activation) {
    case Activation::linear:
      return;
    case Activation::relu:
      return map_columns(values, rows, width, first, last, relu);
    case Activation::sigmoid:
      return map_columns(values, rows, width, first, last, sigmoid);
    case Activation::tanh:
      return map_columns(values, rows, width, first, last, saturating_tanh);
    case Activation::leaky_relu:
      return map_columns(values, rows, width, first, last, leaky_relu);
    case Activation::softmax:
      if (width > 0) softmax_rows(values, rows, width);
      return;
  }
}

void activate_into(Activation activation, const float *in, float *out, std::size_t rows,
                   std::size_t width) {
  const std::size_t count = rows * width;
  switch (activation) {
    case Activation::relu:
      return map_into(in, out, count, relu);
    case Activation::leaky_relu:
      return map_into(in, out, count, leaky_relu);
    default:
      std::copy(in, in + count, out);
      apply_activation(activation, out, rows, width, 0, width);
  }
}

}  // namespace brimwend
