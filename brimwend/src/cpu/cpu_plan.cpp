#include "cpu/cpu_plan.h"

#include <algorithm>

#include "core/network_shape.h"
#include "cpu/helper_thread.h"

namespace brimwend {
namespace {

// Layers with at least this many bytes of weights are split in automatic
// mode: below it the hand-offs between the threads cost what a split saves;
// from it up the split wins, most where each core then keeps its part of the
// weights in its own cache.
constexpr std::size_t kSplitWeightBytes = std::size_t{512} * 1024;
// A first layer with less than this many bytes of weights is summed by
// input where the path can: each core then streams its part of the weights
// from its own cache, one run of memory, with no sums across lanes. Larger
// ones are split by outputs: a first layer of 1.6 MB, whose halves nearly
// fill the cores' 1 MB caches, ran 2 to 5 % faster that way. The
// input-major copy costs as much memory again.
constexpr std::size_t kByInputMaxWeightBytes = std::size_t{3} * 512 * 1024;
// Fewer inputs than this are summed the ordinary way: each part gets at
// least eight.
constexpr std::size_t kByInputMinInputs = 8 * kInputParts;
// A split layer's chunks: few, as every claim moves a cache line between
// the cores, yet enough that a caller left alone waits for no more than a
// quarter of the layer.
constexpr std::size_t kChunksPerSplit = 4;
// A one-row pass's dot products take chunks of at most about this many
// bytes of weights, where the kernel's bits do not depend on the block: the
// thread done first waits for the other's last chunk. Over 1536 x 1536
// layers (9 MB) in four chunks, the caller waited 17 us a split after its
// own 112 to 128 us; in chunks of 1 MB, 8 to 9.5 us, though each claim moves
// a cache line between the cores. Layers of up to 4 MB keep four chunks.
constexpr std::size_t kMaxChunkWeightBytes = std::size_t{1} << 20;
// Fewer outputs are never split: not worth a hand-off.
constexpr std::size_t kMinSplitOutputs = 32;
// A layer of at least this many bytes of weights that a one-row pass takes
// in dot products reads them from a copy in row blocks: its eight rows at a
// time are then one stream from memory instead of eight, which the
// processor fetches ahead better. Asking for the lines 4 KB ahead in the
// kernel as well made Forward slower: without it, one-row passes at M3, L1
// and L2 took 0.78 to 0.84 of the time with it on two threads, 0.75 to 0.95
// on one, and XL1 and XL2 did not change beyond the noise. Smaller layers
// stay in the cores' caches, where eight streams cost nothing.
constexpr std::size_t kRowBlocksMinWeightBytes = kSplitWeightBytes;
// The copies take as much memory again: none for a network of more weights.
constexpr std::size_t kRowBlocksMaxNetworkBytes = std::size_t{256} << 20;

std::size_t weight_bytes(const Layer &layer) { return layer.weights.size() * sizeof(float); }

// Softmax needs the whole row, so its layer is one chunk on one thread.
bool splittable(const Layer &layer) {
  return layer.activation != Activation::softmax && layer.outputs >= kMinSplitOutputs;
}

bool splits(CpuThreads threads, const Layer &layer) {
  if (!splittable(layer) || threads == CpuThreads::one) return false;
  return threads == CpuThreads::two || weight_bytes(layer) >= kSplitWeightBytes;
}

// A later layer is summed by input where it is at least a panel wide and
// narrower than kSplitWeightBytes: there, summing from an input-major copy
// beat dot products of the weight rows (one run of memory, no sums across
// lanes): M1's 256 x 256 layer made its pass 0.88 to 0.93 times as long.
// Split layers gained little or lost (512 x 512: 0.97 to 0.99; 384 x 384:
// 1.02).
bool sums_by_input(const CpuPath &path, const Layer &layer, bool first) {
  if (path.by_input == nullptr) return false;
  if (first) {
    return layer.inputs >= kByInputMinInputs && weight_bytes(layer) < kByInputMaxWeightBytes;
  }
  return layer.outputs >= kByInputPanel && weight_bytes(layer) < kSplitWeightBytes;
}

// The first layer's parts: always on two threads when two were asked for,
// never for one; automatic mode splits them from kSplitWeightBytes, like any
// layer, and times the rest (split_choice.h).
LayerThreads input_parts_threads(CpuThreads threads, const Layer &layer) {
  switch (threads) {
    case CpuThreads::one:
      return LayerThreads::one;
    case CpuThreads::two:
      return LayerThreads::two;
    case CpuThreads::automatic:
      break;
  }
  return weight_bytes(layer) >= kSplitWeightBytes ? LayerThreads::two : LayerThreads::timed;
}

// Multiples of 16 outputs, so each chunk keeps whole SIMD blocks.
std::size_t whole_blocks(std::size_t outputs) {
  return std::max<std::size_t>(16, (outputs + 15) / 16 * 16);
}

std::size_t row_chunk(const Layer &layer) {
  if (!splittable(layer)) return layer.outputs;
  return whole_blocks(layer.outputs / kChunksPerSplit);
}

std::size_t one_row_dots_chunk(const CpuPath &path, const Layer &layer) {
  const std::size_t chunk = row_chunk(layer);
  if (!path.one_row.same_bits_in_any_block) return chunk;
  const std::size_t row_bytes = layer.inputs * sizeof(float);
  return std::min(chunk, whole_blocks(kMaxChunkWeightBytes / row_bytes));
}

// Whole panels, rounded down: 384 outputs make six chunks of one panel
// each, three a thread, where rounding up would make three, two for one
// thread and one for the other.
std::size_t panel_chunk(const Layer &layer) {
  if (!splittable(layer)) return layer.outputs;
  return kByInputPanel * std::max<std::size_t>(1, layer.outputs / kByInputPanel / kChunksPerSplit);
}

// Chunks of at least a quarter of the layer, or of a whole number of panels
// at least a quarter less one: never more than nine. A one-row pass's dot
// products cut a layer into more only in chunks of over half
// kMaxChunkWeightBytes (its whole rows, or 16 rows of more than half of
// it): at most twice a layer's megabytes, and one more.
static_assert(2 * kChunksPerSplit + 1 <= HelperThread::kMaxChunks);
static_assert(2 * kMaxParameters * sizeof(float) / kMaxChunkWeightBytes + 1 <=
              HelperThread::kMaxChunks);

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

const char *threads_name(LayerThreads threads) {
  switch (threads) {
    case LayerThreads::one: return "1";
    case LayerThreads::two: return "2";
    case LayerThreads::timed: return "1 or 2, timed";
  }
  return "?";
}

}  // namespace

CpuPlan plan_cpu_passes(const CpuPath &path, const std::vector<Layer> &layers,
                        CpuThreads threads) {
  CpuPlan plan;
  plan.path = &path;
  std::size_t network_bytes = 0;
  for (const Layer &layer : layers) network_bytes += weight_bytes(layer);
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer &layer = layers[l];
    LayerPlan step;
    step.by_input = sums_by_input(path, layer, l == 0);
    step.row_blocks = !step.by_input && path.one_row_blocks != nullptr &&
                      weight_bytes(layer) >= kRowBlocksMinWeightBytes &&
                      network_bytes <= kRowBlocksMaxNetworkBytes;
    step.batch_split = splits(threads, layer);
    step.one_row = step.batch_split ? LayerThreads::two : LayerThreads::one;
    if (l == 0 && step.by_input) step.one_row = input_parts_threads(threads, layer);
    step.one_row_chunk = step.by_input ? panel_chunk(layer) : one_row_dots_chunk(path, layer);
    step.batch_chunk = row_chunk(layer);
    plan.layers.push_back(step);
  }
  plan.input_parts = !plan.layers.empty() && plan.layers.front().by_input;
  return plan;
}

bool may_split(const CpuPlan &plan) {
  return std::any_of(plan.layers.begin(), plan.layers.end(), [](const LayerPlan &step) {
    return step.batch_split || step.one_row != LayerThreads::one;
  });
}

std::string describe_kernels(const CpuPlan &plan) {
  std::vector<std::string> one_row;
  for (const LayerPlan &step : plan.layers) {
    one_row.push_back(step.by_input ? plan.path->by_input_name : plan.path->one_row.name);
  }
  return std::string(plan.path->name) + ": one row " + by_layer(one_row) + "; batches " +
         plan.path->batch.name;
}

std::string describe_threads(const CpuPlan &plan) {
  std::vector<std::string> one_row, batch;
  for (const LayerPlan &step : plan.layers) {
    one_row.push_back(threads_name(step.one_row));
    batch.push_back(step.batch_split ? "2" : "1");
  }
  if (one_row == batch) return by_layer(one_row);
  return "one row " + by_layer(one_row) + "; batches " + by_layer(batch);
}

}  // namespace brimwend
