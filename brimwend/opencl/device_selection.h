// Which OpenCL device the backend runs on: a GPU if the machine has one, else
// an accelerator, else whatever is left (such as a CPU implementation), unless
// the user names one.
#ifndef BRIMWEND_OPENCL_DEVICE_SELECTION_H
#define BRIMWEND_OPENCL_DEVICE_SELECTION_H

#include <cstddef>
#include <string>
#include <vector>

#include "model/accelerator.h"
#include "opencl_api.h"

namespace brimwend::opencl {

struct DeviceCandidate {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  std::string platform_name;
  std::string device_name;
  cl_device_type type = 0;
};

// A device of several types counts as the first of GPU, accelerator, CPU.
DeviceKind device_kind(cl_device_type type);

// "platform name: device name", the text a device filter is matched against.
std::string device_label(const DeviceCandidate &candidate);

// Every device of every platform. Throws no_platform or no_device.
std::vector<DeviceCandidate> list_devices(const OpenClApi &api);

// The index of the device to use. A non-empty filter keeps only the devices
// whose label contains it, ignoring case; throws no_matching_device, listing
// the labels there are, when it keeps none.
std::size_t choose_device(const std::vector<DeviceCandidate> &candidates,
                          const std::string &filter);

}  // namespace brimwend::opencl

#endif
