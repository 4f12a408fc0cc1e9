// The library's accelerator seam (accelerator.h) served by this folder's
// OpenCL device module: one device network per library network, uploaded
// when the accelerator is enabled and again whenever the weights changed.
#include "accelerator.h"

#include <memory>
#include <vector>

#include "device_network.h"
#include "error.h"
#include "network.h"
#include "opencl_error.h"
#include "opencl_runtime.h"
#include "reply.h"

namespace brimwend {

class AcceleratorState {
 public:
  std::unique_ptr<opencl::DeviceNetwork> device;
  uint64_t uploaded_version = 0;  // the network's weights_version() on the device
};

void AcceleratorStateDeleter::operator()(AcceleratorState *state) const { delete state; }

namespace {

// Layer sizes are capped far below INT_MAX by the network's own limits.
std::vector<opencl::LayerPlan> layer_specs(const Network &network) {
  std::vector<opencl::LayerPlan> plans;
  for (const Layer &layer : network.layers()) {
    plans.push_back({static_cast<int>(layer.inputs), static_cast<int>(layer.outputs),
                     layer.weights.data(), layer.biases.data(), layer.activation});
  }
  return plans;
}

// The device module's errors reach the caller as the library's own, in the
// same words, so they become error replies rather than internal errors.
template <typename Work>
auto translating_errors(Work work) {
  try {
    return work();
  } catch (const opencl::Error &error) {
    throw Error(error.what());
  }
}

AcceleratorState &uploaded_state(Network &network, opencl::Runtime &runtime) {
  auto &state = network.accelerator_state();
  if (!state) state.reset(new AcceleratorState);
  if (!state->device) {
    state->device = std::make_unique<opencl::DeviceNetwork>(runtime, network.input_activation(),
                                                            layer_specs(network));
    state->uploaded_version = network.weights_version();
  } else if (state->uploaded_version != network.weights_version()) {
    state->device->upload(layer_specs(network));
    state->uploaded_version = network.weights_version();
  }
  return *state;
}

std::string describe(const opencl::DeviceDescription &device) {
  std::string fields = device.is_gpu ? "\"gpu\":\"enabled\"" : "\"accelerator\":\"enabled\"";
  fields += ",\"device\":" + quoted(device.name, 256) + ",\"type\":" + quoted(device.type) +
            ",\"platform\":" + quoted(device.platform, 256);
  if (device.type == "CPU") {
    fields += ",\"note\":\"not a GPU: forward passes run on the processor, through OpenCL\"";
  } else if (!device.is_gpu) {
    fields += ",\"note\":\"not a GPU: forward passes run on an OpenCL " + device.type + " device\"";
  }
  return fields;
}

}  // namespace

std::string accelerator_enable(Network &network) {
  return translating_errors([&] {
    opencl::Runtime &runtime = opencl::shared_runtime();
    uploaded_state(network, runtime);
    return describe(runtime.device());
  });
}

void accelerator_forward(Network &network, const float *input, std::size_t rows) {
  translating_errors([&] {
    AcceleratorState &state = uploaded_state(network, opencl::shared_runtime());
    state.device->forward(input, static_cast<int>(rows));
  });
}

std::vector<float> accelerator_read_output(const AcceleratorState &state) {
  return translating_errors([&] { return state.device->read_output(); });
}

}  // namespace brimwend
