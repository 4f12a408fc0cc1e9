#include "opencl_runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "device_selection.h"
#include "dynamic_library.h"
#include "exit_gate.h"
#include "kernel_source.h"
#include "opencl_api.h"
#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

std::string environment_text(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// One launch runs a whole pass in one work-group per sample, so that it
// leaves a device's other compute units idle: it pays where a pass is short
// enough for the launches themselves to dominate. The CPU device's limit
// comes from the benchmark's shapes (the "one launch" and "per layer"
// columns of benchmarks/results.md); a GPU's is a guess on the safe side,
// as no GPU was at hand to measure.
namespace {
constexpr size_t kOneLaunchParametersCpu = size_t{1} << 22;
constexpr size_t kOneLaunchParametersGpu = size_t{1} << 16;
}  // namespace

bool Runtime::works_in_place(const void *host) const {
  return host_memory_ && reinterpret_cast<std::uintptr_t>(host) % base_alignment_ == 0;
}

bool Runtime::fits_one_launch(size_t parameters, int widest) const {
  if (pass_local_memory(widest, shape_.local_size).total() > local_memory_bytes_) return false;
  if (one_launch_) return *one_launch_;
  return parameters <= (is_gpu() ? kOneLaunchParametersGpu : kOneLaunchParametersCpu);
}

namespace {

template <typename Value>
Value device_info(const OpenClApi &api, cl_device_id device, cl_device_info what) {
  Value value{};
  check_status(api.GetDeviceInfo(device, what, sizeof value, &value, nullptr), "clGetDeviceInfo");
  return value;
}

std::string build_log(const OpenClApi &api, cl_program program, cl_device_id device) {
  size_t size = 0;
  api.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  api.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  return log.c_str();
}

}  // namespace

KernelObject create_kernel(const OpenClApi &api, cl_program program, const char *name) {
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = api.CreateKernel(program, name, &status);
  check_status(status, "clCreateKernel");
  return KernelObject(kernel, api.ReleaseKernel);
}

RuntimeOptions options_from_environment() {
  RuntimeOptions options{environment_text("BRIMWEND_OPENCL_LIBRARY"),
                         environment_text("BRIMWEND_OPENCL_DEVICE"), std::nullopt, std::nullopt};
  if (options.library_name.empty()) options.library_name = default_opencl_library_name();
  return options;
}

std::unique_ptr<Runtime> Runtime::create(const RuntimeOptions &options) {
  const OpenClApi &api = load_opencl_api(options.library_name);
  const std::vector<DeviceCandidate> candidates = list_devices(api);
  const DeviceCandidate &chosen = candidates[choose_device(candidates, options.device_filter)];

  std::unique_ptr<Runtime> runtime(new Runtime(api));
  runtime->device_ = {chosen.platform_name, chosen.device_name, device_kind(chosen.type)};
  runtime->host_memory_ =
      device_info<cl_bool>(api, chosen.device, CL_DEVICE_HOST_UNIFIED_MEMORY) != 0 ||
      runtime->device_.kind == DeviceKind::cpu;
  // In bits.
  runtime->base_alignment_ = std::max<size_t>(
      1, device_info<cl_uint>(api, chosen.device, CL_DEVICE_MEM_BASE_ADDR_ALIGN) / 8);
  runtime->shape_ = options.kernel_shape.value_or(kernel_shape_for(runtime->is_gpu()));
  runtime->one_launch_ = options.one_launch;
  runtime->device_id_ = chosen.device;
  runtime->local_memory_bytes_ =
      size_t(device_info<cl_ulong>(api, chosen.device, CL_DEVICE_LOCAL_MEM_SIZE));

  cl_int status = CL_SUCCESS;
  const cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(chosen.platform), 0};
  cl_context context = api.CreateContext(properties, 1, &chosen.device, nullptr, nullptr, &status);
  check_status(status, "clCreateContext");
  runtime->context_ = ContextObject(context, api.ReleaseContext);

  runtime->build_kernels();
  return runtime;
}

void Runtime::build_kernels() {
  cl_device_id device = device_id_;
  cl_int status = CL_SUCCESS;
  const char *source = kernel_source;
  cl_program program = api_.CreateProgramWithSource(context_.get(), 1, &source, nullptr, &status);
  check_status(status, "clCreateProgramWithSource");
  program_ = ProgramObject(program, api_.ReleaseProgram);

  const std::string options = kernel_build_options(shape_);
  status = api_.BuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
  if (status != CL_SUCCESS) {
    throw Error(ErrorKind::device_failure, "building the kernels failed on " + device_.name + ": " +
                                               status_name(status) + "\n" +
                                               build_log(api_, program, device));
  }
}

Runtime &shared_runtime() {
  // Never destroyed: the driver tears itself down at exit on its own schedule,
  // and releasing objects into an unloaded driver would crash the exit.
  static std::mutex *mutex = new std::mutex;
  static Runtime *runtime = nullptr;
  std::lock_guard<std::mutex> lock(*mutex);
  // The gate's exit handler runs before those registered earlier, so it is
  // registered before the driver is first touched (the process may hold it
  // already), once listing the platforms has loaded the drivers' libraries,
  // and once the kernels are built (the compiler registers more as it first
  // runs); each once, whatever the failed attempts in between, and each
  // before the calls the exit waits for.
  static int stages_gated = 0;
  const auto gate = [](int stage) {
    if (stages_gated >= stage) return;
    close_driver_calls_at_exit();
    stages_gated = stage;
  };
  if (!runtime) {
    const DriverLoad load;
    const RuntimeOptions options = options_from_environment();
    // A program that held the driver before has most likely started its
    // compiler too (the README's advice), which then registers nothing
    // within the runtime's creation: there the exit waits for it, as it
    // would end the process under a build that the driver alone survives
    // less often (2 of 120 runs at the very start of a readied first
    // EnableGPU crashed unwaited). Else it does not wait (exit_gate.h).
    static const bool driver_held = library_is_loaded(options.library_name);
    gate(1);
    {
      // Waited for: an exit while the driver's libraries load would unload
      // them under the loading (the driver alone crashed 48 of 160 runs so).
      const DriverCall listing;
      list_devices(load_opencl_api(options.library_name));
    }
    gate(2);
    std::unique_ptr<Runtime> created;
    if (driver_held) {
      const DriverCall creation;
      created = Runtime::create(options);
    } else {
      refuse_if_exiting();
      created = Runtime::create(options);
    }
    gate(3);
    runtime = created.release();
  }
  return *runtime;
}

// A program that loads the driver itself after this library (its own
// OpenCL) has the driver's exit handlers registered after the gate's
// registration at the library's loading, and an exit runs them first. The
// first EnableGPU registers the gate again, but an exit that begins before
// that call has done so (another thread's, just as the call starts) ran the
// driver's handlers first and the call then built its kernels in a torn-down
// compiler (a segmentation fault in its file system cache, in 10 of 50 runs
// of such an exit 0.25 ms before the call). A network is made before any
// EnableGPU: registered then, the gate closes first.
void gate_a_driver_held_before_the_runtime() {
  static std::mutex *mutex = new std::mutex;
  static bool gated = false;
  std::lock_guard<std::mutex> lock(*mutex);
  if (gated || !library_is_loaded(options_from_environment().library_name)) return;
  close_driver_calls_at_exit();
  gated = true;
}

}  // namespace brimwend::opencl
