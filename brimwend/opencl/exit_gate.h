// Keeps calls into the OpenCL driver out of the process's exit: once exit
// begins, the driver and its loader tear themselves down, so calls that are
// under way are waited for and later ones are refused with an error.
#ifndef BRIMWEND_OPENCL_EXIT_GATE_H
#define BRIMWEND_OPENCL_EXIT_GATE_H

namespace brimwend::opencl {

// Held for the length of one call into the driver. Throws Error
// (device_failure) when the process is already exiting.
class DriverCall {
 public:
  DriverCall();
  ~DriverCall();
  DriverCall(const DriverCall &) = delete;
  DriverCall &operator=(const DriverCall &) = delete;
};

// Arranges, once, for the gate to close when the process exits. Call it after
// the driver is loaded, so that the gate closes before the driver's own exit
// handlers run.
void close_driver_calls_at_exit();

}  // namespace brimwend::opencl

#endif
