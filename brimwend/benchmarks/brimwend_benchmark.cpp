// For each benchmark shape: the whole Forward call on the input row's text
// (automatic threads, one thread, and by thread cap), the same layer chain on
// parsed floats, and the plain alternatives in the same run. The machine's
// floors and the hand-off: floor_benchmarks.cpp; the peers at their thread
// counts: peer_benchmarks.cpp; the input parse alone: parse_benchmarks.cpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark_shapes.h"
#include "c_api_network.h"
#include "model/network.h"
#include "network_library.h"
#include "peer_benchmarks.h"
#include "recipe_network.h"
#include "thread_counts.h"

namespace brimwend::benchmarks {
namespace {

// The passes after the first, which also copies the weights for the
// one-row kernels (as simple_bench's warm-up passes do). A thread count the
// creation call refuses fails the benchmark with the library's reply.
void call_forward(benchmark::State &state, const BenchmarkShape &shape, int32_t threads) {
  std::string refusal;
  const int64_t handle = create_through_c_api(shape, threads, &refusal);
  if (handle == 0) {
    state.SkipWithError(("the creation call refused thread count " + std::to_string(threads) +
                         ": " + refusal).c_str());
    return;
  }
  const std::string &input = benchmark_shapes().input_text;
  Velmora_FreeCString(Velmora_Call(handle, "Forward", input.c_str()));
  for (auto _ : state) Velmora_FreeCString(Velmora_Call(handle, "Forward", input.c_str()));
  Velmora_Free(handle);
}

// Forward with automatic threads against forced one thread, in alternating
// blocks of about 10 ms, so that both meet the same spells of a busy
// machine; reports the median of the blocks' time ratios (under 1: the
// automatic choice is the faster). Meant to be run under load too. Each
// block starts with the other network's weights in the caches and, at
// first, the workers asleep: a block long enough makes that a small
// part of it.
void call_forward_paired(benchmark::State &state, const BenchmarkShape &shape) {
  const int64_t automatic = create_through_c_api(shape, 0);
  const int64_t one = create_through_c_api(shape, 1);
  const char *input = benchmark_shapes().input_text.c_str();
  using Clock = std::chrono::steady_clock;
  const auto block = [&](int64_t handle, int passes) {
    const auto start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      Velmora_FreeCString(Velmora_Call(handle, "Forward", input));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  block(automatic, 10);
  block(one, 10);
  int passes = 1;
  while (block(one, passes) < 10e-3 && passes < (1 << 20)) passes *= 2;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double automatic_time = block(automatic, passes);
    ratios.push_back(automatic_time / block(one, passes));
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["auto_over_one"] = ratios[ratios.size() / 2];
  Velmora_Free(one);
  Velmora_Free(automatic);
}

void layer_chain(benchmark::State &state, const BenchmarkShape &shape, std::size_t threads) {
  const std::unique_ptr<Network> network = recipe_network(shape, threads);
  const std::vector<float> input = parsed_sample();
  // Untimed, like call_forward's first pass: it makes the weight copies.
  network->forward(input.data(), 1);
  for (auto _ : state) {
    network->forward(input.data(), 1);
    benchmark::DoNotOptimize(network->output().data());
  }
}

// Forward at each thread cap, "CallForwardCap/<shape>/cap:<n>"; the
// creation call's count is at most that many threads.
void forward_by_thread_cap(benchmark::State &state, const BenchmarkShape &shape) {
  call_forward(state, shape, int32_t(state.range(0)));
}

void register_cpu_benchmarks(const std::vector<BenchmarkShape> &shapes) {
  const std::vector<int> caps = sweep_thread_caps(usable_cpus());
  for (const BenchmarkShape &shape : shapes) {
    const std::string &name = shape.name;
    benchmark::RegisterBenchmark(("CallForward/" + name).c_str(), call_forward, shape, 0);
    benchmark::RegisterBenchmark(("CallForwardOneThread/" + name).c_str(), call_forward, shape, 1);
    auto *sweep = benchmark::RegisterBenchmark(("CallForwardCap/" + name).c_str(),
                                               forward_by_thread_cap, shape)->ArgName("cap");
    for (int cap : caps) sweep->Arg(cap);
    benchmark::RegisterBenchmark(("CallForwardPaired/" + name).c_str(), call_forward_paired, shape)
        ->Iterations(60);
    benchmark::RegisterBenchmark(("LayerChain/" + name).c_str(), layer_chain, shape,
                                 std::size_t{0});
    benchmark::RegisterBenchmark(("LayerChainOneThread/" + name).c_str(), layer_chain, shape,
                                 std::size_t{1});
    // Beside the library's own, so that a busy spell of the shared machine
    // hits them alike; a peer at more than one thread lets its threads settle
    // after it, so that the next benchmark gets the CPUs.
    benchmark::RegisterBenchmark(("EigenOneThread/" + name).c_str(), peer_chain, shape,
                                 peer_named("Eigen"), 1);
    benchmark::RegisterBenchmark(("OpenBlasOneThread/" + name).c_str(), peer_chain, shape,
                                 peer_named("OpenBlas"), 1);
    benchmark::RegisterBenchmark(("OpenBlasTwoThreads/" + name).c_str(), peer_chain, shape,
                                 peer_named("OpenBlas"), 2);
  }
}

// Takes --first_shape_only out of the arguments: the quick run's, which
// checks that every benchmark runs without waiting for the large shapes.
bool take_first_shape_only(int &argc, char **argv) {
  const auto end = std::remove_if(argv + 1, argv + argc, [](const char *argument) {
    return std::string(argument) == "--first_shape_only";
  });
  const bool found = end != argv + argc;
  argc = int(end - argv);
  return found;
}

}  // namespace
}  // namespace brimwend::benchmarks

int main(int argc, char **argv) {
  using namespace brimwend::benchmarks;
  std::vector<BenchmarkShape> shapes = benchmark_shapes().shapes;
  if (take_first_shape_only(argc, argv)) shapes.resize(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  add_shape_context(shapes);
#ifdef BRIMWEND_BENCHMARK_ACCELERATOR
  // Before the CPU benchmarks, whose OpenBLAS threads keep spinning for a
  // while after their last call.
  register_accelerator_benchmarks(shapes);
#endif
  register_floor_benchmarks(shapes);
  register_cpu_benchmarks(shapes);
  register_peer_benchmarks(shapes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
