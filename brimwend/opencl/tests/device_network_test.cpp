// The device's forward pass against a double-precision reference computed
// from the same weights, on whatever OpenCL device the machine has.
#include "device_network.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <thread>

#include "opencl_error.h"
#include "reference.h"

namespace brimwend::opencl {

namespace {

std::vector<float> output_of(const DeviceNetwork &network) {
  AlignedFloats output;
  network.read_output(output);
  return {output.begin(), output.end()};
}

using testing::SeededLayer;
using testing::seeded_layers;
using testing::seeded_values;

std::vector<double> reference_outputs(const std::vector<SeededLayer> &layers,
                                      Activation input_activation, const float *row) {
  return testing::reference_forward(row, std::size_t(layers.front().inputs), input_activation,
                                    layers);
}

// Single precision over a few hundred terms of order one.
void expect_near_reference(const std::vector<float> &actual, const std::vector<double> &expected,
                           std::size_t offset) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[offset + i], expected[i], 2e-5 + 1e-5 * std::fabs(expected[i]))
        << "output " << i << " of the row starting at " << offset;
  }
}

struct ShapeCase {
  const char *name;
  std::vector<int> sizes;  // input layer first
};

void PrintTo(const ShapeCase &shape, std::ostream *out) { *out << shape.name; }

// Widths off whole vectors exercise the padding; layers wider than a
// work-group's rows and columns exercise the row blocks and the reduction.
const ShapeCase kShapes[] = {
    {"Ragged", {37, 130, 19, 5}},
    {"Benchmark", {784, 64, 10}},
    {"Narrow", {3, 1, 2}},
};

const Activation kActivations[] = {Activation::relu,       Activation::linear,
                                   Activation::sigmoid,    Activation::tanh,
                                   Activation::leaky_relu, Activation::softmax};

// Both kernel layouts, each with one launch per pass and with one per layer,
// run on whatever device there is, each in a runtime of its own, created once
// and, like the library's, never destroyed: a driver may have torn itself
// down before the test's statics go (Oclgrind's does).
enum class Layout { gpu, cpu };
enum class Launches { one, per_layer };

