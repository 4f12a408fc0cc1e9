// The process's one OpenCL device with its context, queue, program and
// kernels, created once and shared by every network.
#ifndef BRIMWEND_OPENCL_OPENCL_RUNTIME_H
#define BRIMWEND_OPENCL_OPENCL_RUNTIME_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cl_object.h"
#include "opencl_api.h"

namespace brimwend::opencl {

// How the dense kernel splits a layer; fixed when the program is built.
struct KernelShape {
  int local_size;           // work-items per group
  int rows_per_group;       // output rows per work-group
  bool contiguous_columns;  // each item takes one stretch of a row, not every n-th vector
  int vector_width;         // floats per load: 4, 8 or 16
};

struct RuntimeOptions {
  std::string library_name;   // the OpenCL loader to open
  std::string device_filter;  // empty, or part of "platform: device" to insist on
  // The device type's own layout when empty; set, it lets any device run the
  // other type's layout (the tests check both on whatever device there is).
  std::optional<KernelShape> kernel_shape;
};

// The layout a device of that type gets.
KernelShape kernel_shape_for(bool is_gpu);

// The platform's loader, overridden by BRIMWEND_OPENCL_LIBRARY, and the device
// named by BRIMWEND_OPENCL_DEVICE, if any.
RuntimeOptions options_from_environment();

struct DeviceDescription {
  std::string platform;
  std::string name;
  std::string type;  // "GPU", "accelerator", "CPU" or "other"
  bool is_gpu = false;
};

class Runtime {
 public:
  // Opens the loader, picks the device and builds the kernels. Throws Error.
  static std::unique_ptr<Runtime> create(const RuntimeOptions &options);

  const OpenClApi &api() const { return api_; }
  const DeviceDescription &device() const { return device_; }
  const KernelShape &kernel_shape() const { return shape_; }
  cl_context context() const { return context_.get(); }
  cl_command_queue queue() const { return queue_.get(); }
  cl_kernel dense_kernel() const { return dense_kernel_.get(); }
  cl_kernel softmax_kernel() const { return softmax_kernel_.get(); }

  // The kernels' arguments and the queue are shared by all networks: hold
  // this while setting arguments and enqueueing until the work is finished.
  std::mutex &queue_mutex() { return queue_mutex_; }

  // One launch of a kernel that does nothing, then a wait for it: the fixed
  // cost of any call into the device.
  void launch_empty_kernel_and_finish();

 private:
  explicit Runtime(const OpenClApi &api) : api_(api) {}
  void build_kernels(cl_device_id device);

  const OpenClApi &api_;
  DeviceDescription device_;
  KernelShape shape_{};
  // Members are released in reverse order: kernels, program, queue, context.
  ContextObject context_;
  QueueObject queue_;
  ProgramObject program_;
  KernelObject dense_kernel_;
  KernelObject softmax_kernel_;
  KernelObject empty_kernel_;
  std::mutex queue_mutex_;
};

// The process-wide runtime, created from the environment on first success.
// A failure is not remembered, so a later call tries again.
Runtime &shared_runtime();

}  // namespace brimwend::opencl

#endif
