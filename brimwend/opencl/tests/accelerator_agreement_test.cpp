// The built library through its C functions: the accelerator backend computes
// what the CPU backend computes, whichever way a caller switches between them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "c_api_support.h"
#include "pass_checks.h"

namespace brimwend::testing {
namespace {

// Each test drives one network handle through JSON text calls and compares the rows it gives on
// the two backends. The chosen backend is state of the handle: on_cpu and on_accelerator switch it
// first, then run Forward and extract the output, and the handle stays there until the next
// switch. Across backends expect_agreement allows a rounding tolerance, while repeats on one
// backend are compared exactly.
int64_t create(const std::vector<int> &widths, const std::string &activation) {
  const int64_t handle = create_network(widths, activation);
  if (handle != 0) take(Velmora_PerturbWeights(handle, 0.1, 42));
  return handle;
}

// The output is fetched by a separate call after Forward, so no other pass may run on the handle
// in between. The check is EXPECT because ASSERT cannot be used in a function that returns a
// value.
Rows forward_and_extract(int64_t handle, const std::string &input) {
  const std::string reply = take(Velmora_Call(handle, "Forward", input.c_str()));
  EXPECT_TRUE(Json(reply).has("rows")) << reply;
  return output_rows(handle);
}

Rows on_cpu(int64_t handle, const std::string &input) {
  EXPECT_FALSE(Json(take(Velmora_DisableGPU(handle))).has("error"));
  return forward_and_extract(handle, input);
}

Rows on_accelerator(int64_t handle, const std::string &input) {
  const std::string reply = take(Velmora_EnableGPU(handle));
  EXPECT_FALSE(Json(reply).has("error")) << reply;
  return forward_and_extract(handle, input);
}

// Both sum in single precision, in different orders.
void expect_agreement(const Rows &cpu, const Rows &accelerator) {
  // Sizes are asserted before indexing. A failure here returns from this helper only, and the
  // calling test carries on.
  ASSERT_EQ(cpu.size(), accelerator.size());
  for (std::size_t r = 0; r < cpu.size(); ++r) {
    ASSERT_EQ(cpu[r].size(), accelerator[r].size());
    for (std::size_t i = 0; i < cpu[r].size(); ++i) {
      // The absolute part keeps the bound usable near zero: an output of 0 may differ by 1e-5, an
      // output of 3 by 4e-5.
      EXPECT_NEAR(accelerator[r][i], cpu[r][i], 1e-5 + 1e-5 * std::fabs(cpu[r][i]))
          << "row " << r << ", output " << i;
    }
  }
}

struct AgreementCase {
  const char *name;
  std::vector<int> widths;
  const char *activation;  // of every layer, the input layer's included
};

void PrintTo(const AgreementCase &c, std::ostream *out) { *out << c.name; }

class BackendAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(BackendAgreement, BatchOfRowsAgrees) {
  const int64_t handle = create(GetParam().widths, GetParam().activation);
  ASSERT_GE(handle, 1);
  const std::string input = input_text(std::size_t(GetParam().widths.front()), {1, 2, 3});
  const Rows cpu = on_cpu(handle, input);
  // Without this check two empty results would agree.
  ASSERT_EQ(cpu.size(), 3u);
  expect_agreement(cpu, on_accelerator(handle, input));
  Velmora_Free(handle);
}

// Ragged widths cross the kernels' padding and row blocks; M3 is one of the
// benchmark's own shapes.
INSTANTIATE_TEST_SUITE_P(
    Activations, BackendAgreement,
    ::testing::Values(AgreementCase{"relu", {37, 130, 19, 5}, "relu"},
                      AgreementCase{"linear", {37, 130, 19, 5}, "linear"},
                      AgreementCase{"sigmoid", {37, 130, 19, 5}, "sigmoid"},
                      AgreementCase{"tanh", {37, 130, 19, 5}, "tanh"},
                      AgreementCase{"leaky_relu", {37, 130, 19, 5}, "leaky_relu"},
                      AgreementCase{"softmax", {37, 130, 19, 5}, "softmax"},
                      AgreementCase{"benchmark_M3", {784, 512, 512, 10}, "relu"}),
    [](const ::testing::TestParamInfo<AgreementCase> &info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture for each test, so each starts with its own handle and no backend
// choice carries over. TearDown frees the handle even when an ASSERT ends the test early.
class AcceleratorSwitching : public ::testing::Test {
 protected:
  void TearDown() override { Velmora_Free(handle_); }
  const int64_t handle_ = create({50, 40, 7}, "tanh");
  const std::string input_ = input_text(50, {4, 5});
};

TEST_F(AcceleratorSwitching, BackendsAlternateInAnyOrder) {
  const Rows accelerator = on_accelerator(handle_, input_);
  const Rows cpu = on_cpu(handle_, input_);
  expect_agreement(cpu, accelerator);
  // Exact equality: switching away and back must not change what a backend computes.
  EXPECT_EQ(on_accelerator(handle_, input_), accelerator);
  EXPECT_EQ(on_cpu(handle_, input_), cpu);
}

TEST_F(AcceleratorSwitching, PerturbationWhileEnabledReachesTheDevice) {
  const Rows before = on_accelerator(handle_, input_);
  take(Velmora_PerturbWeights(handle_, 0.5, 7));
  // There is no EnableGPU between the perturbation and this pass, so the perturbation itself must
  // have updated the weights the device uses. The CPU comparison below then shows that the new
  // output is right, not merely different.
  const Rows after = forward_and_extract(handle_, input_);
  EXPECT_NE(after, before);
  expect_agreement(on_cpu(handle_, input_), after);
}

TEST_F(AcceleratorSwitching, OutputOfTheLatestPassOutlivesTheSwitchBack) {
  const Rows accelerator = on_accelerator(handle_, input_);
  take(Velmora_DisableGPU(handle_));
  // No Forward follows the switch, so this must return the accelerator's rows; [1][0] is the first
  // output of the second row.
  const Json output(take(Velmora_Call(handle_, "ExtractOutput", "[]")));
  ASSERT_TRUE(output.has("output"));
  EXPECT_EQ(output.document["output"][1][0].GetFloat(), accelerator[1][0]);
}

TEST_F(AcceleratorSwitching, ReplyNamesTheDeviceAndSaysWhenItIsNotAGpu) {
  const Json enabled(take(Velmora_EnableGPU(handle_)));
  ASSERT_TRUE(enabled.has("device") && enabled.has("type") && enabled.has("platform"));
  EXPECT_GT(enabled.document["device"].GetStringLength(), 0u);
  const std::string type = enabled.document["type"].GetString();
  if (type == "GPU") {
    EXPECT_STREQ(enabled.document["gpu"].GetString(), "enabled");
  } else {
    EXPECT_FALSE(enabled.has("gpu"));
    ASSERT_TRUE(enabled.has("note"));
    EXPECT_NE(std::string(enabled.document["note"].GetString()).find("not a GPU"), std::string::npos);
  }
  const Json forward(take(Velmora_Call(handle_, "Forward", input_.c_str())));
  // Forward answers "accelerator" whichever type the device reported above.
  EXPECT_STREQ(forward.document["device"].GetString(), "accelerator");
}

// Returns void so that ASSERT can be used, and serves as the callback with which the shared check
// below switches its network.
void enable(int64_t handle) {
  const std::string reply = take(Velmora_EnableGPU(handle));
  ASSERT_FALSE(Json(reply).has("error")) << reply;
}

TEST(AcceleratorPasses, ARefusedPassLeavesNoOutputBehind) {
  expect_refused_passes_leave_no_output(enable);
}

}  // namespace
}  // namespace brimwend::testing
