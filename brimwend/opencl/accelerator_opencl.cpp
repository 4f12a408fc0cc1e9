// The library's accelerator seam (accelerator.h) served by this folder's
// OpenCL device module: one device network per library network, on the
// process's one runtime.
#include "model/accelerator.h"

#include <memory>
#include <vector>

#include "core/error.h"
#include "device_network.h"
#include "exit_gate.h"
#include "model/network.h"
#include "opencl_error.h"
#include "opencl_runtime.h"

namespace brimwend {
namespace {

// The device module's errors reach the caller as the library's own, in the
// same words, so they become error replies rather than internal errors.
template <typename Work>
decltype(auto) translated(Work work) {
  try {
    return work();
  } catch (const opencl::Error &error) {
    throw Error(error.what());
  }
}

// Every call into the driver once the runtime exists goes through here, so
// that none runs while the process exits.
template <typename Work>
auto translating_errors(Work work) {
  return translated([&] {
    const opencl::DriverCall call;
    return work();
  });
}

class OpenClAccelerator : public Accelerator {
 public:
  OpenClAccelerator(opencl::Runtime &runtime, Activation input_activation,
                    const SharedLayers &layers)
      : device_description_(runtime.device()),
        device_(std::make_unique<opencl::DeviceNetwork>(runtime, input_activation,
                                                        opencl::views_of(*layers), layers)) {}

  ~OpenClAccelerator() override {
    try {
      const opencl::DriverCall call;
      device_.reset();
    } catch (const opencl::Error &) {
      // The process is exiting: the driver's memory goes with it.
      static_cast<void>(device_.release());
    }
  }
  OpenClAccelerator(const OpenClAccelerator &) = delete;
  OpenClAccelerator &operator=(const OpenClAccelerator &) = delete;

  const AcceleratorDevice &device() const override { return device_description_; }

  void upload(const SharedLayers &layers) override {
    translating_errors([&] { device_->upload(opencl::views_of(*layers), layers); });
  }

  bool forward(const float *input, std::size_t rows, float *own_rows,
               AlignedFloats &output) override {
    return translating_errors(
        [&] { return device_->forward(input, static_cast<int>(rows), own_rows, &output); });
  }

  void read_output(AlignedFloats &output) override {
    translating_errors([&] { device_->read_output(output); });
  }

  void give_back_pass_memory(std::size_t floats, bool keep_output) override {
    translating_errors([&] { device_->give_back_pass_memory(floats, keep_output); });
  }

 private:
  AcceleratorDevice device_description_;
  std::unique_ptr<opencl::DeviceNetwork> device_;
};

}  // namespace

void gate_a_driver_the_program_holds() { opencl::gate_a_driver_held_before_the_runtime(); }

// The runtime's first creation gates its own calls, stage by stage (see
// shared_runtime).
std::unique_ptr<Accelerator> make_accelerator(Activation input_activation,
                                              const SharedLayers &layers) {
  opencl::Runtime &runtime =
      translated([]() -> opencl::Runtime & { return opencl::shared_runtime(); });
  return translating_errors([&]() -> std::unique_ptr<Accelerator> {
    return std::make_unique<OpenClAccelerator>(runtime, input_activation, layers);
  });
}

}  // namespace brimwend
