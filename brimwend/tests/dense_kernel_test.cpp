// The one-row AVX2 kernel against Eigen's and a double-precision sum, on
// ragged widths: every output within rounding of the exact sum, the same bits
// however a layer's outputs are cut into chunks, non-finite values carried,
// and several rows handed to Eigen unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cpu/dense_kernel.h"
#include "reference.h"

namespace brimwend {
namespace {

using testing::seeded_values;

struct Layer {
  std::size_t inputs, outputs, rows;
  std::vector<float> x, w, b;
  Layer(std::size_t inputs, std::size_t outputs, std::size_t rows = 1)
      : inputs(inputs), outputs(outputs), rows(rows),
        x(seeded_values(rows * inputs, 2.0f, 1)),
        w(seeded_values(outputs * inputs, 1.0f, 2)),
        b(seeded_values(outputs, 0.5f, 3)) {}
  DenseArgs args(float *y, Activation activation) const {
    return {x.data(), rows, inputs, w.data(), b.data(), outputs, y, activation};
  }
};

std::vector<float> run(DenseKernel kernel, const Layer &layer, Activation activation,
                       std::size_t chunk) {
  std::vector<float> y(layer.rows * layer.outputs, -7.0f);
  const DenseArgs args = layer.args(y.data(), activation);
  for (std::size_t first = 0; first < layer.outputs; first += chunk) {
    EXPECT_TRUE(kernel(args, first, std::min(layer.outputs, first + chunk)));
  }
  return y;
}

class DenseRowsAvx2 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fma_kernels_available()) GTEST_SKIP() << "no AVX2 and FMA here";
  }
};

constexpr std::size_t kShapes[][2] = {{1, 1},   {7, 3},    {8, 8},   {9, 17},   {31, 70},
                                      {64, 64}, {100, 10}, {257, 9}, {784, 64}, {513, 130}};

TEST_F(DenseRowsAvx2, WithinRoundingOfTheExactSumAndOfEigen) {
  for (const auto &shape : kShapes) {
    const Layer layer(shape[0], shape[1]);
    const std::vector<float> ours = run(&dense_rows_avx2, layer, Activation::linear, layer.outputs);
    const std::vector<float> eigen = run(&dense_rows_eigen, layer, Activation::linear, layer.outputs);
    for (std::size_t o = 0; o < layer.outputs; ++o) {
      double exact = layer.b[o], magnitude = std::fabs(layer.b[o]);
      for (std::size_t i = 0; i < layer.inputs; ++i) {
        const double product = double(layer.x[i]) * double(layer.w[o * layer.inputs + i]);
        exact += product;
        magnitude += std::fabs(product);
      }
      // What float sums of this many terms may lose, at most.
      const double bound = magnitude * (layer.inputs + 1) * std::numeric_limits<float>::epsilon();
      ASSERT_NEAR(ours[o], exact, bound) << shape[0] << "x" << shape[1] << " output " << o;
      ASSERT_NEAR(ours[o], eigen[o], 2 * bound) << shape[0] << "x" << shape[1] << " output " << o;
    }
  }
}

TEST_F(DenseRowsAvx2, SameBitsHoweverTheOutputsAreCut) {
  for (const auto &shape : kShapes) {
    const Layer layer(shape[0], shape[1]);
    const std::vector<float> whole = run(&dense_rows_avx2, layer, Activation::relu, layer.outputs);
    for (std::size_t chunk : {1, 5, 8, 16}) {
      ASSERT_EQ(run(&dense_rows_avx2, layer, Activation::relu, chunk), whole)
          << shape[0] << "x" << shape[1] << " in chunks of " << chunk;
    }
  }
}

TEST_F(DenseRowsAvx2, ReluKeepsNaNAndNonFiniteValuesCarry) {
  Layer layer(20, 12);
  const float inf = std::numeric_limits<float>::infinity();
  layer.x[3] = std::numeric_limits<float>::quiet_NaN();  // every output NaN
  std::vector<float> y = run(&dense_rows_avx2, layer, Activation::relu, 12);
  for (float v : y) EXPECT_TRUE(std::isnan(v));
  layer.x[3] = 1.0f;
  layer.x[19] = inf;  // in the tail of a 20-wide row
  y = run(&dense_rows_avx2, layer, Activation::relu, 12);
  for (std::size_t o = 0; o < 12; ++o) {
    EXPECT_EQ(y[o], layer.w[o * 20 + 19] > 0 ? inf : 0.0f) << o;  // relu of -inf is 0
  }
  layer.w[5 * 20 + 19] = 0.0f;  // inf times zero
  y = run(&dense_rows_avx2, layer, Activation::linear, 12);
  EXPECT_TRUE(std::isnan(y[5]));
}

TEST_F(DenseRowsAvx2, SeveralRowsAreEigensBitForBit) {
  for (const auto &shape : kShapes) {
    const Layer layer(shape[0], shape[1], 3);
    ASSERT_EQ(run(&dense_rows_avx2, layer, Activation::relu, layer.outputs),
              run(&dense_rows_eigen, layer, Activation::relu, layer.outputs))
        << shape[0] << "x" << shape[1];
  }
}

}  // namespace
}  // namespace brimwend
