// A peer's benchmark on one shape at one thread count, for the benchmarks
// registered elsewhere under names of their own (the plain alternatives).
#ifndef BRIMWEND_BENCHMARKS_PEER_BENCHMARKS_H
#define BRIMWEND_BENCHMARKS_PEER_BENCHMARKS_H

#include <benchmark/benchmark.h>

#include <string>

#include "benchmark_shapes.h"
#include "peer_chains.h"

namespace brimwend::benchmarks {

// Times the peer's passes on the shape's network and the parsed input row,
// after checking its output; a peer that is off or cannot run fails the
// benchmark with the reason.
void peer_chain(benchmark::State &state, const BenchmarkShape &shape, const Peer &peer, int threads);

// One of peers(); throws std::invalid_argument for a name this build lacks.
const Peer &peer_named(const std::string &name);

}  // namespace brimwend::benchmarks

#endif
