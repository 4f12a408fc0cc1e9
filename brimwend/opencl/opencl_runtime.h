// The process's one OpenCL device with its context and built program, created
// once and shared by every network; each network makes its own queue and
// kernels from them, so that no network waits on another's.
#ifndef BRIMWEND_OPENCL_OPENCL_RUNTIME_H
#define BRIMWEND_OPENCL_OPENCL_RUNTIME_H

#include <memory>
#include <optional>
#include <string>

#include "cl_object.h"
#include "kernel_source.h"
#include "model/accelerator.h"
#include "opencl_api.h"

namespace brimwend::opencl {

struct RuntimeOptions {
  std::string library_name;   // the OpenCL loader to open
  std::string device_filter;  // empty, or part of "platform: device" to insist on
  // The device type's own layout when empty; set, it lets any device run the
  // other type's layout (the tests check both on whatever device there is).
  std::optional<KernelShape> kernel_shape;
  // The device type's own choice between one launch per pass and one per
  // layer when empty; set, one launch for every network it can hold (true)
  // or for none (false).
  std::optional<bool> one_launch;
};

// The platform's loader, overridden by BRIMWEND_OPENCL_LIBRARY, and the device
// named by BRIMWEND_OPENCL_DEVICE, if any.
RuntimeOptions options_from_environment();

// One kernel of a built program. Throws Error when it cannot be made.
KernelObject create_kernel(const OpenClApi &api, cl_program program, const char *name);

class Runtime {
 public:
  // Opens the loader, picks the device and builds the kernels. Throws Error.
  static std::unique_ptr<Runtime> create(const RuntimeOptions &options);

  const OpenClApi &api() const { return api_; }
  const AcceleratorDevice &device() const { return device_; }
  bool is_gpu() const { return device_.kind == DeviceKind::gpu; }
  // Whether the device works in the host's memory: it says so, or it is the
  // processor itself.
  bool host_memory() const { return host_memory_; }
  // Whether a buffer made over `host` may read and write it where it is: the
  // device works in the host's memory and `host` starts where the device
  // wants a buffer to start (CL_DEVICE_MEM_BASE_ADDR_ALIGN); elsewhere the
  // driver may keep a copy beside it.
  bool works_in_place(const void *host) const;
  const KernelShape &kernel_shape() const { return shape_; }
  cl_context context() const { return context_.get(); }
  cl_device_id device_id() const { return device_id_; }
  // Networks make their own queues and kernels from these: nothing of the
  // runtime is locked by a pass or an upload.
  cl_program program() const { return program_.get(); }

  // Whether a network of that many weights and biases, with that widest
  // layer (the input's included), runs in one launch per pass.
  bool fits_one_launch(size_t parameters, int widest) const;

 private:
  explicit Runtime(const OpenClApi &api) : api_(api) {}
  void build_kernels();

  const OpenClApi &api_;
  AcceleratorDevice device_;
  bool host_memory_ = false;
  size_t base_alignment_ = 1;  // bytes
  KernelShape shape_{};
  std::optional<bool> one_launch_;
  cl_device_id device_id_ = nullptr;
  size_t local_memory_bytes_ = 0;
  // Members are released in reverse order: program, context.
  ContextObject context_;
  ProgramObject program_;
};

// The process-wide runtime, created from the environment on first success.
// A failure is not remembered, so a later call tries again.
Runtime &shared_runtime();

// Once the process holds the OpenCL loader the runtime would open, before
// the runtime's creation, registers the exit gate once more (see the .cpp).
void gate_a_driver_held_before_the_runtime();

}  // namespace brimwend::opencl

#endif
