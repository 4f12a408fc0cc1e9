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
// Such chunks shrink toward the layer's middle, down to this many bytes of
// weights, so the thread done first waits for less (tapered_cuts): at XL1
// the caller's wait fell from 7 to 12.6 us a split to 1.3 to 2.9 us, and
// one-row Forward took 0.91 to 0.92 of the time (medians of interleaved
// rounds), XL2 0.92 to 0.99. Down to 64 KB gave 0.92 and 0.97; 256 KB, as
// 128 KB, 0.91 and 0.93.
constexpr std::size_t kLeastChunkWeightBytes = std::size_t{128} << 10;
// Fewer outputs are never split: not worth a hand-off.
constexpr std::size_t kMinSplitOutputs = 32;
// A layer of at least this many bytes of weights that a one-row pass takes
// in dot products reads them from a copy in row blocks: its eight rows at a
// time are then one stream from memory instead of eight, which the
// processor fetches ahead better. Asking for every line 4 KB ahead in the
// kernel as well made Forward slower: without it, one-row passes at M3, L1
// and L2 took 0.78 to 0.84 of the time with it on two threads, 0.75 to 0.95
// on one, and XL1 and XL2 did not change beyond the noise; the kernels ask
// for one line a page instead (dense_kernel.h). Smaller layers
// stay in the cores' caches, where eight streams cost nothing.
constexpr std::size_t kRowBlocksMinWeightBytes = kSplitWeightBytes;
// The copies take as much memory again: none for a network of more weights.
constexpr std::size_t kRowBlocksMaxNetworkBytes = std::size_t{256} << 20;
// A network of at most this many bytes of weights stays in the cache the
// cores share from pass to pass, and its row-block kernels ask for each line
// 1 KB ahead as well (dense_kernel.h). On a 2-core virtual machine, one-row
// passes with them took 0.96 of the time at L1 and L2 (7 and 12 MB), 0.99
// at M3 (medians of 6 interleaved runs), but 1.0 to 1.3 times as long at
// XL1 and XL2 (33 and 57 MB), whose weights come from memory (1.2 to 1.6
// with them in place of the page's request): there they stand in for the
// accesses that teach the processor to fetch further ahead.
constexpr std::size_t kFetchAheadMaxNetworkBytes = std::size_t{16} << 20;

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

// Chunks start at multiples of this many outputs, so each keeps whole SIMD
// blocks.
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

std::size_t row_chunk(const Layer &layer) {
  if (!splittable(layer)) return layer.outputs;
  return whole_blocks(layer.outputs / kChunksPerSplit);
}

// Chunks that shrink toward the middle of the layer, where the caller,
// taking them from the front, meets the helper, taking them from the back:
// the thread done first then waits for a small chunk. Each end's next chunk
// is a quarter of what lies between the two ends, from `least` to `most`
// outputs; the middle one, what is left, at most that. Cuts made from the
// back are rounded down to whole blocks, which only makes their chunks
// larger.
std::vector<std::size_t> tapered_cuts(std::size_t outputs, std::size_t most, std::size_t least) {
  std::vector<std::size_t> cuts{0};
  std::vector<std::size_t> back_cuts{outputs};
  std::size_t first = 0;
  std::size_t end = outputs;
  for (bool at_front = true;; at_front = !at_front) {
    const std::size_t size = std::clamp(whole_blocks((end - first) / 4), least, most);
    if (end - first <= size) break;
    if (at_front) {
      first += size;
      cuts.push_back(first);
    } else {
      const std::size_t cut = (end - size) / kChunkBlock * kChunkBlock;
      if (cut <= first) break;
      end = cut;
      back_cuts.push_back(end);
    }
  }
  cuts.insert(cuts.end(), back_cuts.rbegin(), back_cuts.rend());
  return cuts;
}

std::vector<std::size_t> one_row_dots_cuts(const CpuPath &path, const Layer &layer) {
  const std::size_t row_bytes = std::max<std::size_t>(1, layer.inputs * sizeof(float));
  const std::size_t most = whole_blocks(kMaxChunkWeightBytes / row_bytes);
  if (!path.one_row.same_bits_in_any_block || most >= row_chunk(layer)) {
    return even_cuts(layer.outputs, row_chunk(layer));
  }
  return tapered_cuts(layer.outputs, most, whole_blocks(kLeastChunkWeightBytes / row_bytes));
}

// Whole panels, rounded down: 384 outputs make six chunks of one panel
// each, three a thread, where rounding up would make three, two for one
// thread and one for the other.
std::size_t panel_chunk(const Layer &layer) {
  if (!splittable(layer)) return layer.outputs;
  return kByInputPanel * std::max<std::size_t>(1, layer.outputs / kByInputPanel / kChunksPerSplit);
}

// Even chunks are at least a quarter of the layer, or a whole number of
// panels at least a quarter less one: never more than nine. Tapered ones,
// all but the middle one, hold at least kLeastChunkWeightBytes of weights.
static_assert(2 * kChunksPerSplit + 1 <= HelperThread::kMaxChunks);
static_assert(kMaxParameters * sizeof(float) / kLeastChunkWeightBytes + 1 <=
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
    step.row_blocks = !step.by_input && path.one_row_blocks.run != nullptr &&
                      weight_bytes(layer) >= kRowBlocksMinWeightBytes &&
                      network_bytes <= kRowBlocksMaxNetworkBytes;
    step.fetch_ahead = step.row_blocks && network_bytes <= kFetchAheadMaxNetworkBytes;
    step.batch_split = splits(threads, layer);
    step.one_row = step.batch_split ? LayerThreads::two : LayerThreads::one;
    if (l == 0 && step.by_input) step.one_row = input_parts_threads(threads, layer);
    step.one_row_cuts = step.by_input ? even_cuts(layer.outputs, panel_chunk(layer))
                                      : one_row_dots_cuts(path, layer);
    step.batch_cuts = even_cuts(layer.outputs, row_chunk(layer));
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
    one_row.push_back(threads_name(step.one_row));
    batch.push_back(step.batch_split ? "2" : "1");
  }
  if (one_row == batch) return by_layer(one_row);
  return "one row " + by_layer(one_row) + "; batches " + by_layer(batch);
}

}  // namespace brimwend
