#include "core/activation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace brimwend {
namespace {

struct NamedActivation {
  std::string_view name;
  Activation activation;
};

#define BRIMWEND_NAMED_ACTIVATION(name) {#name, Activation::name},
constexpr NamedActivation kNames[] = {BRIMWEND_ACTIVATIONS(BRIMWEND_NAMED_ACTIVATION)};
#undef BRIMWEND_NAMED_ACTIVATION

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

// The exponential and tanh are the library's own rather than the C
// runtime's, whose last bits differ between platforms: only additions,
// multiplications and divisions, each rounded on its own (this file is built
// without fused multiply-add), so every build gives the same bits. Written
// as selects rather than branches, so loops over them vectorise.

float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// 2^n for n in [-126, 127].
float power_of_two(int32_t n) { return float_from_bits(static_cast<uint32_t>(n + 127) << 23); }

// e^x within 2 units in the last place: x = n ln 2 + r with |r| <= ln 2 / 2,
// a polynomial for e^r, and 2^n in two factors, so that a subnormal result
// is rounded once. Beyond 89 the result overflows to +inf, below -104 it is
// below half the smallest subnormal and rounds to 0; NaN stays NaN.
float library_exp(float x) {
  const float in_range = x != x ? 0.0f : std::min(std::max(x, -104.0f), 89.0f);
  const float scaled = in_range * 1.44269504088896341f;
  const int32_t n = static_cast<int32_t>(scaled + (scaled < 0.0f ? -0.5f : 0.5f));
  const float fn = static_cast<float>(n);
  // ln 2 in two parts: the first has few enough bits that fn times it is exact.
  const float r = (in_range - fn * 0.693359375f) - fn * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float mantissa = p * (r * r) + r + 1.0f;
  const int32_t half = n / 2;
  const float result = mantissa * power_of_two(half) * power_of_two(n - half);
  return x != x ? x : result;
}

// Odd: a polynomial near 0, where 1 - 2/(e^2x + 1) would lose the low bits,
// that form beyond, and the limit past kTanhSaturation.
float saturating_tanh(float v) {
  const float magnitude = std::fabs(v);
  const float z = v * v;
  float p = -5.70498872745e-3f;
  p = p * z + 2.06390887954e-2f;
  p = p * z - 5.37397155531e-2f;
  p = p * z + 1.33314422036e-1f;
  p = p * z - 3.33332819422e-1f;
  const float near_zero = std::copysign(p * z * v + v, v);  // -0 stays -0
  const float beyond = std::copysign(1.0f - 2.0f / (library_exp(2.0f * magnitude) + 1.0f), v);
  const float saturated = std::copysign(1.0f, v);
  return magnitude > kTanhSaturation ? saturated : magnitude < 0.625f ? near_zero : beyond;
}

// The rule for non-finite and extreme values, which the accelerator kernels
// follow too (see the README): a NaN passes through every activation, and
// nothing else makes one. The comparisons are written so that NaN takes the
// branch that returns it.
float relu(float v) { return v < 0.0f ? 0.0f : v; }
float leaky_relu(float v) { return v < 0.0f ? kLeakyReluSlope * v : v; }
float sigmoid(float v) { return 1.0f / (1.0f + library_exp(-v)); }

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
      row[i] = row[i] == largest ? 1.0f : library_exp(row[i] - largest);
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

std::string activation_names() {
  std::string names;
  for (const NamedActivation &entry : kNames) {
    names.append(names.empty() ? "" : ", ").append(entry.name);
  }
  return names;
}

bool keeps_non_negative_values(Activation activation) {
  return activation == Activation::linear || activation == Activation::relu ||
         activation == Activation::leaky_relu;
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
