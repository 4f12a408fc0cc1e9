// What went wrong on the way to the accelerator, sorted so that a caller (and
// a test) can tell a machine without OpenCL from a failing device.
#ifndef BRIMWEND_OPENCL_OPENCL_ERROR_H
#define BRIMWEND_OPENCL_OPENCL_ERROR_H

#include <stdexcept>
#include <string>

namespace brimwend::opencl {

enum class ErrorKind {
  no_loader,           // the OpenCL loader library is missing or incomplete
  no_platform,         // the loader found no OpenCL platform
  no_device,           // platforms exist but offer no device
  no_matching_device,  // the device named in the environment is not there
  device_failure,      // an OpenCL call failed on the chosen device
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The symbolic name of an OpenCL status code, e.g. "CL_OUT_OF_RESOURCES".
std::string status_name(int status);

// Throws a device_failure naming the call and the status unless it is success.
void check_status(int status, const char *call);

}  // namespace brimwend::opencl

#endif
