// The seam an accelerator backend plugs into. Enabling makes an Accelerator
// that the network owns and drops on DisableGPU or Free. A build without a
// backend links accelerator_none.cpp, whose make_accelerator always fails, so
// CPU work never runs under an accelerator's name.
#ifndef BRIMWEND_ACCELERATOR_H
#define BRIMWEND_ACCELERATOR_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/activation.h"
#include "core/layer.h"

namespace brimwend {


enum class DeviceKind { gpu, accelerator, cpu, other };

// The kind as a reply names it.
inline const char *device_kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::gpu: return "GPU";
    case DeviceKind::accelerator: return "accelerator";
    case DeviceKind::cpu: return "CPU";
    case DeviceKind::other: break;
  }
  return "other";
}

// What a reply says of the device.
struct AcceleratorDevice {
  std::string platform;
  std::string name;
  DeviceKind kind = DeviceKind::other;
};

// The network's layers, which a device copy may keep alive to read the
// weights in place.
using SharedLayers = std::shared_ptr<const std::vector<Layer>>;

// One network's copy on a device. Every method throws Error on failure.
class Accelerator {
 public:
  virtual ~Accelerator() = default;

  virtual const AcceleratorDevice &device() const = 0;

  // Replaces the device's weights and biases with the layers' current ones
  // (same shapes as at creation). The device copy may share the layers.
  virtual void upload(const SharedLayers &layers) = 0;

  // One pass of `rows` input rows; returns once the output is computed.
  // `own_rows`, when given, is `input`, given up by the caller: the input
  // layer's activation may be applied there. True when the device wrote the
  // output straight into `output` (rows x outputs, resized to fit), where it
  // works in the host's memory; else `output` may be resized but the output
  // is left on the device, for read_output.
  virtual bool forward(const float *input, std::size_t rows, float *own_rows,
                       AlignedFloats &output) = 0;

  // The rows x outputs values of the latest pass that left them on the
  // device, read back into `output`.
  virtual void read_output(AlignedFloats &output) = 0;

  // Gives back the pass buffers of more than `floats` floats that a one-row
  // pass does not need, but the latest output's with `keep_output`; without
  // it the output may go too: read it first.
  virtual void give_back_pass_memory(std::size_t floats, bool keep_output) = 0;
};

// Called as each network is made: where the program has loaded the
// accelerator's driver itself since this library loaded, the exit is made
// to close the accelerator to calls before the driver's own exit handlers
// run, as the first EnableGPU would, but before that call can meet an exit.
void gate_a_driver_the_program_holds();

// Readies a device for the network and uploads its weights. Throws Error,
// saying why, when no accelerator can be used.
std::unique_ptr<Accelerator> make_accelerator(Activation input_activation,
                                              const SharedLayers &layers);

}  // namespace brimwend

#endif
