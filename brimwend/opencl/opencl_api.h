// The OpenCL entry points the backend uses, resolved from the loader library
// at run time rather than linked, so that a machine without OpenCL can still
// load the network library. The types come from the Khronos headers.
#ifndef BRIMWEND_OPENCL_OPENCL_API_H
#define BRIMWEND_OPENCL_OPENCL_API_H

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <string>

namespace brimwend::opencl {

// Every entry point, by its name without the "cl" prefix: the table's
// members and the symbols the loader must have.
#define BRIMWEND_OPENCL_ENTRY_POINTS(X)                                                \
  X(GetPlatformIDs) X(GetPlatformInfo) X(GetDeviceIDs) X(GetDeviceInfo)                 \
  X(CreateContext) X(ReleaseContext) X(CreateCommandQueue) X(ReleaseCommandQueue)       \
  X(CreateProgramWithSource) X(BuildProgram) X(GetProgramBuildInfo) X(ReleaseProgram)   \
  X(CreateKernel) X(ReleaseKernel) X(SetKernelArg) X(CreateBuffer) X(ReleaseMemObject)  \
  X(EnqueueWriteBuffer) X(EnqueueReadBuffer) X(EnqueueMapBuffer) X(EnqueueUnmapMemObject) \
  X(EnqueueNDRangeKernel) X(Finish)

struct OpenClApi {
#define BRIMWEND_OPENCL_MEMBER(entry) decltype(&::cl##entry) entry;
  BRIMWEND_OPENCL_ENTRY_POINTS(BRIMWEND_OPENCL_MEMBER)
#undef BRIMWEND_OPENCL_MEMBER
};

// Opens the named loader library and resolves every entry point. Throws an
// Error of kind no_loader when the library or one of its symbols is missing.
// Each library is opened once per process; the table lives as long as it.
const OpenClApi &load_opencl_api(const std::string &library_name);

}  // namespace brimwend::opencl

#endif
