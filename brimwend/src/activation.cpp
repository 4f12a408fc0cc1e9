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

void softmax_rows(float *values, std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    float *row = values + r * width;
    const float largest = *std::max_element(row, row + width);
    float total = 0.0f;
    for (std::size_t i = 0; i < width; ++i) {
      row[i] = std::exp(row[i] - largest);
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
      return map_columns(values, rows, width, first, last,
                         [](float v) { return v > 0.0f ? v : 0.0f; });
    case Activation::sigmoid:
      return map_columns(values, rows, width, first, last,
                         [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
    case Activation::tanh:
      return map_columns(values, rows, width, first, last, [](float v) { return std::tanh(v); });
    case Activation::leaky_relu:
      return map_columns(values, rows, width, first, last,
                         [](float v) { return v > 0.0f ? v : kLeakyReluSlope * v; });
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
      return map_into(in, out, count, [](float v) { return v > 0.0f ? v : 0.0f; });
    case Activation::leaky_relu:
      return map_into(in, out, count,
                      [](float v) { return v > 0.0f ? v : kLeakyReluSlope * v; });
    default:
      std::copy(in, in + count, out);
      apply_activation(activation, out, rows, width, 0, width);
  }
}

}  // namespace brimwend
