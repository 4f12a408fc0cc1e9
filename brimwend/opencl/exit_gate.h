// Keeps calls into the OpenCL driver out of the process's exit: once exit
// begins, the driver and its loader tear themselves down, so calls that are
// under way are waited for and later ones are refused with an error.
#ifndef BRIMWEND_OPENCL_EXIT_GATE_H
#define BRIMWEND_OPENCL_EXIT_GATE_H

namespace brimwend::opencl {

// Held for the length of one call into the driver, which the exit waits for.
// Throws Error (device_failure) when the process is already exiting. Only
// safe once a gate handler registered after every exit handler the driver
// has registered so far (close_driver_calls_at_exit): the exit runs the
// driver's newer ones first, and the call would go on into what they tore
// down.
class DriverCall {
 public:
  DriverCall();
  ~DriverCall();
  DriverCall(const DriverCall &) = delete;
  DriverCall &operator=(const DriverCall &) = delete;
};

// For a call the exit does not wait for: throws Error (device_failure) when
// the process is already exiting. The first start of the driver's compiler
// (its first context and build) registers exit handlers inside the very
// calls that go on to use what they guard: an exit that begins then has run
// them before any gate handler, and waiting for the call only lets it run on
// into them (a worker's exit 10 to 23 ms into the first EnableGPU crashed 40
// of 160 runs so). Unwaited, the exit ends the process as it would without
// this library.
void refuse_if_exiting();

// Held for the length of the process's first loading of the driver (the
// runtime's creation). Throws Error (device_failure) once the process has
// begun to exit: a driver that loads while exit handlers run can crash the
// exit. When main returns while a load is under way, exit waits for it
// before any exit handler runs (Linux, the library loaded by the main
// thread). Nothing sees in time another thread's exit while the driver's
// libraries load: their exit handlers then run under the loading thread.
class DriverLoad {
 public:
  DriverLoad();
  ~DriverLoad();
  DriverLoad(const DriverLoad &) = delete;
  DriverLoad &operator=(const DriverLoad &) = delete;
};

// Registers the gate's closing as an exit handler, which runs before every
// exit handler registered earlier, whichever thread exits: registered as the
// library loads, as a network is made once the program holds the driver
// itself, and by the driver's runtime at each stage of its first loading.
void close_driver_calls_at_exit();

}  // namespace brimwend::opencl

#endif
