// Loads the OpenCL driver's libraries before a test's clock starts, as a
// program that used OpenCL itself would have: on Linux an exit by a thread
// the library cannot watch, while those libraries load, crashes inside the
// driver (see the README), so the exit tests sweep the rest of the first
// EnableGPU there. On Windows an exit waits for a library load under way and
// ends the other threads before any library's exit handlers run: nothing is
// preloaded, and the sweep covers the whole of the first EnableGPU.
#ifndef BRIMWEND_OPENCL_TESTS_PRELOADED_DRIVER_H
#define BRIMWEND_OPENCL_TESTS_PRELOADED_DRIVER_H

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

inline void preload_the_opencl_driver() {
  void *loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  void *entry = loader ? dlsym(loader, "clGetPlatformIDs") : nullptr;
  cl_uint platforms = 0;
  if (!entry || reinterpret_cast<decltype(&clGetPlatformIDs)>(entry)(0, nullptr, &platforms) !=
                    CL_SUCCESS) {
    std::fprintf(stderr, "no OpenCL platform to preload\n");
    std::exit(3);
  }
}

#endif

#endif
