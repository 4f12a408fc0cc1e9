// The CPU forward pass on every CPU path against a double-precision
// reference over the same weights; the same bits whatever the threads; a
// kernel's failure on any thread; the path a process takes; and the
// determinism of initialisation and perturbation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brimwend_version.h"
#include "cpu/cpu_paths.h"
#include "cpu/dense_kernel.h"
#include "model/network.h"
#include "network_library.h"
#include "reference.h"
#include "shape_fixtures.h"

namespace brimwend {
namespace {

using testing::reference_forward;
using testing::sample_input;

// Float passes against the double reference: sums of up to 2048 products
// of order-1 values keep their relative error far below this.
constexpr double kTolerance = 2e-4;

NetworkShape shape_of(std::vector<std::size_t> sizes, Activation hidden, Activation last) {
  NetworkShape shape;
  shape.sizes = sizes;
  shape.activations.assign(sizes.size(), hidden);
  shape.activations.back() = last;
  return shape;
}

void expect_near_reference(Network &network, const std::vector<float> &input,
                           std::size_t rows) {
  const std::size_t width = network.output_size();
  ASSERT_EQ(network.output_rows(), rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<double> expected =
        reference_forward(input.data() + r * network.input_size(), network.input_size(),
                          network.input_activation(), network.layers());
    for (std::size_t i = 0; i < width; ++i) {
      const double got = network.output()[r * width + i];
      EXPECT_NEAR(got, expected[i], kTolerance * std::max(1.0, std::fabs(expected[i])))
          << "row " << r << " output " << i;
    }
  }
}

struct ForwardCase {
  std::vector<std::size_t> sizes;
  Activation hidden;
  Activation last;
  std::size_t threads;  // the creation call's count
  std::size_t rows;
  const CpuPath *path = nullptr;
};

std::string case_name(const ::testing::TestParamInfo<ForwardCase> &info) {
  std::string name = std::string(info.param.path->name) + "_" +
                     activation_name(info.param.hidden) + "_" +
                     activation_name(info.param.last) + "_threads" +
                     std::to_string(info.param.threads) + "_rows" +
                     std::to_string(info.param.rows);
  for (std::size_t size : info.param.sizes) name += "_" + std::to_string(size);
  return name;
}

// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(const ForwardCase &c, std::ostream *out) {
  *out << case_name(::testing::TestParamInfo<ForwardCase>(c, 0));
}

class ForwardAgainstReference : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardAgainstReference, MatchesDoublePrecision) {
  const ForwardCase &c = GetParam();
  Network network(shape_of(c.sizes, c.hidden, c.last), 1, c.threads, *c.path);
  network.perturb(0.1, 42);
  const std::vector<float> input = sample_input(c.rows, network.input_size(), 7);
  network.forward(input.data(), c.rows);
  expect_near_reference(network, input, c.rows);
}

const std::vector<std::size_t> kSmall = {7, 33, 5};
const std::vector<std::size_t> kBench = {784, 64, 10};
// Odd sizes cut SIMD blocks and panels; one row sums 300 x 257 by input.
const std::vector<std::size_t> kDeep = {100, 300, 257, 40};
const std::vector<std::size_t> kLarge = {784, 512, 512, 10};  // several threads a layer
// The first layer by input: parts of 16, 24, 16 and 27 inputs, six outputs past the vectors.
const std::vector<std::size_t> kRagged = {83, 70, 5};