Runtime &runtime_with(Layout layout, Launches launches) {
  static Runtime *runtimes[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
  Runtime *&runtime = runtimes[static_cast<int>(layout)][static_cast<int>(launches)];
  if (!runtime) {
    RuntimeOptions options = options_from_environment();
    options.kernel_shape = kernel_shape_for(layout == Layout::gpu);
    options.one_launch = launches == Launches::one;
    runtime = Runtime::create(options).release();
  }
  return *runtime;
}

using AgreementParam = std::tuple<ShapeCase, Activation, Layout, Launches>;

std::string case_name(const ::testing::TestParamInfo<AgreementParam> &info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         activation_name(std::get<1>(info.param)) +
         (std::get<2>(info.param) == Layout::gpu ? "_gpu_layout" : "_cpu_layout") +
         (std::get<3>(info.param) == Launches::one ? "_one_launch" : "_per_layer");
}

class ForwardAgreement : public ::testing::TestWithParam<AgreementParam> {};

TEST_P(ForwardAgreement, BatchMatchesReferenceOnEveryLayerActivation) {
  const auto &[shape, activation, layout, launches] = GetParam();
  const std::vector<Activation> activations(shape.sizes.size(), activation);
  const std::vector<SeededLayer> layers = seeded_layers(shape.sizes, activations, 7);
  DeviceNetwork network(runtime_with(layout, launches), activation, views_of(layers));
  ASSERT_EQ(network.runs_in_one_launch(), launches == Launches::one);

  const int batch = 3;
  const int inputs = shape.sizes.front();
  const std::vector<float> rows = seeded_values(std::size_t(batch) * inputs, 2.0f, 11);
  network.forward(rows.data(), batch);
  const std::vector<float> output = output_of(network);

  const std::size_t outputs = std::size_t(shape.sizes.back());
  ASSERT_EQ(output.size(), batch * outputs);
  for (int b = 0; b < batch; ++b) {
    expect_near_reference(output, reference_outputs(layers, activation, &rows[std::size_t(b) * inputs]),
                          b * outputs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ShapesAndActivations, ForwardAgreement,
    ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::ValuesIn(kActivations),
                       ::testing::Values(Layout::gpu, Layout::cpu),
                       ::testing::Values(Launches::one, Launches::per_layer)),
    case_name);

// One layer that passes each input value on unchanged (identity weights, no
// bias) into its activation: the kernel's activation alone, on values from
// -12 to 12, against the double-precision curve.
TEST(DeviceActivations, FollowTheirCurvesUpToTheirLimits) {
  std::vector<float> values;
  for (int q = -48; q <= 48; ++q) values.push_back(0.25f * float(q));
  const int n = int(values.size());
  for (Activation activation : {Activation::tanh, Activation::sigmoid, Activation::leaky_relu}) {
    SeededLayer identity{n, n, std::vector<float>(std::size_t(n) * n, 0.0f),
                         std::vector<float>(std::size_t(n), 0.0f), activation};
    for (int i = 0; i < n; ++i) identity.weights[std::size_t(i) * n + i] = 1.0f;
    const std::vector<SeededLayer> layers = {identity};
    for (Launches launches : {Launches::one, Launches::per_layer}) {
      DeviceNetwork network(runtime_with(Layout::gpu, launches), Activation::linear,
                            views_of(layers));
      network.forward(values.data(), 1);
      const std::vector<float> output = output_of(network);
      ASSERT_EQ(output.size(), values.size());
      std::vector<double> expected(values.begin(), values.end());
      testing::activate(activation, expected);
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(output[i], expected[i], 1e-5 + 1e-6 * std::fabs(expected[i]))
            << activation_name(activation) << " of " << values[i]
            << (launches == Launches::one ? ", one launch" : ", per layer");
      }
    }
  }
}

class DeviceNetworkTest : public ::testing::Test {
 protected:
  const std::vector<Activation> activations_{Activation::sigmoid, Activation::leaky_relu,
                                             Activation::tanh, Activation::softmax};
  std::vector<SeededLayer> layers_ = seeded_layers({21, 70, 9, 6}, activations_, 3);
  DeviceNetwork network_{shared_runtime(), activations_.front(), views_of(layers_)};
};

TEST_F(DeviceNetworkTest, RowsOfABatchEqualTheSameRowsAlone) {
  const int batch = 5;
  const std::vector<float> rows = seeded_values(std::size_t(batch) * 21, 1.5f, 4);
  network_.forward(rows.data(), 1);  // a smaller batch first, so the buffers must grow
  network_.forward(rows.data(), batch);
  const std::vector<float> together = output_of(network_);
  ASSERT_EQ(together.size(), std::size_t(batch) * 6);
  for (int b = 0; b < batch; ++b) {
    network_.forward(&rows[std::size_t(b) * 21], 1);
    const std::vector<float> alone = output_of(network_);
    ASSERT_EQ(alone.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(alone[i], together[std::size_t(b) * 6 + i]) << b << "," << i;
  }
}

TEST_F(DeviceNetworkTest, UploadReplacesTheWeightsUsedByLaterPasses) {
  const std::vector<float> row = seeded_values(21, 1.0f, 8);
  network_.forward(row.data(), 1);
  const std::vector<float> before = output_of(network_);

  for (SeededLayer &layer : layers_) {
    const std::vector<float> noise = seeded_values(layer.weights.size(), 0.05f, 99);
    for (std::size_t i = 0; i < noise.size(); ++i) layer.weights[i] += noise[i];
  }
  layers_.back().biases[0] += 0.5f;
  network_.upload(views_of(layers_));
  network_.forward(row.data(), 1);
  const std::vector<float> after = output_of(network_);

  expect_near_reference(after, reference_outputs(layers_, activations_.front(), row.data()), 0);
  EXPECT_GT(std::fabs(after[0] - before[0]), 1e-3f);
}

TEST_F(DeviceNetworkTest, OutputIsEmptyBeforeAnyForwardPass) {
  EXPECT_TRUE(output_of(network_).empty());
}

TEST_F(DeviceNetworkTest, UploadOfAnotherShapeIsRejected) {
  const std::vector<SeededLayer> other = seeded_layers({21, 71, 9, 6}, activations_, 3);
  EXPECT_THROW(network_.upload(views_of(other)), Error);
  std::vector<LayerView> fewer = views_of(layers_);
  fewer.pop_back();
  EXPECT_THROW(network_.upload(fewer), Error);
}

// Networks on one runtime share its context and program only: each has its
// own queue and its own kernels, whose arguments are its buffers. Two
// networks passing at once on two threads, while a third thread uploads new
// networks, must each get their own output on every pass.
TEST(DeviceNetworkConcurrency, NetworksPassSideBySideWhileAnotherUploads) {
  Runtime &runtime = shared_runtime();
  const std::vector<std::vector<int>> shapes = {{40, 33, 8}, {25, 70, 12, 6}};
  std::vector<std::vector<SeededLayer>> layers;
  // Two rows per network, taken in turn: a pass that left the output of the
  // one before would show.
  std::vector<std::vector<float>> rows[2];
  std::vector<std::vector<double>> expected[2];
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    layers.push_back(seeded_layers(
        shapes[n], std::vector<Activation>(shapes[n].size(), Activation::tanh), 5 + uint32_t(n)));
    for (uint32_t r = 0; r < 2; ++r) {
      rows[r].push_back(seeded_values(std::size_t(shapes[n].front()), 1.0f, 3 + 2 * uint32_t(n) + r));
      expected[r].push_back(reference_outputs(layers[n], Activation::tanh, rows[r][n].data()));
    }
  }
  std::atomic<bool> passing{true};
  std::thread uploader([&] {
    const std::vector<int> deep(30, 24);
    const std::vector<SeededLayer> other =
        seeded_layers(deep, std::vector<Activation>(deep.size(), Activation::relu), 6);
    while (passing) DeviceNetwork uploaded(runtime, Activation::relu, views_of(other));
  });
  std::atomic<int> wrong_passes{0};
  std::vector<std::thread> passers;
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    passers.emplace_back([&, n] {
      DeviceNetwork network(runtime, Activation::tanh, views_of(layers[n]));
      for (int pass = 0; pass < 10000; ++pass) {
        network.forward(rows[pass % 2][n].data(), 1);
        const std::vector<float> output = output_of(network);
        const std::vector<double> &want = expected[pass % 2][n];
        bool right = output.size() == want.size();
        for (std::size_t i = 0; right && i < output.size(); ++i) {
          right = std::fabs(output[i] - want[i]) < 2e-5 + 1e-5 * std::fabs(want[i]);
        }
        if (!right) ++wrong_passes;
      }
    });
  }
  for (std::thread &passer : passers) passer.join();
  passing = false;
  uploader.join();
  EXPECT_EQ(wrong_passes, 0);
}

