// EnableGPU on a machine where OpenCL cannot be used: an error reply that says
// why, and the network stays on the CPU. The OpenCL loader reads its settings
// once per process, so CTest runs each case in a process of its own, and each
// case sets its environment before anything loads OpenCL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "c_api_support.h"

namespace brimwend::testing {
namespace {

void expect_enable_fails_with(const std::string &expected) {
  const int64_t handle = create_network({6, 4, 3});
  ASSERT_GE(handle, 1);
  const std::string reply = take(Velmora_EnableGPU(handle));
  EXPECT_TRUE(Json(reply).has("error")) << reply;
  EXPECT_NE(reply.find(expected), std::string::npos) << reply;

  const Json forward(take(Velmora_Call(handle, "Forward", input_text(6, {1}).c_str())));
  ASSERT_TRUE(forward.has("device"));
  EXPECT_STREQ(forward.document["device"].GetString(), "cpu");
  EXPECT_TRUE(Json(take(Velmora_Call(handle, "ExtractOutput", "[]"))).has("output"));
  Velmora_Free(handle);
}

TEST(AcceleratorUnavailable, NoLoader) {
  ASSERT_EQ(setenv("BRIMWEND_OPENCL_LIBRARY", "/nonexistent/libOpenCL.so.1", 1), 0);
  expect_enable_fails_with("EnableGPU: no OpenCL loader: cannot open /nonexistent/libOpenCL.so.1");
}

TEST(AcceleratorUnavailable, NoPlatform) {
  ASSERT_EQ(setenv("OCL_ICD_VENDORS", "/nonexistent/vendors", 1), 0);
  expect_enable_fails_with("EnableGPU: no OpenCL platform is installed");
}

TEST(AcceleratorUnavailable, UnknownDeviceName) {
  ASSERT_EQ(setenv("BRIMWEND_OPENCL_DEVICE", "no-such-device", 1), 0);
  expect_enable_fails_with("EnableGPU: no OpenCL device matches \\\"no-such-device\\\"; devices: ");
}

}  // namespace
}  // namespace brimwend::testing