// Each case on each CPU path this machine runs.
std::vector<ForwardCase> on_every_path(std::vector<ForwardCase> cases) {
  std::vector<ForwardCase> all;
  for (const CpuPath *path : available_cpu_paths()) {
    for (ForwardCase c : cases) {
      c.path = path;
      all.push_back(c);
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    EveryActivation, ForwardAgainstReference,
    ::testing::ValuesIn(on_every_path({
        ForwardCase{kSmall, Activation::linear, Activation::linear, 1, 1},
        ForwardCase{kSmall, Activation::relu, Activation::softmax, 1, 1},
        ForwardCase{kSmall, Activation::sigmoid, Activation::sigmoid, 1, 3},
        ForwardCase{kSmall, Activation::tanh, Activation::tanh, 2, 1},
        ForwardCase{kSmall, Activation::leaky_relu, Activation::leaky_relu, 1, 2},
        ForwardCase{kBench, Activation::relu, Activation::relu, 0, 1},
        ForwardCase{kBench, Activation::leaky_relu, Activation::softmax, 2, 1},
        ForwardCase{kDeep, Activation::tanh, Activation::linear, 2, 1},
        ForwardCase{kDeep, Activation::sigmoid, Activation::softmax, 2, 5},
        // Its 300 x 257 layer summed by input on one thread, softmax after it.
        ForwardCase{kDeep, Activation::softmax, Activation::tanh, 0, 1},
        ForwardCase{kLarge, Activation::relu, Activation::relu, 0, 1},
        ForwardCase{kLarge, Activation::relu, Activation::relu, 0, 4},
        ForwardCase{kRagged, Activation::sigmoid, Activation::softmax, 2, 1},
        ForwardCase{kRagged, Activation::tanh, Activation::leaky_relu, 1, 1}})),
    case_name);

TEST(Forward, InputLayerActivationApplies) {
  NetworkShape shape = shape_of({4, 3}, Activation::linear, Activation::linear);
  shape.activations[0] = Activation::relu;
  Network network(shape, 1, 1);
  const std::vector<float> negative = {-1, -2, -3, -4};
  network.forward(negative.data(), 1);
  // relu turns the input into zeros, leaving the biases alone.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(network.output()[i], network.layers()[0].biases[i]);
  }
}

TEST(Forward, BatchRowsEqualSingleRows) {
  for (std::size_t threads : {1, 2}) {
    Network network(shape_of({784, 256, 256, 10}, Activation::relu, Activation::relu), 1,
                    threads);
    const std::size_t rows = 6;
    const std::vector<float> input = sample_input(rows, 784, 3);
    network.forward(input.data(), rows);
    const std::vector<float> batch(network.output().begin(), network.output().end());
    for (std::size_t r = 0; r < rows; ++r) {
      network.forward(input.data() + r * 784, 1);
      for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(batch[r * 10 + i], network.output()[i], 1e-5) << "row " << r;
      }
    }
  }
}

// The outputs of a pass of `rows` rows on a network of that shape, path and
// thread count, seed 1, perturbed.
std::vector<float> outputs_of(const std::vector<std::size_t> &sizes, std::size_t threads,
                              const CpuPath &path, std::size_t rows) {
  Network network(shape_of(sizes, Activation::relu, Activation::linear), 1, threads, path);
  network.perturb(0.1, 42);
  const std::vector<float> input = sample_input(rows, sizes.front(), 9);
  network.forward(input.data(), rows);
  return {network.output().begin(), network.output().end()};
}

// Layers cut into few chunks and into many (1536 x 1536: 96 chunks of 16
// rows), ragged widths, and odd outputs that end in a part of a block.
const std::vector<std::vector<std::size_t>> kThreadShapes = {
    {64, 33}, {784, 512, 10}, {100, 300, 257, 40}, {784, 1024, 1024, 10}, {784, 1536, 1536, 10},
    {784, 1501, 1499, 10}};

// One row and batches give the same bits at thread caps 1, 2, 3 and 8 as
// with every CPU (0), on every path: a layer is cut into the same chunks
// whoever computes them. Where the machine has fewer CPUs, a cap above
// them runs as many threads as there are.
TEST(Forward, SameBitsWhateverTheThreadCount) {
  for (const CpuPath *path : available_cpu_paths()) {
    for (const std::vector<std::size_t> &sizes : kThreadShapes) {
      for (std::size_t rows : {1, 5, 40}) {
        const std::vector<float> every_cpu = outputs_of(sizes, 0, *path, rows);
        for (std::size_t threads : {1, 2, 3, 8}) {
          EXPECT_EQ(outputs_of(sizes, threads, *path, rows), every_cpu)
              << path->name << " " << sizes[1] << " wide, " << rows << " rows, threads "
              << threads;
        }
      }
    }
  }
}