// Buffers that read the layers in place keep their owner alive, however the
// caller's own reference goes, and let it go with the network.
TEST(DeviceNetworkOwnership, TheLayersOwnerLivesAsLongAsTheBuffersReadingIt) {
  Runtime &runtime = runtime_with(Layout::cpu, Launches::per_layer);
  if (!runtime.host_memory()) GTEST_SKIP() << "this device copies the weights";
  auto layers = std::make_shared<std::vector<SeededLayer>>(
      seeded_layers({12, 7, 3}, std::vector<Activation>(3, Activation::relu), 5));
  const std::vector<float> row = seeded_values(12, 1.0f, 3);
  const std::vector<double> expected = reference_outputs(*layers, Activation::relu, row.data());
  const std::weak_ptr<std::vector<SeededLayer>> watched = layers;
  {
    DeviceNetwork network(runtime, Activation::relu, views_of(*layers), layers);
    layers.reset();
    EXPECT_FALSE(watched.expired());
    network.forward(row.data(), 1);
    expect_near_reference(output_of(network), expected, 0);
  }
  EXPECT_TRUE(watched.expired());
}

// Floats that end where a page the process may not touch begins: a read
// past them faults.
class FloatsBeforeAGuardPage {
 public:
  explicit FloatsBeforeAGuardPage(std::size_t floats) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    bytes_ = (floats * sizeof(float) + page - 1) / page * page + page;
    void *map = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<char *>(map);
    mprotect(map_ + bytes_ - page, page, PROT_NONE);
    data_ = reinterpret_cast<float *>(map_ + bytes_ - page) - floats;
  }
  ~FloatsBeforeAGuardPage() { munmap(map_, bytes_); }
  FloatsBeforeAGuardPage(const FloatsBeforeAGuardPage &) = delete;
  FloatsBeforeAGuardPage &operator=(const FloatsBeforeAGuardPage &) = delete;
  float *data() const { return data_; }

 private:
  char *map_ = nullptr;
  std::size_t bytes_ = 0;
  float *data_ = nullptr;
};

