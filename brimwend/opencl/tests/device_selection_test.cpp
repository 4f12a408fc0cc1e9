#include "device_selection.h"

#include <gtest/gtest.h>

#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

DeviceCandidate candidate(const char *platform, const char *device, cl_device_type type) {
  return {nullptr, nullptr, platform, device, type};
}

const std::vector<DeviceCandidate> kMachine = {
    candidate("Portable CL", "pthread-cpu", CL_DEVICE_TYPE_CPU),
    candidate("Vendor A", "Stream Accelerator", CL_DEVICE_TYPE_ACCELERATOR),
    candidate("Vendor B", "Graphics 9000", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT),
    candidate("Vendor B", "Graphics 7000", CL_DEVICE_TYPE_GPU),
};

struct ChoiceCase {
  const char *name;
  std::vector<DeviceCandidate> devices;
  std::string filter;
  std::size_t expected;
};

void PrintTo(const ChoiceCase &choice, std::ostream *out) { *out << choice.name; }

class DeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoice, PicksTheExpectedDevice) {
  EXPECT_EQ(choose_device(GetParam().devices, GetParam().filter), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, DeviceChoice,
    ::testing::Values(
        // Unfiltered: the first GPU, even listed after other kinds.
        ChoiceCase{"GpuFirst", kMachine, "", 2},
        // No GPU: the accelerator before the CPU device.
        ChoiceCase{"AcceleratorBeforeCpu", {kMachine[0], kMachine[1]}, "", 1},
        // Only a CPU implementation: it is used.
        ChoiceCase{"CpuWhenAlone", {kMachine[0]}, "", 0},
        // A filter may name the device, in any case...
        ChoiceCase{"DeviceNameAnyCase", kMachine, "graphics 7000", 3},
        // ...or the platform, and then wins over a GPU elsewhere.
        ChoiceCase{"PlatformName", kMachine, "portable", 0},
        // Matching several, the preference order still decides.
        ChoiceCase{"PreferenceAmongMatches", kMachine, "vendor", 2},
        // The label joins both names, so both can be given.
        ChoiceCase{"PlatformAndDevice", kMachine, "Vendor A: Stream", 1}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST(DeviceChoiceErrors, UnmatchedFilterNamesTheDevicesThereAre) {
  try {
    choose_device(kMachine, "quantum");
    FAIL() << "a filter matching nothing was accepted";
  } catch (const Error &error) {
    EXPECT_EQ(error.kind(), ErrorKind::no_matching_device);
    const std::string message = error.what();
    EXPECT_NE(message.find("\"quantum\""), std::string::npos) << message;
    EXPECT_NE(message.find("Portable CL: pthread-cpu"), std::string::npos) << message;
    EXPECT_NE(message.find("Vendor B: Graphics 7000"), std::string::npos) << message;
  }
}

TEST(DeviceTypeName, NamesTheKindAUserRecognises) {
  EXPECT_EQ(device_kind(CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT), DeviceKind::gpu);
  EXPECT_EQ(device_kind(CL_DEVICE_TYPE_ACCELERATOR), DeviceKind::accelerator);
  EXPECT_EQ(device_kind(CL_DEVICE_TYPE_CPU), DeviceKind::cpu);
  EXPECT_EQ(device_kind(CL_DEVICE_TYPE_CUSTOM), DeviceKind::other);
}

}  // namespace
}  // namespace brimwend::opencl