// The avx512 path's one-row passes give the avx2 path's bits: a first layer
// summed by input with a narrow last panel (83 x 300), a layer in row
// blocks with ragged inputs and a partial group of rows (300 x 437), a later
// layer summed by input (256 x 256), and the shapes above.
TEST(Forward, TheAvx512PathGivesTheAvx2PathsBits) {
  const CpuPath *avx2 = find_cpu_path("avx2");
  const CpuPath *avx512 = find_cpu_path("avx512");
  if (avx2 == nullptr || avx512 == nullptr) GTEST_SKIP() << "this processor has no avx512 path";
  std::vector<std::vector<std::size_t>> shapes = {{83, 300, 437, 10}, {784, 256, 256, 10}};
  shapes.insert(shapes.end(), kThreadShapes.begin(), kThreadShapes.end());
  for (const std::vector<std::size_t> &sizes : shapes) {
    for (std::size_t threads : {1, 0}) {
      EXPECT_EQ(outputs_of(sizes, threads, *avx512, 1), outputs_of(sizes, threads, *avx2, 1))
          << sizes[0] << " x " << sizes[1] << " x " << sizes[2] << ", threads " << threads;
    }
  }
}

// The same row and batch, passed again and again while another network's
// passes compete for the workers, give one answer each: a pass that cannot
// have the workers computes the same chunks alone.
TEST(Forward, SameBitsWhileAnotherNetworkHoldsTheWorkers) {
  const NetworkShape shape = shape_of({784, 1024, 1024, 10}, Activation::relu, Activation::linear);
  Network network(shape, 1, 0);
  Network other(shape, 2, 0);
  for (std::size_t rows : {1, 5}) {
    const std::vector<float> input = sample_input(rows, 784, 3);
    Network alone(shape, 1, 1);
    alone.forward(input.data(), rows);
    const AlignedFloats expected = alone.output();
    std::atomic<bool> stop{false};
    std::thread competitor([&] {
      const std::vector<float> theirs = sample_input(rows, 784, 4);
      while (!stop.load()) other.forward(theirs.data(), rows);
    });
    std::size_t differing = 0;
    for (int pass = 0; pass < 300; ++pass) {
      network.forward(input.data(), rows);
      differing += network.output() != expected ? 1 : 0;
    }
    stop = true;
    competitor.join();
    EXPECT_EQ(differing, 0u) << rows << " rows";
  }
}

// A path whose batch kernel runs out of memory on one thread: the caller's
// (the test's) or a worker's. The caller's first chunk waits for a worker
// to take one, so both are at work.
std::atomic<bool> fail_on_worker{false};
std::atomic<int> worker_chunks{0};
std::thread::id test_thread;

