// Every kernel of every CPU path this machine runs, against a
// double-precision sum, on ragged widths and one or several rows: every output
// within rounding of the exact sum, non-finite values carried; and the
// kernels whose outputs are independent dot products give the same bits
// however a layer's outputs are cut into chunks, and from weights in row
// blocks as from row-major ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_paths.h"
#include "cpu/dense_kernel.h"
#include "cpu/weight_copies.h"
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
  DenseArgs args(float *y, Activation activation, bool fetch_ahead) const {
    return {x.data(), rows, inputs, w.data(), b.data(), outputs, y, activation, fetch_ahead};
  }
};

// The kernel over the layer in chunks, activation included.
std::vector<float> run(DenseKernel kernel, const Layer &layer, Activation activation,
                       std::size_t chunk, bool fetch_ahead = false) {
  std::vector<float> y(layer.rows * layer.outputs, -7.0f);
  const DenseArgs args = layer.args(y.data(), activation, fetch_ahead);
  for (std::size_t first = 0; first < layer.outputs; first += chunk) {
    const std::size_t last = std::min(layer.outputs, first + chunk);
    if (!kernel(args, first, last)) {
      apply_activation(activation, y.data(), layer.rows, layer.outputs, first, last);
    }
  }
  return y;
}

// Each path's kernel for one row and for several.
struct PathKernel {
  std::string name;
  DenseKernel kernel;
  std::size_t rows;
};

std::vector<PathKernel> every_kernel() {
  std::vector<PathKernel> kernels;
  for (const CpuPath *path : available_cpu_paths()) {
    kernels.push_back({std::string(path->name) + "_one_row", path->one_row.run, 1});
    kernels.push_back({std::string(path->name) + "_batch", path->batch.run, 3});
  }
  return kernels;
}

void PrintTo(const PathKernel &kernel, std::ostream *out) { *out << kernel.name; }

class EveryKernel : public ::testing::TestWithParam<PathKernel> {};

constexpr std::size_t kShapes[][2] = {{1, 1},   {7, 3},    {8, 8},   {9, 17},   {31, 70},
                                      {64, 64}, {100, 10}, {257, 9}, {784, 64}, {513, 130}};

TEST_P(EveryKernel, WithinRoundingOfTheExactSum) {
  for (const auto &shape : kShapes) {
    const Layer layer(shape[0], shape[1], GetParam().rows);
    const std::vector<float> y = run(GetParam().kernel, layer, Activation::linear, layer.outputs);
    for (std::size_t r = 0; r < layer.rows; ++r) {
      for (std::size_t o = 0; o < layer.outputs; ++o) {
        double exact = layer.b[o], magnitude = std::fabs(layer.b[o]);
        for (std::size_t i = 0; i < layer.inputs; ++i) {
          const double product =
              double(layer.x[r * layer.inputs + i]) * double(layer.w[o * layer.inputs + i]);
          exact += product;
          magnitude += std::fabs(product);
        }
        // What float sums of this many terms may lose, at most.
        const double bound = magnitude * (layer.inputs + 1) * std::numeric_limits<float>::epsilon();
        ASSERT_NEAR(y[r * layer.outputs + o], exact, bound)
            << shape[0] << "x" << shape[1] << " row " << r << " output " << o;
      }
    }
  }
}

TEST_P(EveryKernel, ReluKeepsNaNAndNonFiniteValuesCarry) {
  Layer layer(20, 12, GetParam().rows);
  const DenseKernel kernel = GetParam().kernel;
  const float inf = std::numeric_limits<float>::infinity();
  layer.x[3] = std::numeric_limits<float>::quiet_NaN();  // every output NaN
  std::vector<float> y = run(kernel, layer, Activation::relu, 12);
  for (std::size_t o = 0; o < 12; ++o) EXPECT_TRUE(std::isnan(y[o])) << o;
  layer.x[3] = 1.0f;
  layer.x[19] = inf;  // in the tail of a 20-wide row
  y = run(kernel, layer, Activation::relu, 12);
  for (std::size_t o = 0; o < 12; ++o) {
    EXPECT_EQ(y[o], layer.w[o * 20 + 19] > 0 ? inf : 0.0f) << o;  // relu of -inf is 0
  }
  layer.w[5 * 20 + 19] = 0.0f;  // inf times zero
  y = run(kernel, layer, Activation::linear, 12);
  EXPECT_TRUE(std::isnan(y[5]));
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryKernel, ::testing::ValuesIn(every_kernel()),
                         [](const auto &info) { return info.param.name; });

