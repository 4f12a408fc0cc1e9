// The OpenCL driver alone, without this library, doing what the library's
// first EnableGPU and its passes do: it opens the loader, lists every
// platform's devices and takes a GPU, else an accelerator, else the first,
// makes a context and a queue, builds the library's own kernels with the
// library's build options, uploads a small network and then launches its
// one-launch pass, waits and reads the output, again and again.
//   driver_exit_race thread_loads|worker_exits readied|unreadied MICROSECONDS
// "thread_loads" does it on a thread and returns from main that long after it
// began; "worker_exits" does it on the main thread while another thread calls
// exit that long after. "readied" readies the driver first, as the exit tests
// may (preloaded_driver.h). Swept by exit_during_first_enable.sh, it is what
// the library's exit window is measured against.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/activation.h"
#include "kernel_source.h"
#include "preloaded_driver.h"

namespace {

using brimwend::opencl::kernel_build_options;
using brimwend::opencl::kernel_shape_for;
using brimwend::opencl::kernel_source;
using brimwend::opencl::KernelShape;

// Any failure ends the process with status 3: the sweep counts it.
void check(cl_int status, const char *call) {
  if (status == CL_SUCCESS) return;
  std::fprintf(stderr, "%s: status %d\n", call, status);
  std::_Exit(3);
}

struct Driver {
  void *loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  template <typename Function>
  Function *get(const char *name) const {
    return driver_function<Function>(loader, name);
  }
};
#define CL(driver, name) (driver).get<decltype(cl##name)>("cl" #name)

template <typename Value>
Value device_info(const Driver &cl, cl_device_id device, cl_device_info what) {
  Value value{};
  check(CL(cl, GetDeviceInfo)(device, what, sizeof value, &value, nullptr), "clGetDeviceInfo");
  return value;
}

std::string device_text(const Driver &cl, cl_device_id device, cl_device_info what) {
  size_t size = 0;
  check(CL(cl, GetDeviceInfo)(device, what, 0, nullptr, &size), "clGetDeviceInfo");
  std::string text(size, '\0');
  check(CL(cl, GetDeviceInfo)(device, what, size, text.data(), nullptr), "clGetDeviceInfo");
  return text;
}

struct Chosen {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_device_type type = 0;
};

int rank(cl_device_type type) {
  return (type & CL_DEVICE_TYPE_GPU) ? 0 : (type & CL_DEVICE_TYPE_ACCELERATOR) ? 1 : 2;
}

// Every device of every platform, with its name and type, as the library
// lists them before it chooses.
Chosen choose_device(const Driver &cl) {
  cl_uint count = 0;
  check(CL(cl, GetPlatformIDs)(0, nullptr, &count), "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(count);
  check(CL(cl, GetPlatformIDs)(count, platforms.data(), nullptr), "clGetPlatformIDs");
  Chosen best;
  for (cl_platform_id platform : platforms) {
    cl_uint devices = 0;
    if (CL(cl, GetDeviceIDs)(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS)
      continue;
    std::vector<cl_device_id> ids(devices);
    check(CL(cl, GetDeviceIDs)(platform, CL_DEVICE_TYPE_ALL, devices, ids.data(), nullptr),
          "clGetDeviceIDs");
    char name[256];
    check(CL(cl, GetPlatformInfo)(platform, CL_PLATFORM_NAME, sizeof name, name, nullptr),
          "clGetPlatformInfo");
    for (cl_device_id device : ids) {
      static_cast<void>(device_text(cl, device, CL_DEVICE_NAME));
      const auto type = device_info<cl_device_type>(cl, device, CL_DEVICE_TYPE);
      if (!best.device || rank(type) < rank(best.type)) best = {platform, device, type};
    }
  }
  if (!best.device) check(CL_DEVICE_NOT_FOUND, "clGetDeviceIDs");
  return best;
}

cl_mem buffer_of(const Driver &cl, cl_context context, cl_mem_flags flags, size_t bytes,
                 const void *initial) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer =
      CL(cl, CreateBuffer)(context, flags, bytes, const_cast<void *>(initial), &status);
  check(status, "clCreateBuffer");
  return buffer;
}

// The library's exit tests' network, 4 inputs to 3 relu outputs, in the
// packed form of a one-launch pass; every weight and bias 0.5.
struct SmallNetwork {
  static constexpr int inputs = 4, outputs = 3;
  std::vector<float> params = std::vector<float>(inputs * outputs + outputs, 0.5f);
  std::vector<cl_int> plan = [] {
    using namespace brimwend::opencl;
    std::vector<cl_int> fields(plan_stride);
    fields[plan_inputs] = inputs;
    fields[plan_outputs] = outputs;
    fields[plan_activation] = cl_int(brimwend::Activation::relu);
    fields[plan_weights_offset] = 0;
    fields[plan_biases_offset] = inputs * outputs;
    return fields;
  }();
};

template <typename Value>
void argument(const Driver &cl, cl_kernel kernel, cl_uint index, const Value &value) {
  check(CL(cl, SetKernelArg)(kernel, index, sizeof value, &value), "clSetKernelArg");
}

[[noreturn]] void enable_and_keep_passing() {
  const Driver cl;
  const Chosen chosen = choose_device(cl);
  const bool gpu = (chosen.type & CL_DEVICE_TYPE_GPU) != 0;
  static_cast<void>(device_info<cl_bool>(cl, chosen.device, CL_DEVICE_HOST_UNIFIED_MEMORY));
  static_cast<void>(device_info<cl_ulong>(cl, chosen.device, CL_DEVICE_LOCAL_MEM_SIZE));
  cl_int status = CL_SUCCESS;
  const cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(chosen.platform), 0};
  cl_context context =
      CL(cl, CreateContext)(properties, 1, &chosen.device, nullptr, nullptr, &status);
  check(status, "clCreateContext");
  const char *source = kernel_source;
  cl_program program = CL(cl, CreateProgramWithSource)(context, 1, &source, nullptr, &status);
  check(status, "clCreateProgramWithSource");
  const KernelShape shape = kernel_shape_for(gpu);
  check(CL(cl, BuildProgram)(program, 1, &chosen.device, kernel_build_options(shape).c_str(),
                             nullptr, nullptr),
        "clBuildProgram");

  cl_command_queue queue = CL(cl, CreateCommandQueue)(context, chosen.device, 0, &status);
  check(status, "clCreateCommandQueue");
  cl_kernel pass = CL(cl, CreateKernel)(program, "network_pass", &status);
  check(status, "clCreateKernel");
  const SmallNetwork network;
  const cl_mem_flags copied = CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR;
  cl_mem params = buffer_of(cl, context, copied, network.params.size() * sizeof(float),
                            network.params.data());
  cl_mem plan =
      buffer_of(cl, context, copied, network.plan.size() * sizeof(cl_int), network.plan.data());
  const int rows = 2;
  cl_mem input = buffer_of(cl, context, CL_MEM_READ_WRITE, rows * network.inputs * sizeof(float),
                           nullptr);
  cl_mem output = buffer_of(cl, context, CL_MEM_READ_WRITE,
                            rows * network.outputs * sizeof(float), nullptr);
  const auto local = brimwend::opencl::pass_local_memory(network.inputs, shape.local_size);
  argument(cl, pass, 0, params);
  argument(cl, pass, 1, plan);
  argument(cl, pass, 2, cl_int(1));
  argument(cl, pass, 3, input);
  argument(cl, pass, 4, output);
  argument(cl, pass, 5, cl_int(brimwend::Activation::linear));
  argument(cl, pass, 6, cl_int(network.inputs));
  check(CL(cl, SetKernelArg)(pass, 7, local.rows_bytes, nullptr), "clSetKernelArg");
  check(CL(cl, SetKernelArg)(pass, 8, local.scratch_bytes, nullptr), "clSetKernelArg");

  const float rows_in[rows * network.inputs] = {1, 2, 3, 4, 5, 6, 7, 8};
  float rows_out[rows * network.outputs];
  const size_t global = size_t(rows) * shape.local_size;
  const size_t group = size_t(shape.local_size);
  for (;;) {
    check(CL(cl, EnqueueWriteBuffer)(queue, input, CL_FALSE, 0, sizeof rows_in, rows_in, 0,
                                     nullptr, nullptr),
          "clEnqueueWriteBuffer");
    check(CL(cl, EnqueueNDRangeKernel)(queue, pass, 1, nullptr, &global, &group, 0, nullptr,
                                       nullptr),
          "clEnqueueNDRangeKernel");
    check(CL(cl, Finish)(queue), "clFinish");
    check(CL(cl, EnqueueReadBuffer)(queue, output, CL_TRUE, 0, sizeof rows_out, rows_out, 0,
                                    nullptr, nullptr),
          "clEnqueueReadBuffer");
    // relu(0.5 * (1 + 2 + 3 + 4) + 0.5): the launch ran the library's kernel.
    if (rows_out[0] != 5.5f) check(CL_INVALID_VALUE, "the pass's first output");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || !ready_the_driver_if_asked(argv[2])) {
    std::printf("usage: %s thread_loads|worker_exits readied|unreadied MICROSECONDS\n", argv[0]);
    return 2;
  }
  const auto delay = std::chrono::microseconds(std::atol(argv[3]));
  if (std::strcmp(argv[1], "thread_loads") == 0) {
    std::thread(enable_and_keep_passing).detach();
    std::this_thread::sleep_for(delay);
    return 0;
  }
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    std::exit(0);
  }).detach();
  enable_and_keep_passing();
}
