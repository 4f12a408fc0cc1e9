/*
 * Finds the machine's OpenCL devices and picks one by label and type. list_devices collects the
 * platforms, then appends each platform's devices, with their names and type bits, to one vector.
 * choose_device scans such a vector and returns an index into it, so the index holds only while
 * the vector is unchanged. Driver calls go through the OpenClApi table passed in, and failures
 * surface as Error, whose kind tells an absent platform or device from a failing call.
 */
#include "device_selection.h"

#include <algorithm>
#include <cctype>

#include <CL/cl_ext.h>

#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

std::string lower_case(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Lower is better: GPUs first, then accelerators, then anything else.
int preference_rank(cl_device_type type) {
  // The type is a set of bits, so each is tested with a mask rather than compared: a device with
  // both the GPU and the CPU bit ranks 0.
  if (type & CL_DEVICE_TYPE_GPU) return 0;
  if (type & CL_DEVICE_TYPE_ACCELERATOR) return 1;
  return 2;
}

// A text property of a platform or a device, through the matching query.
template <typename Query, typename Handle, typename Property>
std::string info_text(Query query, const char *call, Handle handle, Property what) {
  size_t size = 0;
  // Asked twice: the first query yields only the size, the second fills a buffer of that size.
  check_status(query(handle, what, 0, nullptr, &size), call);
  std::string text(size, '\0');
  check_status(query(handle, what, size, text.data(), nullptr), call);
  return text.c_str();  // drops the terminating NUL the size counted
}

std::vector<cl_platform_id> list_platforms(const OpenClApi &api) {
  cl_uint count = 0;
  cl_int status = api.GetPlatformIDs(0, nullptr, &count);
  // Tested before check_status, which would turn the loader's "not found" status into a
  // device_failure instead of no_platform.
  if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && count == 0)) {
    throw Error(ErrorKind::no_platform, "no OpenCL platform is installed");
  }
  check_status(status, "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(count);
  check_status(api.GetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
  return platforms;
}

void add_devices_of(const OpenClApi &api, cl_platform_id platform,
                    std::vector<DeviceCandidate> &candidates) {
  cl_uint count = 0;
  cl_int status = api.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
  // A platform without devices adds nothing and stops nothing, so that another platform can still
  // offer one; list_devices throws no_device only if the vector is empty at the end.
  if (status == CL_DEVICE_NOT_FOUND || count == 0) return;
  check_status(status, "clGetDeviceIDs");
  std::vector<cl_device_id> devices(count);
  check_status(api.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr),
               "clGetDeviceIDs");
  const std::string platform_name = info_text(api.GetPlatformInfo, "clGetPlatformInfo", platform,
                                                 CL_PLATFORM_NAME);
  for (cl_device_id device : devices) {
    const std::string name =
        info_text(api.GetDeviceInfo, "clGetDeviceInfo", device, CL_DEVICE_NAME);
    DeviceCandidate candidate{platform, device, platform_name, name, 0};
    check_status(api.GetDeviceInfo(device, CL_DEVICE_TYPE, sizeof candidate.type, &candidate.type,
                                   nullptr),
                 "clGetDeviceInfo");
    candidates.push_back(std::move(candidate));
  }
}

}  // namespace

DeviceKind device_kind(cl_device_type type) {
  if (type & CL_DEVICE_TYPE_GPU) return DeviceKind::gpu;
  if (type & CL_DEVICE_TYPE_ACCELERATOR) return DeviceKind::accelerator;
  if (type & CL_DEVICE_TYPE_CPU) return DeviceKind::cpu;
  return DeviceKind::other;
}

std::string device_label(const DeviceCandidate &candidate) {
  return candidate.platform_name + ": " + candidate.device_name;
}

std::vector<DeviceCandidate> list_devices(const OpenClApi &api) {
  std::vector<DeviceCandidate> candidates;
  for (cl_platform_id platform : list_platforms(api)) add_devices_of(api, platform, candidates);
  if (candidates.empty()) {
    throw Error(ErrorKind::no_device, "the OpenCL platforms offer no device");
  }
  return candidates;
}

std::size_t choose_device(const std::vector<DeviceCandidate> &candidates,
                          const std::string &filter) {
  const std::string wanted = lower_case(filter);
  // The size stands for "nothing chosen yet", as no valid index equals it.
  std::size_t best = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (lower_case(device_label(candidates[i])).find(wanted) == std::string::npos) continue;
    // The strict comparison keeps the earliest of equals: with types CPU, GPU, GPU and no filter,
    // best goes from 0 to 1 (rank 0 beats 2) and stays there.
    if (best == candidates.size() ||
        preference_rank(candidates[i].type) < preference_rank(candidates[best].type)) {
      best = i;
    }
  }
  if (best == candidates.size()) {
    std::string known;
    for (const DeviceCandidate &candidate : candidates) {
      known += (known.empty() ? "" : "; ") + device_label(candidate);
    }
    throw Error(ErrorKind::no_matching_device,
                "no OpenCL device matches \"" + filter + "\"; devices: " + known);
  }
  return best;
}

}  // namespace brimwend::opencl
