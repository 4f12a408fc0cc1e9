// How a network's CPU passes run each of its layers: which kernel, in which
// chunks of outputs, on how many threads. Every threshold of that choice is
// here, and the replies describe the plan a network's passes follow.
#ifndef BRIMWEND_CPU_PLAN_H
#define BRIMWEND_CPU_PLAN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/layer.h"
#include "cpu/cpu_paths.h"

namespace brimwend {

// A one-row pass whose first layer is summed by input cuts the row in this
// many parts (input_layer.h).
constexpr std::size_t kInputParts = 4;

// The creation call's thread count: 0 lets the plan choose per layer, up to
// the CPUs the process may use; n >= 1 allows at most n threads (and no
// more than those CPUs). Either way a layer gets only the threads that pay.
std::size_t thread_cap(std::size_t requested, std::size_t usable_cpus);

struct LayerPlan {
  bool by_input = false;  // a one-row pass sums it by input, from an input-major copy
  // A one-row pass takes its dot products from a copy in row blocks
  // (dense_kernel.h): the path's one_row_blocks kernel.
  bool row_blocks = false;
  // Its row blocks come from the cores' shared cache (DenseArgs::fetch_ahead).
  bool fetch_ahead = false;
  // Where a one-row pass and a batch cut the layer into chunks: the first
  // output of each chunk, then the layer's outputs. The cuts follow from the
  // shape and the path alone, never from the threads, and a layer is
  // computed in these chunks however many threads run them, so that kernels
  // whose order of summation depends on the block (Eigen's) give the same
  // bits at any thread count.
  std::vector<std::size_t> one_row_cuts;
  std::vector<std::size_t> batch_cuts;
  // How many threads run the chunks: a one-row pass, and a batch of many
  // rows (batch_threads gives fewer to a batch of few).
  std::size_t one_row_threads = 1;
  std::size_t batch_threads = 1;
  std::size_t weight_bytes = 0;
};

struct CpuPlan {
  const CpuPath *path = nullptr;
  // A one-row pass sums the first layer in kInputParts parts of the row,
  // each read from Forward's text by the thread that sums it.
  bool input_parts = false;
  // Otherwise, where the first layer's dot products run on several threads,
  // a one-row text is read by the caller as the workers come, within the
  // first layer's run (cpu_pass.cpp).
  bool first_layer_beside_text = false;
  std::vector<LayerPlan> layers;
};

// `cap` as thread_cap gives it.
CpuPlan plan_cpu_passes(const CpuPath &path, const std::vector<Layer> &layers, std::size_t cap);

// Whether the next pass may use the workers. On a busy machine a worker
// that loses its core inside a chunk makes its layer wait for the system to
// give it back: a time slice, milliseconds, against a pass of microseconds.
// After a pass so held up (WorkerPool::Outcome), a miss, passes run on
// their callers alone for a spell, twice as long after each further miss in
// a row; a pass on several threads without one ends the row. The spell is a
// time, not a count of passes, so that it costs a large network no more
// than a small one, and the process keeps one policy for all its networks,
// as the load is the machine's: a network made on a busy machine starts
// alone rather than with a wait of milliseconds, which a case of 100 passes
// of a few microseconds cannot absorb. (Counting a run whose stretch of
// some worker was all taken by others as a miss too made an idle 15-core
// machine run L1 to XL1 alone for much of a case: 30 to 41 k passes/s at L1
// against 56 to 61 k.)
class BusyMachinePolicy {
 public:
  // `now` is span_ticks(). Any thread may ask.
  bool allows_workers(uint64_t now) const {
    return now >= alone_until_.load(std::memory_order_relaxed);
  }
  // By the pass that holds the workers.
  void record(bool missed, uint64_t now);
  // How long an idle worker only pauses before it yields too
  // (WorkerPool::set_idle_pause): soon after a miss, late otherwise.
  uint64_t idle_pause() const;

 private:
  std::atomic<uint64_t> alone_until_{0};
  unsigned missed_in_a_row_ = 0;
};

// The most threads any pass of the plan runs.
std::size_t most_threads(const CpuPlan &plan);
// The threads a batch of `rows` rows gives the layer.
std::size_t batch_threads(const LayerPlan &step, std::size_t rows);

// For replies: the path and the kernels each layer runs, and the threads.
std::string describe_kernels(const CpuPlan &plan);
std::string describe_threads(const CpuPlan &plan);

}  // namespace brimwend

#endif
