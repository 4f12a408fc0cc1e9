// Each peer on each benchmark shape at each of its thread counts, as
// "Peer<name>/<shape>/threads:<n>": one row a pass on the parsed input row,
// the same weights as the library's networks. A peer whose output disagrees
// with the reference pass, or that cannot run the network, is reported as a
// failed benchmark with the reason, never timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "benchmark_shapes.h"
#include "peer_benchmarks.h"
#include "peer_chains.h"
#include "recipe_network.h"
#include "thread_counts.h"

namespace brimwend::benchmarks {

void peer_chain(benchmark::State &state, const BenchmarkShape &shape, const Peer &peer, int threads) {
  const std::unique_ptr<Network> network = recipe_network(shape);
  const std::vector<float> input = parsed_sample();
  std::unique_ptr<PeerChain> chain;
  try {
    chain = peer.make(*network, threads);
  } catch (const std::exception &error) {
    state.SkipWithError(error.what());
    return;
  }
  const std::string wrong = output_mismatch(*network, input.data(), chain->run(input.data()));
  if (!wrong.empty()) {
    state.SkipWithError((peer.name + " gives a wrong output: " + wrong).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(chain->run(input.data()));
  chain.reset();
  if (threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(peer.settle_milliseconds));
}

const Peer &peer_named(const std::string &name) {
  for (const Peer &peer : peers()) {
    if (peer.name == name) return peer;
  }
  throw std::invalid_argument("no peer named " + name);
}

void register_peer_benchmarks(const std::vector<BenchmarkShape> &shapes) {
  const std::vector<int> counts = peer_thread_counts(usable_cpus());
  for (const BenchmarkShape &shape : shapes) {
    for (const Peer &peer : peers()) {
      const auto at_its_count = [shape, peer](benchmark::State &state) {
        peer_chain(state, shape, peer, int(state.range(0)));
      };
      auto *benchmark = benchmark::RegisterBenchmark(("Peer" + peer.name + "/" + shape.name).c_str(),
                                                     at_its_count)
                            ->ArgName("threads");
      for (int threads : counts) {
        if (threads == 1 || peer.threaded) benchmark->Arg(threads);
      }
    }
  }
}

}  // namespace brimwend::benchmarks
