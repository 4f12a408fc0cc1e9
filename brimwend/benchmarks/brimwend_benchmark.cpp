// For each of simple_bench's ten shapes: the whole Forward call on the input
// sample text, the same layer chain on parsed floats, and the plain
// alternatives in the same run. The input parse alone: parse_benchmarks.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_cases.h"
#include "case_network.h"
#include "matrix_json.h"
#include "network.h"
#include "network_library.h"
#include "plain_alternatives.h"
#include "reply_texts.h"
#include "request_texts.h"

namespace brimwend::benchmarks {
namespace {

std::vector<float> parsed_sample() {
  MatrixReader reader;
  InputBatch batch;
  reader.read(testing::input_sample_text().c_str(), bench_input_width, batch);
  return batch.values;
}

// A network of the case's shape made as simple_bench makes it, with its weights perturbed.
int64_t create_through_c_api(const bench_case &c) {
  const testing::CaseTexts texts = testing::case_texts(c);
  const testing::HeapText reply(steal(Velmora_NewNetworkFloat32(
                                    texts.layers.get(), texts.activations.get(), texts.fully.get(), 1, 0)),
                                &std::free);
  const int64_t handle = parse_handle(reply.get());
  std::free(steal(Velmora_PerturbWeights(handle, 0.1, 42)));
  return handle;
}

void call_forward(benchmark::State &state, bench_case shape) {
  const int64_t handle = create_through_c_api(shape);
  const std::string input = testing::input_sample_text();
  for (auto _ : state) Velmora_FreeCString(Velmora_Call(handle, "Forward", input.c_str()));
  Velmora_Free(handle);
}

void layer_chain(benchmark::State &state, bench_case shape, CpuThreads threads) {
  Network network(testing::case_network(shape), 1, threads);
  network.perturb(0.1, 42);
  const std::vector<float> input = parsed_sample();
  for (auto _ : state) {
    network.forward(input.data(), 1);
    benchmark::DoNotOptimize(network.output().data());
  }
}

void eigen_one_thread(benchmark::State &state, bench_case shape) {
  Network network(testing::case_network(shape), 1, CpuThreads::one);
  const std::vector<float> input = parsed_sample();
  ChainBuffers buffers(network);
  for (auto _ : state) benchmark::DoNotOptimize(eigen_chain(network, input.data(), buffers));
}

void openblas(benchmark::State &state, bench_case shape, int threads) {
  Network network(testing::case_network(shape), 1, CpuThreads::one);
  const std::vector<float> input = parsed_sample();
  ChainBuffers buffers(network);
  openblas_threads(threads);
  for (auto _ : state) benchmark::DoNotOptimize(openblas_chain(network, input.data(), buffers));
  openblas_threads(1);
  // OpenBLAS's idle threads spin for about a tenth of a second: let them
  // settle, so the next benchmark has both cores (every shape's methods run
  // side by side, so that a busy spell of the shared machine hits them alike).
  if (threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void register_all() {
  for (const bench_case &shape : bench_cases) {
    const std::string name = shape.name;
    benchmark::RegisterBenchmark(("CallForward/" + name).c_str(), call_forward, shape);
    benchmark::RegisterBenchmark(("LayerChain/" + name).c_str(), layer_chain, shape,
                                 CpuThreads::automatic);
    benchmark::RegisterBenchmark(("LayerChainSplitAll/" + name).c_str(), layer_chain, shape,
                                 CpuThreads::two);
    benchmark::RegisterBenchmark(("EigenOneThread/" + name).c_str(), eigen_one_thread, shape);
    benchmark::RegisterBenchmark(("OpenBlasOneThread/" + name).c_str(), openblas, shape, 1);
    benchmark::RegisterBenchmark(("OpenBlasTwoThreads/" + name).c_str(), openblas, shape, 2);
  }
}

}  // namespace
}  // namespace brimwend::benchmarks

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  brimwend::benchmarks::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
