// The accelerator beside the CPU in the same run: for each benchmark shape, one forward pass of an input row already parsed, on each
// backend, and on the accelerator with one launch per pass and with one per
// layer, whatever the library would choose; and the fixed cost of the
// accelerator, a tiny network's forward pass against one launch-and-finish of
// a kernel that does nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "benchmark_shapes.h"
#include "device_network.h"
#include "model/network.h"
#include "opencl_error.h"
#include "opencl_runtime.h"
#include "shape_fixtures.h"

namespace brimwend::benchmarks {
namespace {

// The tiny network of the fixed-cost pair: the input, 8 hidden values, the
// first shape's outputs.
BenchmarkShape tiny_shape() {
  const std::vector<int> &first = benchmark_shapes().shapes.front().widths;
  return {"tiny", {first.front(), 8, first.back()}};
}

// Values in [0, 1], like the benchmark's input row; the time does not depend on them.
std::vector<float> input_row() {
  std::vector<float> row(std::size_t(benchmark_shapes().input_width));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
  return row;
}

void forward(benchmark::State &state, const BenchmarkShape &shape, Device device) {
  const NetworkRecipe &recipe = benchmark_shapes().recipe;
  Network network(testing::relu_network(shape.widths), recipe.seed, 0);
  network.perturb(recipe.perturbation_scale, recipe.perturbation_seed);
  if (device == Device::accelerator) {
    try {
      state.SetLabel(opencl::shared_runtime().device().name);
      network.use_accelerator();
    } catch (const std::exception &error) {
      state.SkipWithError(error.what());
      return;
    }
  }
  const std::vector<float> input = input_row();
  for (auto _ : state) network.forward(input.data(), 1);
}

// A runtime that runs every network it can in one launch, or none; never
// destroyed, like the library's.
opencl::Runtime &runtime_with(bool one_launch) {
  static opencl::Runtime *runtimes[2] = {nullptr, nullptr};
  opencl::Runtime *&runtime = runtimes[one_launch ? 1 : 0];
  if (!runtime) {
    opencl::RuntimeOptions options = opencl::options_from_environment();
    options.one_launch = one_launch;
    runtime = opencl::Runtime::create(options).release();
  }
  return *runtime;
}

void forward_launches(benchmark::State &state, const BenchmarkShape &shape, bool one_launch) {
  const NetworkRecipe &recipe = benchmark_shapes().recipe;
  Network network(testing::relu_network(shape.widths), recipe.seed, 0);
  network.perturb(recipe.perturbation_scale, recipe.perturbation_seed);
  try {
    opencl::DeviceNetwork device(runtime_with(one_launch), network.input_activation(),
                                 opencl::views_of(network.layers()));
    if (device.runs_in_one_launch() != one_launch) {
      state.SkipWithError("the device's local memory cannot hold two rows of the widest layer");
      return;
    }
    const std::vector<float> input = input_row();
    for (auto _ : state) device.forward(input.data(), 1);
  } catch (const std::exception &error) {
    state.SkipWithError(error.what());
  }
}

// A kernel that does nothing, on a queue of its own on the runtime's device:
// one launch of it and a wait measure the fixed cost of any call into the
// device.
class EmptyKernel {
 public:
  explicit EmptyKernel(const opencl::Runtime &runtime) : api_(runtime.api()) {
    cl_int status = CL_SUCCESS;
    cl_device_id device = runtime.device_id();
    queue_ = opencl::QueueObject(api_.CreateCommandQueue(runtime.context(), device, 0, &status),
                                 api_.ReleaseCommandQueue);
    opencl::check_status(status, "clCreateCommandQueue");
    const char *source = "__kernel void empty_kernel(void) {}";
    program_ = opencl::ProgramObject(
        api_.CreateProgramWithSource(runtime.context(), 1, &source, nullptr, &status),
        api_.ReleaseProgram);
    opencl::check_status(status, "clCreateProgramWithSource");
    opencl::check_status(api_.BuildProgram(program_.get(), 1, &device, "", nullptr, nullptr),
                         "clBuildProgram");
    kernel_ = opencl::create_kernel(api_, program_.get(), "empty_kernel");
  }

  void launch_and_finish() {
    const size_t global = 1;
    opencl::check_status(api_.EnqueueNDRangeKernel(queue_.get(), kernel_.get(), 1, nullptr,
                                                   &global, nullptr, 0, nullptr, nullptr),
                         "clEnqueueNDRangeKernel");
    opencl::check_status(api_.Finish(queue_.get()), "clFinish");
  }

 private:
  const opencl::OpenClApi &api_;
  opencl::QueueObject queue_;  // released last of the three
  opencl::ProgramObject program_;
  opencl::KernelObject kernel_;
};

void empty_kernel(benchmark::State &state) {
  try {
    opencl::Runtime &runtime = opencl::shared_runtime();
    state.SetLabel(runtime.device().name);
    EmptyKernel kernel(runtime);
    for (auto _ : state) kernel.launch_and_finish();
  } catch (const std::exception &error) {
    state.SkipWithError(error.what());
  }
}

}  // namespace

void register_accelerator_benchmarks(const std::vector<BenchmarkShape> &shapes) {
  benchmark::RegisterBenchmark("AcceleratorFixedCost/empty_kernel", empty_kernel)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("AcceleratorFixedCost/tiny_forward", forward, tiny_shape(),
                               Device::accelerator)
      ->Unit(benchmark::kMicrosecond);
  for (const BenchmarkShape &shape : shapes) {
    const std::string &name = shape.name;
    benchmark::RegisterBenchmark(("ForwardOn/cpu/" + name).c_str(), forward, shape, Device::cpu)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ForwardOn/accelerator/" + name).c_str(), forward, shape,
                                 Device::accelerator)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const BenchmarkShape &shape : shapes) {
    const std::string &name = shape.name;
    benchmark::RegisterBenchmark(("AcceleratorLaunches/one/" + name).c_str(), forward_launches,
                                 shape, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("AcceleratorLaunches/per_layer/" + name).c_str(),
                                 forward_launches, shape, false)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace brimwend::benchmarks
