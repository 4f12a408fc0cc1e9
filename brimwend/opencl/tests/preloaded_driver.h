// Readies the OpenCL driver before a test's clock starts, as a program that
// used OpenCL itself would have: its libraries loaded (the platforms
// listed), and its compiler started (a context made and a program built on
// the first device; PoCL starts its compiler with the first context, whose
// static objects register exit handlers as they are first used). On Linux
// an exit by a thread the library cannot watch, while the driver does
// either for the first time, can crash inside the driver (see the README):
// a worker's exit at the very start of the first EnableGPU crashed 2 of 500
// runs beside two busy processes with only the platforms listed. So the
// exit tests sweep the rest of the first EnableGPU. On Windows an exit
// waits for a library load under way and ends the other threads before
// any library's exit handlers run: nothing is readied, and the sweep covers
// the whole of the first EnableGPU.
#ifndef BRIMWEND_OPENCL_TESTS_PRELOADED_DRIVER_H
#define BRIMWEND_OPENCL_TESTS_PRELOADED_DRIVER_H

#include <cstring>

#if defined(_WIN32)

inline void preload_the_opencl_driver() {}

#else

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

template <typename Function>
Function *driver_function(void *loader, const char *name) {
  void *entry = loader != nullptr ? dlsym(loader, name) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "the OpenCL loader has no %s\n", name);
    std::exit(3);
  }
  return reinterpret_cast<Function *>(entry);
}

inline void preload_the_opencl_driver() {
  void *loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  if (driver_function<decltype(clGetPlatformIDs)>(loader, "clGetPlatformIDs")(1, &platform,
                                                                             nullptr) !=
          CL_SUCCESS ||
      driver_function<decltype(clGetDeviceIDs)>(loader, "clGetDeviceIDs")(
          platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
    std::fprintf(stderr, "no OpenCL device to ready\n");
    std::exit(3);
  }
  cl_int status = CL_SUCCESS;
  cl_context context = driver_function<decltype(clCreateContext)>(loader, "clCreateContext")(
      nullptr, 1, &device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) std::exit(3);
  const char *source = "__kernel void nothing(__global float *x) { x[0] = 0.0f; }";
  cl_program program = driver_function<decltype(clCreateProgramWithSource)>(
      loader, "clCreateProgramWithSource")(context, 1, &source, nullptr, &status);
  if (status != CL_SUCCESS ||
      driver_function<decltype(clBuildProgram)>(loader, "clBuildProgram")(
          program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
    std::fprintf(stderr, "the OpenCL driver built no program\n");
    std::exit(3);
  }
  driver_function<decltype(clReleaseProgram)>(loader, "clReleaseProgram")(program);
  driver_function<decltype(clReleaseContext)>(loader, "clReleaseContext")(context);
}

#endif

// A test program's argument "readied" readies the driver, "unreadied" leaves
// it to the first EnableGPU; false for any other.
inline bool ready_the_driver_if_asked(const char *readiness) {
  if (std::strcmp(readiness, "readied") == 0) {
    preload_the_opencl_driver();
    return true;
  }
  return std::strcmp(readiness, "unreadied") == 0;
}

#endif
