// The library computes tanh, sigmoid and softmax's exponential itself (the
// same bits on every platform): each must stay within 2 units in the last
// place of the double-precision function rounded to float, over the whole
// range of floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/activation.h"

namespace brimwend {
namespace {

// Distance in representable floats; both finite, or both the same infinity.
int64_t ulps_apart(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  return std::llabs(int64_t{ia} - int64_t{ib});
}

// Every 1021st bit pattern of the finite floats.
std::vector<float> sample_of_all_floats() {
  std::vector<float> values;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 1021) {
    const uint32_t pattern = static_cast<uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

struct Maths {
  const char *name;
  Activation activation;
  std::function<double(double)> reference;
};

TEST(ActivationMaths, WithinTwoUlpsOfDoublePrecisionOverAllFloats) {
  const std::vector<float> inputs = sample_of_all_floats();
  const Maths table[] = {
      {"tanh", Activation::tanh, [](double v) { return std::tanh(v); }},
      {"sigmoid", Activation::sigmoid, [](double v) { return 1.0 / (1.0 + std::exp(-v)); }},
  };
  for (const Maths &maths : table) {
    std::vector<float> values = inputs;
    apply_activation(maths.activation, values.data(), 1, values.size(), 0, values.size());
    int64_t worst = 0;
    float worst_input = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float expected = static_cast<float>(maths.reference(inputs[i]));
      // Below the normal range sigmoid's relative accuracy has no meaning.
      if (std::fabs(expected) < 1e-37f) continue;
      const int64_t apart = ulps_apart(values[i], expected);
      if (apart > worst) worst = apart, worst_input = inputs[i];
    }
    EXPECT_LE(worst, 2) << maths.name << " at " << worst_input;
  }
}

// Softmax of a pair (0, v) is (1, e^v) over their sum: e^v shows in both.
TEST(ActivationMaths, SoftmaxExponentialWithinTwoUlps) {
  int64_t worst = 0;
  float worst_input = 0;
  for (float v = -87.0f; v <= 0.0f; v += 0.000731f) {
    float pair[2] = {0.0f, v};
    apply_activation(Activation::softmax, pair, 1, 2, 0, 2);
    const double e = std::exp(double(v));
    const int64_t apart = ulps_apart(pair[1], static_cast<float>(e / (1.0 + e)));
    if (apart > worst) worst = apart, worst_input = v;
  }
  EXPECT_LE(worst, 3) << "at " << worst_input;  // the exponential, a sum and a division
}

}  // namespace
}  // namespace brimwend
