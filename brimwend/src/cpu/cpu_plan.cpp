#include "cpu/cpu_plan.h"

#include <algorithm>

#include "core/network_shape.h"
#include "cpu/worker_pool.h"

namespace brimwend {
namespace {

// A layer gets one thread for each this many bytes of its weights, up to
// the cap: a share of 128 KB takes a core about 2 to 3 us from its own
// cache, against a sync across 8 to 10 spinning threads of about 1 us
// (0.4 us across 2). Below it the hand-offs cost what the share saves.
constexpr std::size_t kWeightBytesPerThread = std::size_t{128} << 10;
// A one-row pass's dot products go in chunks of about a thread's share of
// weights, so that most threads claim one chunk a layer: enough chunks for
// every thread of a large layer to own a stretch and for the threads done
// first to take what a slow one has left. Every further claim costs more
// than its share of the balance: a claim of a line other threads have read,
// and a theft a line from another core. On 15 CPUs, chunks of 64 KB made
// one-row passes 1.13 times as long at M3 and 1.08 at L1 and L2, and 16 KB
// chunks 1.3 to 1.4 times (medians of 5 to 9 interleaved runs); 192 KB
// ones did no better than 128 KB.
constexpr std::size_t kChunkWeightBytes = kWeightBytesPerThread;
// A batch's chunks: Eigen's products pack a block's weights first, which
// pays only over enough outputs.
constexpr std::size_t kBatchChunkOutputs = 64;
// Idle workers only pause until they sleep (2^20 ticks, WorkerPool's
// spin), and yield after 3 us (2^13) once a pass has missed. Beside one
// spinning process per CPU,
// yielding from 3 us rather than 25 us took M3 from 0.46 to 2.5 times the
// build pinned to one CPU (medians of 5 and 7 interleaved runs): a worker
// that gives its core away while it holds no chunk is less often
// descheduled inside one. On an idle machine pinned to two CPUs, yields
// after 3 or 25 us cost M1 and M2 a fifth of their passes, their workers
// late for the first layer's parts (115 to 146 k at M1, 57 to 97 k at M2,
// against 134 to 146 k and 89 to 92 k).
constexpr uint64_t kIdlePauseTicks = uint64_t{1} << 20;
constexpr uint64_t kBusyIdlePauseTicks = uint64_t{1} << 13;
// A missed pass (BusyMachinePolicy) is followed by a spell alone of this
// many ticks of the time-stamp counter (about 13 ms at 2.6 GHz, a few time
// slices), doubled for each further miss in a row up to kMostAloneDoublings
// times (about 1.7 s): beside one spinning process per CPU, where the
// workers lose their cores every few milliseconds, the rare passes on
// several threads then cost little.
constexpr uint64_t kAloneTicks = uint64_t{1} << 25;
constexpr unsigned kMostAloneDoublings = 7;
// Fewer outputs are never cut: not worth a claim.
constexpr std::size_t kMinCutOutputs = 32;
// A first layer with less than this many bytes of weights is summed by
// input where the path can: each thread then streams its part of the
// weights, one run of memory, with no sums across lanes. Larger ones are
// cut by outputs: a first layer of 1.6 MB, whose halves nearly fill two
// cores' 1 MB caches, ran 2 to 5 % faster that way. The input-major copy
// costs as much memory again.
constexpr std::size_t kByInputMaxWeightBytes = std::size_t{3} * 512 * 1024;
// Fewer inputs than this are summed the ordinary way: each part gets at
// least eight.
constexpr std::size_t kByInputMinInputs = 8 * kInputParts;
// A later layer is summed by input where it is at least a panel wide and
// has less than this many bytes of weights: there, summing from an
// input-major copy beat dot products of the weight rows (one run of
// memory, no sums across lanes): M1's 256 x 256 layer made its pass 0.88 to
// 0.93 times as long; 512 x 512 gained little or lost.
constexpr std::size_t kByInputMaxLaterWeightBytes = std::size_t{512} * 1024;
// A layer of at least this many bytes of weights that a one-row pass takes
// in dot products reads them from a copy in row blocks: its eight rows at a
// time are then one stream from memory instead of eight, which the
// processor fetches ahead better. Asking for every line 4 KB ahead in the
// kernel as well made Forward slower: one-row passes at M3, L1 and L2 took
// 0.78 to 0.84 of the time without it; the kernels ask for one line a page
// instead (dense_kernel.h). Smaller layers stay in the cores' caches, where
// eight streams cost nothing.
constexpr std::size_t kRowBlocksMinWeightBytes = std::size_t{512} * 1024;
// The copies take as much memory again: none for a network of more weights.
constexpr std::size_t kRowBlocksMaxNetworkBytes = std::size_t{256} << 20;
// A network of at most this many bytes of weights stays in the cache the
// cores share from pass to pass, and its row-block kernels ask for each line
// 1 KB ahead as well (dense_kernel.h). On a 2-core virtual machine, one-row
// passes with them took 0.96 of the time at L1 and L2 (7 and 12 MB), 0.99
// at M3, but 1.0 to 1.3 times as long at XL1 and XL2 (33 and 57 MB), whose
// weights come from memory: there they stand in for the accesses that teach
// the processor to fetch further ahead.
constexpr std::size_t kFetchAheadMaxNetworkBytes = std::size_t{16} << 20;

std::size_t weight_bytes(const Layer &layer) { return layer.weights.size() * sizeof(float); }

// Softmax needs the whole row, so its layer is one chunk on one thread.
bool cuttable(const Layer &layer) {
  return layer.activation != Activation::softmax && layer.outputs >= kMinCutOutputs;
}

bool sums_by_input(const CpuPath &path, const Layer &layer, bool first) {
  if (path.by_input == nullptr) return false;
  if (first) {
    return layer.inputs >= kByInputMinInputs && weight_bytes(layer) < kByInputMaxWeightBytes;
  }
  return layer.outputs >= kByInputPanel && weight_bytes(layer) < kByInputMaxLaterWeightBytes;
}

// Chunks start at multiples of this many outputs, so each keeps whole SIMD
// blocks (and the row-block kernels' groups of eight rows).
constexpr std::size_t kChunkBlock = 16;

std::size_t whole_blocks(std::size_t outputs) {
  return std::max(kChunkBlock, (outputs + kChunkBlock - 1) / kChunkBlock * kChunkBlock);
}

// The first output of each chunk of `chunk` outputs, then `outputs`.
std::vector<std::size_t> even_cuts(std::size_t outputs, std::size_t chunk) {
  std::vector<std::size_t> cuts;
  for (std::size_t first = 0; first < outputs; first += std::max<std::size_t>(1, chunk)) {
    cuts.push_back(first);
  }
  cuts.push_back(outputs);
  return cuts;
}

std::vector<std::size_t> one_row_cuts(const Layer &layer, bool by_input) {
  if (!cuttable(layer)) return even_cuts(layer.outputs, layer.outputs);
  if (by_input) return even_cuts(layer.outputs, kByInputPanel);
  const std::size_t row_bytes = std::max<std::size_t>(1, layer.inputs * sizeof(float));
  return even_cuts(layer.outputs, whole_blocks(kChunkWeightBytes / row_bytes));
}

std::vector<std::size_t> batch_cuts(const Layer &layer) {
  if (!cuttable(layer)) return even_cuts(layer.outputs, layer.outputs);
  return even_cuts(layer.outputs, std::max(kBatchChunkOutputs, whole_blocks(layer.outputs / 16)));
}

std::size_t threads_for(std::size_t work_bytes, std::size_t chunks, std::size_t cap) {
  return std::clamp<std::size_t>(work_bytes / kWeightBytesPerThread, 1, std::min(cap, chunks));
}

// The first layer's parts go to as many threads as the cap allows, four at
// most and two parts each where two, for a layer of at least this many bytes
// of weights; a smaller one stays on one thread: on two, or four, S2's 400 KB
// first layer made its passes slower than on one (390 to 398 k passes/s
// against 406 to 413 k on 10 CPUs, medians of three interleaved runs), while
// S3's and M1's 800 KB gained on four, and M1's on two CPUs on two (143 to
// 146 k against 114 to 118 k).
constexpr std::size_t kInputPartsSplitBytes = std::size_t{512} << 10;

std::size_t input_parts_threads(std::size_t weight_bytes, std::size_t cap) {
  static_assert(kInputParts == 4);
  if (weight_bytes < kInputPartsSplitBytes) return 1;
  return cap >= 4 ? 4 : cap >= 2 ? 2 : 1;
}

// A layer's chunks of dots hold at least kChunkWeightBytes of weights (all
// but its last), its panels and batch chunks fewer: a layer never has more
// than the pool can count.
static_assert(kMaxParameters * sizeof(float) / kChunkWeightBytes + 1 <= WorkerPool::kMaxChunks);

// "name (layer 1), other (layers 2-3)", or just "name" when every layer has it.
std::string by_layer(const std::vector<std::string> &names) {
  if (std::all_of(names.begin(), names.end(), [&](const std::string &n) { return n == names[0]; })) {
    return names.empty() ? "" : names[0];
  }
  std::string text;
  for (std::size_t first = 0; first < names.size();) {
    std::size_t last = first;
    while (last + 1 < names.size() && names[last + 1] == names[first]) ++last;
    text += (text.empty() ? "" : ", ") + names[first] +
            (first == last ? " (layer " + std::to_string(first + 1)
                           : " (layers " + std::to_string(first + 1) + "-" + std::to_string(last + 1)) +
            ")";
    first = last + 1;
  }
  return text;
}

}  // namespace

std::size_t thread_cap(std::size_t requested, std::size_t usable_cpus) {
  const std::size_t cpus = std::max<std::size_t>(1, usable_cpus);
  return requested == 0 ? cpus : std::min(requested, cpus);
}

CpuPlan plan_cpu_passes(const CpuPath &path, const std::vector<Layer> &layers, std::size_t cap) {
  CpuPlan plan;
  plan.path = &path;
  std::size_t network_bytes = 0;
  for (const Layer &layer : layers) network_bytes += weight_bytes(layer);
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer &layer = layers[l];
    LayerPlan step;
    step.weight_bytes = weight_bytes(layer);
    step.by_input = sums_by_input(path, layer, l == 0);
    step.row_blocks = !step.by_input && path.one_row_blocks.run != nullptr &&
                      step.weight_bytes >= kRowBlocksMinWeightBytes &&
                      network_bytes <= kRowBlocksMaxNetworkBytes;
    step.fetch_ahead = step.row_blocks && network_bytes <= kFetchAheadMaxNetworkBytes;
    step.one_row_cuts = one_row_cuts(layer, step.by_input);
    step.batch_cuts = batch_cuts(layer);
    step.one_row_threads = threads_for(step.weight_bytes, step.one_row_cuts.size() - 1, cap);
    if (l == 0 && step.by_input) {
      step.one_row_threads = input_parts_threads(step.weight_bytes, cap);
    }
    step.batch_threads = std::min(cap, step.batch_cuts.size() - 1);
    plan.layers.push_back(step);
  }
  plan.input_parts = !plan.layers.empty() && plan.layers.front().by_input;
  plan.first_layer_beside_text =
      !plan.layers.empty() && !plan.input_parts && plan.layers.front().one_row_threads > 1;
  return plan;
}