// On a device that works in the host's memory, a pass whose rows and output
// reach kInPlaceBytes reads the rows where they are (here up to a guard
// page) and writes the output into the host's: the same bits as the same
// pass through the device's own buffers, on both layouts, in one launch and
// layer by layer.
TEST(DeviceNetworkInPlace, ALargePassGivesTheBitsOfTheCopiedPassAndReadsNoFurtherThanItsRows) {
  const std::vector<int> sizes = {64, 40, 32};
  const std::vector<SeededLayer> layers = seeded_layers(
      sizes, {Activation::linear, Activation::tanh, Activation::softmax}, 13);
  const int batch = int(kInPlaceBytes / sizeof(float)) / sizes.back();  // the output's first size in place
  const std::size_t floats = std::size_t(batch) * sizes.front();
  const std::vector<float> rows = seeded_values(floats, 2.0f, 17);
  const FloatsBeforeAGuardPage guarded(floats);
  std::copy(rows.begin(), rows.end(), guarded.data());
  for (Layout layout : {Layout::gpu, Layout::cpu}) {
    for (Launches launches : {Launches::one, Launches::per_layer}) {
      SCOPED_TRACE(std::string(layout == Layout::gpu ? "gpu" : "cpu") + " layout, " +
                   (launches == Launches::one ? "one launch" : "per layer"));
      Runtime &runtime = runtime_with(layout, launches);
      if (!runtime.host_memory()) GTEST_SKIP() << "this device has memory of its own";
      DeviceNetwork network(runtime, Activation::linear, views_of(layers));
      ASSERT_FALSE(network.forward(rows.data(), batch));
      const std::vector<float> copied = output_of(network);
      AlignedFloats in_place;
      ASSERT_TRUE(network.forward(guarded.data(), batch, nullptr, &in_place));
      EXPECT_TRUE(output_of(network).empty()) << "nothing is left on the device to read";
      ASSERT_EQ(in_place.size(), copied.size());
      EXPECT_TRUE(std::equal(copied.begin(), copied.end(), in_place.begin()));
    }
  }
}

TEST(DeviceNetworkShapes, LayersThatDoNotChainAreRejected) {
  const std::vector<SeededLayer> layers =
      seeded_layers({8, 4, 2}, {Activation::relu, Activation::relu, Activation::relu}, 1);
  std::vector<LayerView> broken = views_of(layers);
  broken[1].inputs = 5;
  EXPECT_THROW(DeviceNetwork(shared_runtime(), Activation::relu, broken), Error);
  EXPECT_THROW(DeviceNetwork(shared_runtime(), Activation::relu, {}), Error);
}

}  // namespace
}  // namespace brimwend::opencl
