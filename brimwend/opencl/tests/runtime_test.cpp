// Runs on whatever OpenCL device this machine has (PoCL's CPU device here).
#include "opencl_runtime.h"

#include <gtest/gtest.h>

#include "dynamic_library.h"
#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

// Checks how creating a runtime fails, by error kind and by what the message names, and how a
// device filter selects a device. The failure tests pass a bad library or filter through one
// helper that turns the thrown Error into a kind and a message. The last two tests also take the
// shared runtime's device as their reference, so they need a working OpenCL device.
RuntimeOptions options(const std::string &library, const std::string &device_filter) {
  return {library, device_filter, std::nullopt, std::nullopt};
}

// Fills message only when an Error is caught. An unexpected success records a test failure and
// returns a kind that no test here expects.
ErrorKind kind_of_failure(const RuntimeOptions &options, std::string &message) {
  try {
    Runtime::create(options);
  } catch (const Error &error) {
    message = error.what();
    return error.kind();
  }
  ADD_FAILURE() << "the runtime was created";
  return ErrorKind::device_failure;
}

TEST(RuntimeErrors, MissingLoaderIsReportedByName) {
  std::string message;
  EXPECT_EQ(kind_of_failure(options("libno-such-opencl.so.1", ""), message), ErrorKind::no_loader);
  EXPECT_NE(message.find("libno-such-opencl.so.1"), std::string::npos) << message;
}

TEST(RuntimeErrors, LibraryWithoutTheEntryPointsIsNoLoader) {
  std::string message;
  // The math library exists but lacks OpenCL's functions, so the message must name the missing
  // entry point.
  EXPECT_EQ(kind_of_failure(options("libm.so.6", ""), message), ErrorKind::no_loader);
  EXPECT_NE(message.find("clGetPlatformIDs"), std::string::npos) << message;
}

TEST(RuntimeErrors, UnknownDeviceNameListsTheDevicesThereAre) {
  const std::string present = shared_runtime().device().name;
  std::string message;
  EXPECT_EQ(kind_of_failure(options(default_opencl_library_name(), "no-such-device"), message),
            ErrorKind::no_matching_device);
  EXPECT_NE(message.find(present), std::string::npos) << message;
}

TEST(RuntimeChoice, DeviceNamedInAnyCaseIsChosen) {
  const AcceleratorDevice &usual = shared_runtime().device();
  // At most six characters are kept, so a longer name must also match by its beginning alone.
  std::string upper = usual.name.substr(0, 6);
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto named = Runtime::create(options(default_opencl_library_name(), upper));
  EXPECT_EQ(named->device().name, usual.name);
  EXPECT_EQ(named->device().kind, usual.kind);
}

}  // namespace
}  // namespace brimwend::opencl