// Kernels whose outputs are each one dot product in a fixed order: a chunk
// of outputs, and a row of a batch, come out as they do alone.
std::vector<PathKernel> dot_product_kernels() {
  std::vector<PathKernel> kernels = {{"portable", &dense_rows_portable, 1}};
#if defined(BRIMWEND_AVX2_BUILD)
  if (find_cpu_path("avx2") != nullptr) kernels.push_back({"avx2", &dot_rows_avx2, 1});
#endif
  return kernels;
}

class DotProducts : public ::testing::TestWithParam<PathKernel> {};

TEST_P(DotProducts, SameBitsHoweverTheOutputsAndRowsAreCut) {
  for (const auto &shape : kShapes) {
    const Layer batch(shape[0], shape[1], 3);
    const std::vector<float> whole = run(GetParam().kernel, batch, Activation::relu, batch.outputs);
    for (std::size_t chunk : {1, 5, 8, 16}) {
      ASSERT_EQ(run(GetParam().kernel, batch, Activation::relu, chunk), whole)
          << shape[0] << "x" << shape[1] << " in chunks of " << chunk;
    }
    Layer row = batch;
    row.rows = 1;
    for (std::size_t r = 0; r < batch.rows; ++r) {
      row.x.assign(batch.x.begin() + r * batch.inputs, batch.x.begin() + (r + 1) * batch.inputs);
      const std::vector<float> alone = run(GetParam().kernel, row, Activation::relu, row.outputs);
      ASSERT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin() + r * batch.outputs))
          << shape[0] << "x" << shape[1] << " row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DotProducts, ::testing::ValuesIn(dot_product_kernels()),
                         [](const auto &info) { return info.param.name; });

// Every weight where row_blocks_index puts it, and each path's kernel on the
// copy giving its row-major kernel's bits: whole, in the plan's chunks of
// sixteen, with ragged inputs, a partial last group of rows and non-finite
// values, asking for the lines ahead or not.
TEST(RowBlocks, SameBitsAsTheRowMajorKernel) {
  std::size_t kernels = 0;
  for (const CpuPath *path : available_cpu_paths()) {
    if (path->one_row_blocks.run == nullptr) continue;
    ++kernels;
    for (const auto &shape : kShapes) {
      Layer layer(shape[0], shape[1]);
      layer.x[layer.inputs / 2] = std::numeric_limits<float>::infinity();
      layer.w[(layer.outputs - 1) * layer.inputs] = std::numeric_limits<float>::quiet_NaN();
      std::vector<float> blocks(layer.w.size());
      copy_row_blocks(layer.w.data(), layer.inputs, layer.outputs, blocks.data());
      for (std::size_t o = 0; o < layer.outputs; ++o) {
        for (std::size_t i = 0; i < layer.inputs; ++i) {
          const float copied = blocks[row_blocks_index(o, i, layer.inputs, layer.outputs)];
          const float weight = layer.w[o * layer.inputs + i];
          ASSERT_TRUE(copied == weight || (std::isnan(copied) && std::isnan(weight)))
              << shape[0] << "x" << shape[1] << " weight " << o << ", " << i;
        }
      }
      Layer blocked = layer;
      blocked.w = blocks;
      for (Activation activation : {Activation::linear, Activation::relu}) {
        const std::vector<float> want = run(path->one_row.run, layer, activation, layer.outputs);
        for (std::size_t chunk : {layer.outputs, std::size_t{16}}) {
          for (bool ahead : {false, true}) {
            const std::vector<float> got =
                run(path->one_row_blocks.run, blocked, activation, chunk, ahead);
            ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float)))
                << path->name << " " << shape[0] << "x" << shape[1] << " in chunks of " << chunk
                << (ahead ? ", fetching ahead" : "");
          }
        }
      }
    }
  }
  if (kernels == 0) GTEST_SKIP() << "no path with a row-block kernel here";
}

}  // namespace
}  // namespace brimwend