void BusyMachinePolicy::record(bool missed, uint64_t now) {
  if (!missed) {
    missed_in_a_row_ = 0;
    return;
  }
  alone_until_.store(now + (kAloneTicks << std::min(missed_in_a_row_, kMostAloneDoublings)),
                     std::memory_order_relaxed);
  ++missed_in_a_row_;
}

uint64_t BusyMachinePolicy::idle_pause() const {
  return missed_in_a_row_ > 0 ? kBusyIdlePauseTicks : kIdlePauseTicks;
}

std::size_t most_threads(const CpuPlan &plan) {
  std::size_t most = 1;
  for (const LayerPlan &step : plan.layers) {
    most = std::max({most, step.one_row_threads, step.batch_threads});
  }
  return most;
}

// A batch's rows multiply the work of its weights.
std::size_t batch_threads(const LayerPlan &step, std::size_t rows) {
  return threads_for(rows * step.weight_bytes, step.batch_cuts.size() - 1, step.batch_threads);
}

std::string describe_kernels(const CpuPlan &plan) {
  std::vector<std::string> one_row;
  for (const LayerPlan &step : plan.layers) {
    one_row.push_back(step.by_input     ? plan.path->by_input_name
                      : step.row_blocks ? plan.path->one_row_blocks.name
                                        : plan.path->one_row.name);
  }
  return std::string(plan.path->name) + ": one row " + by_layer(one_row) + "; batches " +
         plan.path->batch.name;
}

std::string describe_threads(const CpuPlan &plan) {
  std::vector<std::string> one_row, batch;
  for (const LayerPlan &step : plan.layers) {
    one_row.push_back(std::to_string(step.one_row_threads));
    batch.push_back(std::to_string(step.batch_threads));
  }
  if (one_row == batch) return by_layer(one_row);
  return "one row " + by_layer(one_row) + "; batches " + by_layer(batch);
}

}  // namespace brimwend
