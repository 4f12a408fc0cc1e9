// Non-finite and extreme values through the C functions, on the CPU backend
// and on the accelerator: both follow one rule (the README's), in both places
// an activation applies. The expected outputs come from that rule, applied in
// this file to the pre-activation values, never from the other device.
//
// The weights are not chosen here, so a network's pre-activation values come
// from its all-linear twin: the same widths and seed give the same weights
// whatever the activations. The inputs are chosen so that those values do not
// depend on the order of summation: single products, and sums of infinities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "c_api_support.h"
#include "core/activation.h"

namespace brimwend::testing {
namespace {

using Row = std::vector<float>;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string float_text(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", static_cast<double>(v));
  return text;
}

std::string input_text(const Rows &rows) {
  std::string text = "[[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    text += r ? ",[" : "[";
    for (std::size_t i = 0; i < rows[r].size(); ++i) text += (i ? "," : "") + float_text(rows[r][i]);
    text += "]";
  }
  return text + "]]";
}

// Every layer linear but the one at `position` (0: the input layer).
std::string activations_text(std::size_t layers, std::size_t position, Activation activation) {
  std::string text = "[";
  for (std::size_t l = 0; l < layers; ++l) {
    const Activation a = l == position ? activation : Activation::linear;
    text += (l ? ",\"" : "\"") + std::string(activation_name(a)) + "\"";
  }
  return text + "]";
}

enum class Backend { cpu, accelerator };
const char *name_of(Backend backend) { return backend == Backend::cpu ? "cpu" : "accelerator"; }

// The output rows of one pass, or none after a failure (already reported).
Rows run(const std::vector<int> &widths, int seed, const std::string &activations,
         Backend backend, const Rows &input) {
  const int64_t handle = create_network_with(widths, activations, seed);
  if (handle == 0) {
    ADD_FAILURE() << "creation failed for " << activations;
    return {};
  }
  const std::string switched =
      take(backend == Backend::cpu ? Velmora_DisableGPU(handle) : Velmora_EnableGPU(handle));
  const std::string forward = take(Velmora_Call(handle, "Forward", input_text(input).c_str()));
  const std::string output = take(Velmora_Call(handle, "ExtractOutput", "[]"));
  Velmora_Free(handle);
  const Rows rows = rows_of_output(output);
  if (rows.empty()) ADD_FAILURE() << switched << "\n" << forward << "\n" << output;
  return rows;
}

// The rule, for the values these tables hold: tanh and sigmoid are only
// asked about zero and magnitudes where they have reached their limits.
float by_rule(Activation activation, float z) {
  if (std::isnan(z)) return kNan;
  if (z == 0.0f && activation == Activation::sigmoid) return 0.5f;
  if (z == 0.0f && activation == Activation::tanh) return z;
  switch (activation) {
    case Activation::relu: return z < 0.0f ? 0.0f : z;
    case Activation::leaky_relu: return z < 0.0f ? kLeakyReluSlope * z : z;
    case Activation::tanh:
      EXPECT_GT(std::fabs(z), 10.0f) << "the table should hold extreme values only";
      return z > 0.0f ? 1.0f : -1.0f;
    case Activation::sigmoid:
      EXPECT_GT(std::fabs(z), 110.0f) << "the table should hold extreme values only";
      return z > 0.0f ? 1.0f : 0.0f;
    default: return z;
  }
}

// NaN anywhere: all NaN. +inf values share the row equally; so do the
// values of a row of -inf, as in any row of equal values.
Row softmax_by_rule(const Row &z) {
  double largest = -kInf;
  for (float v : z) {
    if (std::isnan(v)) return Row(z.size(), kNan);
    largest = std::max(largest, double(v));
  }
  std::vector<double> terms;
  double total = 0;
  for (float v : z) total += terms.emplace_back(v == largest ? 1.0 : std::exp(v - largest));
  Row row;
  for (double t : terms) row.push_back(float(t / total));
  return row;
}

Rows apply_rule(Activation activation, const Rows &z) {
  Rows rows;
  for (const Row &row : z) {
    if (activation == Activation::softmax) {
      rows.push_back(softmax_by_rule(row));
      continue;
    }
    rows.emplace_back();
    for (float v : row) rows.back().push_back(by_rule(activation, v));
  }
  return rows;
}

// Non-finite values must match exactly, finite ones up to the rounding of
// two summation orders (the exact rows here land on 0, 1 or 1/k anyway).
void expect_same(const Rows &actual, const Rows &expected, const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << what;
    for (std::size_t i = 0; i < actual[r].size(); ++i) {
      const float a = actual[r][i], e = expected[r][i];
      const std::string where = what + ", row " + std::to_string(r) + ", output " + std::to_string(i);
      if (std::isnan(e) || std::isinf(e)) {
        EXPECT_TRUE(std::isnan(e) ? std::isnan(a) : a == e) << where << ": " << a << ", expected " << e;
      } else {
        EXPECT_NEAR(a, e, 1e-6 + 1e-6 * std::fabs(e)) << where;
      }
    }
  }
}

template <typename Kind>
bool any_of(const Row &row, Kind kind) {
  return std::any_of(row.begin(), row.end(), kind);
}

bool has_nan(const Row &row) { return any_of(row, [](float v) { return std::isnan(v); }); }
bool has_plus_inf(const Row &row) { return any_of(row, [](float v) { return v == kInf; }); }
bool has_minus_inf(const Row &row) { return any_of(row, [](float v) { return v == -kInf; }); }
bool has_huge(const Row &row) {
  return any_of(row, [](float v) { return std::isfinite(v) && std::fabs(v) > 1e30f; });
}
// A softmax row in which several +inf share the row.
bool shared_plus_inf(const Row &row) {
  return !has_nan(row) && std::count(row.begin(), row.end(), kInf) > 1 &&
         std::count(row.begin(), row.end(), kInf) < std::ptrdiff_t(row.size());
}
bool only_minus_inf(const Row &row) {
  return std::count(row.begin(), row.end(), -kInf) == std::ptrdiff_t(row.size());
}

struct RowNeeded {
  const char *name;
  bool (*holds)(const Row &row);
};

struct LaterLayerCase {
  const char *name;
  std::vector<int> widths;
  int seed;
  Rows input;
  // What the case is for: rows of its pre-activation values must hold these.
  std::vector<RowNeeded> needs;
};

void PrintTo(const LaterLayerCase &c, std::ostream *out) { *out << c.name; }

class LaterLayer : public ::testing::TestWithParam<LaterLayerCase> {};

// The last layer's activation over pre-activation values that overflowed.
TEST_P(LaterLayer, EveryActivationFollowsTheRuleOnBothDevices) {
  const LaterLayerCase &c = GetParam();
  const std::size_t layers = c.widths.size();
  const std::string linear = activations_text(layers, 0, Activation::linear);
  const Rows z_cpu = run(c.widths, c.seed, linear, Backend::cpu, c.input);
  const Rows z_accelerator = run(c.widths, c.seed, linear, Backend::accelerator, c.input);
  for (const RowNeeded &need : c.needs) {
    EXPECT_TRUE(std::any_of(z_cpu.begin(), z_cpu.end(), need.holds))
        << "the fixture lost its row with " << need.name;
  }
  expect_same(z_accelerator, z_cpu, "pre-activation values");
  for (Activation activation : kAllActivations) {
    const std::string text = activations_text(layers, layers - 1, activation);
    for (Backend backend : {Backend::cpu, Backend::accelerator}) {
      const Rows &z = backend == Backend::cpu ? z_cpu : z_accelerator;
      expect_same(run(c.widths, c.seed, text, backend, c.input), apply_rule(activation, z),
                  std::string(activation_name(activation)) + " on the " + name_of(backend));
    }
  }
}

// Weights of a layer from n inputs reach sqrt(6/n): a single FLT_MAX input
// overflows where |w| > 1 and stays huge elsewhere; a second layer then sums
// infinities, of one sign (inf) or of both (NaN), in any order.
INSTANTIATE_TEST_SUITE_P(
    Overflow, LaterLayer,
    ::testing::Values(
        LaterLayerCase{"two_products_overflow_apart", {2, 1}, 5, {{3e38f, -3e38f}},
                       {{"NaN", has_nan}}},
        LaterLayerCase{"single_products", {1, 6}, 3, {{FLT_MAX}, {-FLT_MAX}, {3e38f}},
                       {{"+inf", has_plus_inf},
                        {"-inf", has_minus_inf},
                        {"huge finite values", has_huge},
                        {"+inf shared", shared_plus_inf}}},
        LaterLayerCase{"equal_infinities", {1, 3}, 5, {{FLT_MAX}, {-FLT_MAX}},
                       {{"-inf only", only_minus_inf}}},
        LaterLayerCase{"sums_of_infinities", {1, 3, 4}, 3, {{FLT_MAX}, {-FLT_MAX}},
                       {{"NaN", has_nan}, {"+inf", has_plus_inf}, {"-inf", has_minus_inf}}}),
    [](const ::testing::TestParamInfo<LaterLayerCase> &info) { return std::string(info.param.name); });

// The input layer's activation, applied on the host for both devices: the
// network's output equals its all-linear twin's fed the activated input the
// rule gives, exactly, on each device.
TEST(InputLayer, EveryActivationFollowsTheRuleOnBothDevices) {
  const std::vector<int> widths{4, 3};
  const Rows input{{3e38f, 3e38f, 3e38f, 3e38f},
                   {FLT_MAX, -FLT_MAX, 3e38f, -3e38f},
                   {-FLT_MAX, -FLT_MAX, 1e35f, -1e35f},
                   {FLT_MAX, FLT_MAX, -FLT_MAX, -1e38f}};
  for (Activation activation : kAllActivations) {
    const Rows activated = apply_rule(activation, input);
    const std::string text = activations_text(widths.size(), 0, activation);
    const std::string linear = activations_text(widths.size(), 0, Activation::linear);
    for (Backend backend : {Backend::cpu, Backend::accelerator}) {
      const Rows twin = run(widths, 11, linear, backend, activated);
      const Rows output = run(widths, 11, text, backend, input);
      expect_same(output, twin, std::string(activation_name(activation)) + " on the " +
                                    name_of(backend));
    }
  }
}

// The forward pass's input is always finite, but the host's activation
// functions, which both devices run on the input layer, follow the rule for
// every value: both entry points, on whole rows.
TEST(InputLayer, HostActivationOfNonFiniteValues) {
  const Rows rows{{kNan, 1e30f, -1e30f, 0.0f},
                  {kInf, 1e30f, -kInf, 3e38f},
                  {kInf, kInf, 0.0f, -kInf},
                  {-kInf, -kInf, -kInf, -kInf},
                  {-FLT_MAX, -3e38f, FLT_MAX, 3e38f}};
  Row flat;
  for (const Row &row : rows) flat.insert(flat.end(), row.begin(), row.end());
  for (Activation activation : kAllActivations) {
    const Rows expected = apply_rule(activation, rows);
    Row in_place = flat, copied(flat.size());
    apply_activation(activation, in_place.data(), rows.size(), 4, 0, 4);
    activate_into(activation, flat.data(), copied.data(), rows.size(), 4);
    for (const Row *result : {&in_place, &copied}) {
      Rows actual;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        actual.emplace_back(result->begin() + 4 * r, result->begin() + 4 * (r + 1));
      }
      expect_same(actual, expected, activation_name(activation));
    }
  }
}

}  // namespace
}  // namespace brimwend::testing
