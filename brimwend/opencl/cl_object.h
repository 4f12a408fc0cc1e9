// Owns one OpenCL object and releases it through the loaded entry point, so
// that every path out of a function gives back what it created.
#ifndef BRIMWEND_OPENCL_CL_OBJECT_H
#define BRIMWEND_OPENCL_CL_OBJECT_H

#include <utility>

#include "opencl_api.h"

namespace brimwend::opencl {

template <typename Handle>
class ClObject {
 public:
  using Release = cl_int(CL_API_CALL *)(Handle);

  ClObject() = default;
  ClObject(Handle handle, Release release) : handle_(handle), release_(release) {}
  ClObject(ClObject &&other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), release_(other.release_) {}
  ClObject &operator=(ClObject &&other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
      release_ = other.release_;
    }
    return *this;
  }
  ClObject(const ClObject &) = delete;
  ClObject &operator=(const ClObject &) = delete;
  ~ClObject() { reset(); }

  Handle get() const { return handle_; }

  void reset() {
    if (handle_) release_(std::exchange(handle_, nullptr));
  }

 private:
  Handle handle_ = nullptr;
  Release release_ = nullptr;
};

using ContextObject = ClObject<cl_context>;
using QueueObject = ClObject<cl_command_queue>;
using ProgramObject = ClObject<cl_program>;
using KernelObject = ClObject<cl_kernel>;
using BufferObject = ClObject<cl_mem>;

}  // namespace brimwend::opencl

#endif
