// An OpenCL loader of one CPU device whose process exits inside its calls,
// named by BRIMWEND_OPENCL_LIBRARY, as a driver whose first EnableGPU meets a
// thread's exit. EXITING_DRIVER_EXIT_IN says in which call another thread
// calls exit(0):
// - "listing": the first clGetPlatformIDs, as the driver's libraries load.
//   The exit must wait for the call (the driver unloaded under it fails),
//   and no context may be made after it began.
// - "compiler": clCreateContext, which first registers an exit handler of
//   its own, as a compiler's first start does, and then takes a second: the
//   exit must end the process meanwhile, not wait for the call, which would
//   run on into what that handler tore down.
// Each failure ends the process with status 1 and says why on stderr.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

namespace {

std::atomic<bool> exit_begun{false};
std::atomic<bool> waited_call_under_way{false};
std::atomic<bool> handler_ran{false};

bool exits_in(const char *call) {
  const char *where = std::getenv("EXITING_DRIVER_EXIT_IN");
  return where != nullptr && std::strcmp(where, call) == 0;
}

[[noreturn]] void fail(const char *why) {
  std::fprintf(stderr, "exiting driver: %s\n", why);
  std::_Exit(1);
}

void exit_on_another_thread() {
  exit_begun.store(true);
  std::thread([] { std::exit(0); }).detach();
}

// Run as the process unloads the driver, after every exit handler.
__attribute__((destructor)) void unloaded() {
  if (waited_call_under_way.load()) fail("unloaded under a call the exit must wait for");
}

const auto kPlatform = reinterpret_cast<cl_platform_id>(0x10);
const auto kDevice = reinterpret_cast<cl_device_id>(0x20);

cl_int answer(const void *value, size_t size, size_t room, void *out, size_t *size_out) {
  if (size_out) *size_out = size;
  if (out && room < size) return CL_INVALID_VALUE;
  if (out) std::memcpy(out, value, size);
  return CL_SUCCESS;
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint room, cl_platform_id *platforms,
                                                 cl_uint *count) {
  static std::atomic<bool> first{true};
  if (first.exchange(false) && exits_in("listing")) {
    // A handler of the loading's own, as a driver's libraries register: once
    // it has run, the exit goes on to the library's gate within microseconds.
    waited_call_under_way.store(true);
    std::atexit([] { handler_ran.store(true); });
    exit_on_another_thread();
    while (!handler_ran.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waited_call_under_way.store(false);
  }
  if (count) *count = 1;
  if (platforms && room > 0) platforms[0] = kPlatform;
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id, cl_platform_info, size_t room,
                                                  void *value, size_t *size) {
  static const char name[] = "Exiting Driver";
  return answer(name, sizeof name, room, value, size);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id, cl_device_type, cl_uint room,
                                               cl_device_id *devices, cl_uint *count) {
  if (count) *count = 1;
  if (devices && room > 0) devices[0] = kDevice;
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id, cl_device_info what, size_t room,
                                                void *value, size_t *size) {
  static const char name[] = "exiting device";
  const cl_device_type type = CL_DEVICE_TYPE_CPU;
  const cl_bool unified = CL_TRUE;
  const cl_ulong local_memory = 65536;
  const cl_uint base_alignment_bits = 1024;
  switch (what) {
    case CL_DEVICE_NAME: return answer(name, sizeof name, room, value, size);
    case CL_DEVICE_TYPE: return answer(&type, sizeof type, room, value, size);
    case CL_DEVICE_HOST_UNIFIED_MEMORY: return answer(&unified, sizeof unified, room, value, size);
    case CL_DEVICE_LOCAL_MEM_SIZE:
      return answer(&local_memory, sizeof local_memory, room, value, size);
    case CL_DEVICE_MEM_BASE_ADDR_ALIGN:
      return answer(&base_alignment_bits, sizeof base_alignment_bits, room, value, size);
    default: return CL_INVALID_VALUE;
  }
}

CL_API_ENTRY cl_context CL_API_CALL clCreateContext(const cl_context_properties *, cl_uint,
                                                    const cl_device_id *,
                                                    void(CL_CALLBACK *)(const char *, const void *,
                                                                        size_t, void *),
                                                    void *, cl_int *status) {
  if (exit_begun.load()) fail("a context was made after the exit began");
  if (exits_in("compiler")) {
    std::atexit([] { handler_ran.store(true); });
    exit_on_another_thread();
    while (!handler_ran.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    fail("the exit waited for the compiler's first start after running its handler");
  }
  if (status) *status = CL_OUT_OF_RESOURCES;
  return nullptr;
}

// Never reached in these runs: the context is where each ends.
#define EXITING_DRIVER_UNREACHED(name) fail("unexpected call of " #name)
CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context) {
  EXITING_DRIVER_UNREACHED(clReleaseContext);
}
CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context, cl_device_id,
                                                               cl_command_queue_properties,
                                                               cl_int *) {
  EXITING_DRIVER_UNREACHED(clCreateCommandQueue);
}
CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue) {
  EXITING_DRIVER_UNREACHED(clReleaseCommandQueue);
}
CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context, cl_uint, const char **,
                                                              const size_t *, cl_int *) {
  EXITING_DRIVER_UNREACHED(clCreateProgramWithSource);
}
CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program, cl_uint, const cl_device_id *,
                                               const char *,
                                               void(CL_CALLBACK *)(cl_program, void *), void *) {
  EXITING_DRIVER_UNREACHED(clBuildProgram);
}
CL_API_ENTRY cl_int CL_API_CALL clGetProgramBuildInfo(cl_program, cl_device_id,
                                                      cl_program_build_info, size_t, void *,
                                                      size_t *) {
  EXITING_DRIVER_UNREACHED(clGetProgramBuildInfo);
}
CL_API_ENTRY cl_int CL_API_CALL clReleaseProgram(cl_program) {
  EXITING_DRIVER_UNREACHED(clReleaseProgram);
}
CL_API_ENTRY cl_kernel CL_API_CALL clCreateKernel(cl_program, const char *, cl_int *) {
  EXITING_DRIVER_UNREACHED(clCreateKernel);
}
CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel) {
  EXITING_DRIVER_UNREACHED(clReleaseKernel);
}
CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel, cl_uint, size_t, const void *) {
  EXITING_DRIVER_UNREACHED(clSetKernelArg);
}
CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context, cl_mem_flags, size_t, void *,
                                               cl_int *) {
  EXITING_DRIVER_UNREACHED(clCreateBuffer);
}
CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem) {
  EXITING_DRIVER_UNREACHED(clReleaseMemObject);
}
CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t,
                                                     size_t, const void *, cl_uint,
                                                     const cl_event *, cl_event *) {
  EXITING_DRIVER_UNREACHED(clEnqueueWriteBuffer);
}
CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t,
                                                    size_t, void *, cl_uint, const cl_event *,
                                                    cl_event *) {
  EXITING_DRIVER_UNREACHED(clEnqueueReadBuffer);
}
CL_API_ENTRY void *CL_API_CALL clEnqueueMapBuffer(cl_command_queue, cl_mem, cl_bool, cl_map_flags,
                                                 size_t, size_t, cl_uint, const cl_event *,
                                                 cl_event *, cl_int *) {
  EXITING_DRIVER_UNREACHED(clEnqueueMapBuffer);
}
CL_API_ENTRY cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue, cl_mem, void *, cl_uint,
                                                        const cl_event *, cl_event *) {
  EXITING_DRIVER_UNREACHED(clEnqueueUnmapMemObject);
}
CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint,
                                                       const size_t *, const size_t *,
                                                       const size_t *, cl_uint,
                                                       const cl_event *, cl_event *) {
  EXITING_DRIVER_UNREACHED(clEnqueueNDRangeKernel);
}
CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue) { EXITING_DRIVER_UNREACHED(clFinish); }

}  // extern "C"
