// The peers brimwend's CPU pass is measured against: other libraries running
// the same layer chain (the network's weights, relu on the input and on every
// layer, one row a pass), each at a given thread count. A peer prepares the
// weights its own way when it is made, outside the timing, as a caller of it
// would once per network.
#ifndef BRIMWEND_BENCHMARKS_PEER_CHAINS_H
#define BRIMWEND_BENCHMARKS_PEER_CHAINS_H

#include <memory>
#include <string>
#include <vector>

#include "model/network.h"

namespace brimwend::benchmarks {

class PeerChain {
 public:
  virtual ~PeerChain() = default;
  // One pass of one row of network.input_size() values; the output's
  // network.output_size() values, valid until the next pass.
  virtual const float *run(const float *input) = 0;
};

struct Peer {
  std::string name;  // the benchmarks' "Peer<name>/shape/threads:n"
  // Throws std::runtime_error when the peer cannot run the network.
  std::unique_ptr<PeerChain> (*make)(const Network &network, int threads);
  bool threaded;  // false: one thread only
  // How long its idle threads keep a CPU busy after the last pass, so that
  // the next benchmark gets the CPUs back.
  int settle_milliseconds;
};

// The peers this build has: Eigen and OpenBLAS always, oneDNN and XNNPACK
// where they were found.
const std::vector<Peer> &peers();

// Empty when `output` agrees with the double-precision reference pass of
// `network` on `input`; else which output is off, by how much.
std::string output_mismatch(const Network &network, const float *input, const float *output);

// Each library's own (peer_*.cpp).
std::unique_ptr<PeerChain> make_onednn_chain(const Network &network, int threads);
std::unique_ptr<PeerChain> make_xnnpack_chain(const Network &network, int threads);

}  // namespace brimwend::benchmarks

#endif
