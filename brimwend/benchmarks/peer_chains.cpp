// The peers' table, the check of their outputs, and the two peers of
// plain_alternatives.h (Eigen, OpenBLAS) as peers.
#include "peer_chains.h"

#include <cmath>
#include <cstdio>

#include "plain_alternatives.h"
#include "reference.h"

namespace brimwend::benchmarks {
namespace {

// Relative to the output (or 1 below it). Float sums of 2048 products over
// five layers in any order stay near 1e-5 of the double pass; a transposed
// matrix, a bias or a relu left out is off by far more than this.
constexpr double kOutputTolerance = 1e-3;

// OpenBLAS's idle threads spin for about a tenth of a second.
constexpr int kOpenBlasSettleMilliseconds = 150;

class EigenPeer : public PeerChain {
 public:
  explicit EigenPeer(const Network &network) : network_(network), buffers_(network) {}
  const float *run(const float *input) override { return eigen_chain(network_, input, buffers_); }

 private:
  const Network &network_;
  ChainBuffers buffers_;
};

class OpenBlasPeer : public PeerChain {
 public:
  OpenBlasPeer(const Network &network, int threads) : network_(network), buffers_(network) {
    openblas_threads(threads);
  }
  ~OpenBlasPeer() override { openblas_threads(1); }
  const float *run(const float *input) override { return openblas_chain(network_, input, buffers_); }

 private:
  const Network &network_;
  ChainBuffers buffers_;
};

std::vector<Peer> peers_of_this_build() {
  std::vector<Peer> list = {
      {"Eigen", [](const Network &network, int) -> std::unique_ptr<PeerChain> {
         return std::make_unique<EigenPeer>(network);
       }, false, 0},
      {"OpenBlas", [](const Network &network, int threads) -> std::unique_ptr<PeerChain> {
         return std::make_unique<OpenBlasPeer>(network, threads);
       }, true, kOpenBlasSettleMilliseconds},
  };
#ifdef BRIMWEND_BENCHMARK_ONEDNN
  // Its OpenMP threads (GCC's libgomp) keep spinning for about 10 ms.
  list.push_back({"OneDnn", make_onednn_chain, true, 20});
#endif
#ifdef BRIMWEND_BENCHMARK_XNNPACK
  // Its pool's threads end with the chain.
  list.push_back({"Xnnpack", make_xnnpack_chain, true, 0});
#endif
  return list;
}

}  // namespace

const std::vector<Peer> &peers() {
  static const std::vector<Peer> list = peers_of_this_build();
  return list;
}

std::string output_mismatch(const Network &network, const float *input, const float *output) {
  const std::vector<double> expected = testing::reference_forward(
      input, network.input_size(), network.input_activation(), network.layers());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double off = std::fabs(double(output[i]) - expected[i]);
    if (!(off <= kOutputTolerance * std::fmax(1.0, std::fabs(expected[i])))) {
      char text[160];
      std::snprintf(text, sizeof text, "output %zu is %.7g, the reference pass gives %.7g", i,
                    double(output[i]), expected[i]);
      return text;
    }
  }
  return "";
}

}  // namespace brimwend::benchmarks
