// The peers' outputs against the double-precision reference pass, so that a
// peer wired wrong (weights transposed, a bias or relu left out, a thread
// count that changes the result) fails here and not only in a benchmark's
// log; the check that guards the timings; and the thread counts tried.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "peer_chains.h"
#include "reference.h"
#include "shape_fixtures.h"
#include "thread_counts.h"

namespace brimwend::benchmarks {
namespace {

std::unique_ptr<Network> network_of(const std::vector<int> &widths) {
  auto network = std::make_unique<Network>(testing::relu_network(widths), 7, 1);
  network->perturb(0.1, 3);
  return network;
}

TEST(PeerChains, EveryPeerAtEveryThreadCountAgreesWithTheReference) {
  // Widths off every vector length, and one of the benchmark's own.
  for (const std::vector<int> &widths : {std::vector<int>{37, 19, 23, 5}, {784, 256, 256, 10}}) {
    const std::unique_ptr<Network> owner = network_of(widths);
    const Network &network = *owner;
    const std::vector<float> input = testing::sample_input(1, network.input_size(), 42);
    for (const Peer &peer : peers()) {
      for (int threads : {1, 2, 3}) {
        if (threads > 1 && !peer.threaded) continue;
        const auto chain = peer.make(network, threads);
        // Twice: a pass must not depend on what the one before left.
        for (int pass = 0; pass < 2; ++pass) {
          EXPECT_EQ(output_mismatch(network, input.data(), chain->run(input.data())), "")
              << peer.name << " at " << threads << " threads, " << widths.size() << " layers";
        }
      }
    }
  }
}

TEST(PeerChains, TheCheckRefusesAnOutputOffTheReference) {
  const std::unique_ptr<Network> owner = network_of({37, 19, 5});
  const Network &network = *owner;
  const std::vector<float> input = testing::sample_input(1, network.input_size(), 42);
  const std::vector<double> expected = testing::reference_forward(
      input.data(), network.input_size(), network.input_activation(), network.layers());
  struct Case {
    std::size_t index;
    double change;  // added to the reference's value there, relative to max(1, |value|)
    bool refused;
  };
  for (const Case &c : {Case{0, 0.0, false}, Case{4, 5e-4, false}, Case{4, 5e-3, true},
                        Case{2, -5e-3, true}, Case{1, NAN, true}}) {
    std::vector<float> output(expected.begin(), expected.end());
    output[c.index] += float(c.change * std::fmax(1.0, std::fabs(expected[c.index])));
    const std::string mismatch = output_mismatch(network, input.data(), output.data());
    EXPECT_EQ(!mismatch.empty(), c.refused) << "output " << c.index << " changed by " << c.change;
    if (c.refused) {
      EXPECT_EQ(mismatch.rfind("output " + std::to_string(c.index) + " ", 0), 0u) << mismatch;
    }
  }
}

TEST(ThreadCounts, NoneAboveTheCpusEachOnceTheCpusThemselvesIncluded) {
  struct Case {
    int cpus;
    std::vector<int> peers, sweep;
  };
  for (const Case &c : {Case{1, {1}, {1}}, Case{2, {1, 2}, {1, 2}}, Case{3, {1, 2, 3}, {1, 2, 3}},
                        Case{5, {1, 2, 4, 5}, {1, 2, 3, 4, 5}}, Case{8, {1, 2, 4, 8}, {1, 2, 3, 4, 6, 8}},
                        Case{15, {1, 2, 4, 8, 15}, {1, 2, 3, 4, 6, 8, 10, 12, 14, 15}}}) {
    EXPECT_EQ(peer_thread_counts(c.cpus), c.peers) << c.cpus << " CPUs";
    EXPECT_EQ(sweep_thread_caps(c.cpus), c.sweep) << c.cpus << " CPUs";
  }
}

}  // namespace
}  // namespace brimwend::benchmarks