bool failing_kernel(const DenseArgs &args, std::size_t first, std::size_t last) {
  const bool on_worker = std::this_thread::get_id() != test_thread;
  if (on_worker) {
    ++worker_chunks;
  } else if (first == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (worker_chunks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  if (on_worker == fail_on_worker.load()) throw std::bad_alloc();
  return dense_rows_portable(args, first, last);
}

const CpuPath kFailingPath = {"failing", "", {"portable loops", &dense_rows_portable, true},
                              {}, {"failing", &failing_kernel, false}, nullptr, nullptr, nullptr};

// Allocation failure inside a batch on several threads, on the caller or a
// worker, reaches the caller as the pass's failure: no output, and nothing
// left running. (On one CPU there are no workers to fail on.)
TEST(Forward, AFailureOnAnyThreadOfAPassFailsThePass) {
  test_thread = std::this_thread::get_id();
  const NetworkShape shape = shape_of({256, 1024, 10}, Activation::relu, Activation::linear);
  const std::vector<float> input = sample_input(3, 256, 5);
  for (bool on_worker : {false, true}) {
    fail_on_worker = on_worker;
    worker_chunks = 0;
    Network network(shape, 1, 2, kFailingPath);
    if (on_worker && network.cpu_plan().layers[0].batch_threads < 2) continue;
    EXPECT_THROW(network.forward(input.data(), 3), std::bad_alloc)
        << (on_worker ? "worker" : "caller");
    EXPECT_FALSE(network.has_output());
    EXPECT_TRUE(network.last_pass_refused());
    if (on_worker) {
      EXPECT_GE(worker_chunks.load(), 1) << "no worker took a chunk";
    }
  }
}

// Which path a process takes: BRIMWEND_CPU_PATH's, when it names one this
// machine runs (CTest runs this once per name, a bad one included), else the
// first; and DisableGPU's reply names it.
TEST(CpuPathChoice, TheNamedPathOrTheFirstAndTheReplySaysWhich) {
  const char *asked = std::getenv("BRIMWEND_CPU_PATH");
  const CpuPath *named = asked != nullptr ? find_cpu_path(asked) : nullptr;
  const CpuPath &expected = named != nullptr ? *named : *available_cpu_paths().front();
  EXPECT_EQ(&chosen_cpu_path(), &expected) << (asked ? asked : "(not set)");
  EXPECT_EQ(available_cpu_paths().back()->name, std::string("portable"));

  char *created = Velmora_NewNetworkFloat32("[{\"Width\":784,\"Height\":1},{\"Width\":64,\"Height\":1}]",
                                            "[\"relu\",\"relu\"]", "[true,true]", 1, 1);
  const std::string handle_text = created;
  Velmora_FreeCString(created);
  const int64_t handle = std::atoll(handle_text.c_str() + handle_text.find(':') + 1);
  char *reply = Velmora_DisableGPU(handle);
  const std::string text = reply;
  Velmora_FreeCString(reply);
  Velmora_Free(handle);
  const std::string one_row = expected.by_input != nullptr ? expected.by_input_name : expected.one_row.name;
  EXPECT_EQ(text, "{\"device\":\"cpu\",\"path\":\"" + std::string(expected.name) +
                      "\",\"backend\":\"" + std::string(expected.name) +
                      ": one row " + one_row + "; batches " + expected.batch.name +
                      "\",\"threads\":\"1\",\"version\":\"" BRIMWEND_VERSION "\"}");
}

// Values from -12 to 12 in steps of a quarter: each activation follows its
// curve wherever single precision can tell it from its limit.
std::vector<float> across_the_curves() {
  std::vector<float> values;
  for (int q = -48; q <= 48; ++q) values.push_back(0.25f * float(q));
  return values;
}

TEST(Activations, FollowTheirCurvesUpToTheirLimits) {
  for (Activation activation : {Activation::tanh, Activation::sigmoid, Activation::leaky_relu,
                                Activation::relu, Activation::linear}) {
    std::vector<float> values = across_the_curves();
    std::vector<double> expected(values.begin(), values.end());
    testing::activate(activation, expected);
    apply_activation(activation, values.data(), 1, values.size(), 0, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_NEAR(values[i], expected[i], 1e-5 + 1e-6 * std::fabs(expected[i]))
          << activation_name(activation) << " of " << across_the_curves()[i];
    }
  }
}

TEST(Initialisation, SameShapeSameWeightsAndOutputs) {
  const NetworkShape shape = shape_of({784, 128, 10}, Activation::relu, Activation::relu);
  Network first(shape, 1, 0);
  Network second(shape, 1, 0);
  Network other_seed(shape, 2, 0);
  EXPECT_EQ(first.layers()[0].weights, second.layers()[0].weights);
  EXPECT_EQ(first.layers()[1].biases, second.layers()[1].biases);
  EXPECT_NE(first.layers()[0].weights, other_seed.layers()[0].weights);
  const std::vector<float> input = sample_input(1, 784, 4);
  first.forward(input.data(), 1);
  second.forward(input.data(), 1);
  EXPECT_EQ(first.output(), second.output());
}

TEST(Initialisation, PinnedValuesHoldOnEveryPlatform) {
  // The generator's fixed arithmetic must give these exact floats anywhere
  // (the Windows build included); a change here changes every network.
  Network network(shape_of({784, 64, 10}, Activation::relu, Activation::relu), 1,
                  1);
  const Layer &first = network.layers()[0];
  const float bound = static_cast<float>(std::sqrt(6.0 / 784));
  double sum = 0;
  for (float w : first.weights) {
    ASSERT_LT(std::fabs(w), bound);
    sum += w;
  }
  EXPECT_EQ(first.weights[0], -0.0286687296f);
  EXPECT_EQ(first.weights[1], 0.0798161626f);
  EXPECT_EQ(network.layers()[1].biases[9], -0.0815146267f);
  EXPECT_DOUBLE_EQ(sum, 1.8796470004164689);
}

TEST(Perturbation, ScaleZeroChangesNothing) {
  const NetworkShape shape = shape_of({50, 20, 5}, Activation::relu, Activation::relu);
  Network network(shape, 1, 1);
  Network untouched(shape, 1, 1);
  EXPECT_EQ(network.perturb(0.0, 42), 0u);
  EXPECT_EQ(network.weights_version(), untouched.weights_version());
  for (std::size_t l = 0; l < 2; ++l) {
    EXPECT_EQ(network.layers()[l].weights, untouched.layers()[l].weights);
    EXPECT_EQ(network.layers()[l].biases, untouched.layers()[l].biases);
  }
}

TEST(Perturbation, SameSeedSameOutputsOtherSeedOthers) {
  const NetworkShape shape = shape_of({784, 256, 10}, Activation::relu, Activation::linear);
  Network first(shape, 1, 1);
  Network second(shape, 1, 1);
  Network third(shape, 1, 1);
  EXPECT_EQ(first.perturb(0.1, 42), first.parameter_count());
  second.perturb(0.1, 42);
  third.perturb(0.1, 43);
  EXPECT_GT(first.weights_version(), 1u);
  const std::vector<float> input = sample_input(1, 784, 5);
  first.forward(input.data(), 1);
  second.forward(input.data(), 1);
  third.forward(input.data(), 1);
  EXPECT_EQ(first.output(), second.output());
  EXPECT_NE(first.output(), third.output());
}

TEST(Perturbation, NoiseIsRelativeToEachLayersScale) {
  const NetworkShape shape = shape_of({2048, 2048, 10}, Activation::relu, Activation::relu);
  Network network(shape, 1, 0);
  const std::vector<Layer> before = network.layers();
  network.perturb(0.1, 42);
  for (std::size_t l = 0; l < before.size(); ++l) {
    const Layer &layer = network.layers()[l];
    double largest = 0, total = 0;
    for (std::size_t i = 0; i < layer.weights.size(); ++i) {
      const double delta = std::fabs(layer.weights[i] - before[l].weights[i]);
      largest = std::max(largest, delta);
      total += delta;
    }
    const double bound = 0.1 * layer.weight_bound;
    EXPECT_LE(largest, bound * 1.0001) << "layer " << l;
    // Uniform noise: the mean absolute change is half the bound.
    EXPECT_NEAR(total / layer.weights.size(), bound / 2, bound * 0.05) << "layer " << l;
  }
}

TEST(RealisticShapes, OutputsStayOfOrderOne) {
  for (const testing::ShapeFixture &shape : testing::shape_fixtures()) {
    const std::vector<float> input = sample_input(1, std::size_t(shape.widths.front()), 42);
    Network network(testing::relu_network(shape.widths), 1, 0);
    network.perturb(0.1, 42);
    network.forward(input.data(), 1);
    float largest = 0;
    for (float v : network.output()) {
      ASSERT_TRUE(std::isfinite(v));
      largest = std::max(largest, std::fabs(v));
    }
    EXPECT_GT(largest, 0.1f) << shape.name;
    EXPECT_LT(largest, 10.0f) << shape.name;
  }
}

}  // namespace
}  // namespace brimwend
