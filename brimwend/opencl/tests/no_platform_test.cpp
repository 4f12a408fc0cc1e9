// In a process of its own: the OpenCL loader reads its vendor list once, so
// an empty list must be in place before anything else in the process asks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "opencl_error.h"
#include "opencl_runtime.h"

namespace brimwend::opencl {
namespace {

TEST(RuntimeErrors, LoaderWithoutPlatformsIsReported) {
  ASSERT_EQ(setenv("OCL_ICD_VENDORS", "/nonexistent/brimwend-no-vendors", 1), 0);
  try {
    Runtime::create(options_from_environment());
    FAIL() << "a runtime was created without any platform";
  } catch (const Error &error) {
    EXPECT_EQ(error.kind(), ErrorKind::no_platform) << error.what();
  }
}

}  // namespace
}  // namespace brimwend::opencl
