/*
 * Turns OpenCL status codes into readable names and failed calls into exceptions. Callers pass
 * each call's status to check_status, which returns quietly on 0 and otherwise throws with the
 * name from status_name.
 */
#include "opencl_error.h"

namespace brimwend::opencl {

std::string status_name(int status) {
  switch (status) {
    case 0: return "CL_SUCCESS";
    case -1: return "CL_DEVICE_NOT_FOUND";
    case -2: return "CL_DEVICE_NOT_AVAILABLE";
    case -3: return "CL_COMPILER_NOT_AVAILABLE";
    case -4: return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case -5: return "CL_OUT_OF_RESOURCES";
    case -6: return "CL_OUT_OF_HOST_MEMORY";
    case -11: return "CL_BUILD_PROGRAM_FAILURE";
    case -30: return "CL_INVALID_VALUE";
    case -33: return "CL_INVALID_DEVICE";
    case -34: return "CL_INVALID_CONTEXT";
    case -36: return "CL_INVALID_COMMAND_QUEUE";
    case -38: return "CL_INVALID_MEM_OBJECT";
    case -46: return "CL_INVALID_KERNEL_NAME";
    case -48: return "CL_INVALID_KERNEL";
    case -51: return "CL_INVALID_ARG_SIZE";
    case -52: return "CL_INVALID_KERNEL_ARGS";
    case -54: return "CL_INVALID_WORK_GROUP_SIZE";
    case -61: return "CL_INVALID_BUFFER_SIZE";
    case -1001: return "CL_PLATFORM_NOT_FOUND_KHR";
    // A code without a name here keeps its number, so -9999 reads "OpenCL status -9999".
    default: return "OpenCL status " + std::to_string(status);
  }
}

void check_status(int status, const char *call) {
  if (status != 0) {
    // The kind is fixed, so a caller that wants another one must test the status first. Status -5
    // from clCreateContext gives "clCreateContext failed: CL_OUT_OF_RESOURCES".
    throw Error(ErrorKind::device_failure, std::string(call) + " failed: " + status_name(status));
  }
}

}  // namespace brimwend::opencl
