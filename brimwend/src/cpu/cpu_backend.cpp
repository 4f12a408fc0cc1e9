#include "cpu/cpu_backend.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/platform.h"
#include "cpu/dense_kernel.h"
#include "cpu/helper_thread.h"
#include "cpu/input_layer.h"
#include "model/network.h"
#include "text/matrix_json.h"

namespace brimwend {
namespace {

DenseKernel chosen_kernel() {
  static const DenseKernel kernel = fma_kernels_available()  ? &dense_rows_avx2
                                    : cpu_runs_eigen_kernel() ? &dense_rows_eigen
                                                              : &dense_rows_portable;
  return kernel;
}

struct Pass {
  const Network *network;
  std::size_t rows;
  const float *input;
  float *values[2];
  float *output;
  DenseKernel kernel;
  // Per layer, its weights input-major when this pass sums it by input.
  const std::vector<AlignedFloats> *weights_by_input;
};

const float *by_input_weights(const Pass &pass, std::size_t l) {
  if (pass.weights_by_input == nullptr) return nullptr;
  const AlignedFloats &copy = (*pass.weights_by_input)[l];
  return copy.empty() ? nullptr : copy.data();
}

const float *layer_input(const Pass &pass, std::size_t l) {
  return l == 0 ? pass.input : pass.values[(l - 1) % 2];
}

float *layer_output(const Pass &pass, std::size_t l) {
  return l + 1 == pass.network->layers().size() ? pass.output : pass.values[l % 2];
}

// Outputs [first, last) of layer l for every row, activation included
// (softmax layers are never split, so they always get whole rows).
void compute_rows(const Pass &pass, std::size_t l, std::size_t first, std::size_t last) {
  const Layer &layer = pass.network->layers()[l];
  float *y = layer_output(pass, l);
  if (const float *weights = by_input_weights(pass, l)) {
    sum_outputs_by_input(layer, weights, layer_input(pass, l), first, last, y);
    apply_activation(layer.activation, y, 1, layer.outputs, first, last);
    return;
  }
  const DenseArgs args{layer_input(pass, l), pass.rows,     layer.inputs,
                       layer.weights.data(),  layer.biases.data(), layer.outputs,
                       y,                     layer.activation};
  if (!pass.kernel(args, first, last)) {
    apply_activation(layer.activation, y, pass.rows, layer.outputs, first, last);
  }
}

// A split layer's chunks: multiples of 16 rows, so each keeps whole SIMD
// blocks (of a whole panel for a layer summed by input), and about
// kChunksPerSplit of them: few, as every claim moves a cache line between
// the cores, yet enough that a caller left alone waits for no more than a
// quarter of the layer.
constexpr std::size_t kChunksPerSplit = 4;

std::size_t chunk_rows(const Pass &pass, std::size_t l) {
  const std::size_t outputs = pass.network->layers()[l].outputs;
  if (by_input_weights(pass, l) == nullptr) {
    return std::max<std::size_t>(16, (outputs / kChunksPerSplit + 15) / 16 * 16);
  }
  // Whole panels, rounded down: 384 outputs make six chunks of one panel
  // each, three a thread, where rounding up would make three, two for one
  // thread and one for the other.
  return kByInputPanel * std::max<std::size_t>(1, outputs / kByInputPanel / kChunksPerSplit);
}

// Chunks of at least a quarter of the layer, or of a whole number of panels
// at least a quarter less one: never more than nine, far inside what the
// helper's handout can number.
static_assert(2 * kChunksPerSplit + 1 <= HelperThread::kMaxChunks);

std::size_t chunk_count(const Pass &pass, std::size_t l) {
  const std::size_t outputs = pass.network->layers()[l].outputs;
  return (outputs + chunk_rows(pass, l) - 1) / chunk_rows(pass, l);
}

void compute_chunk(void *context, std::size_t l, std::size_t chunk) {
  const Pass &pass = *static_cast<const Pass *>(context);
  const std::size_t outputs = pass.network->layers()[l].outputs;
  const std::size_t first = chunk * chunk_rows(pass, l);
  compute_rows(pass, l, first, std::min(outputs, first + chunk_rows(pass, l)));
}

}  // namespace

bool cpu_splits_layer(CpuThreads threads, std::size_t inputs, std::size_t outputs, bool softmax) {
  // Softmax needs the whole row, and a handful of rows is not worth a handoff.
  if (softmax || outputs < 32 || threads == CpuThreads::one) return false;
  if (threads == CpuThreads::two) return true;
  return inputs * outputs * sizeof(float) >= kSplitWeightBytes;
}

namespace {

// The first layer's parts for one row, from floats or from text.
struct InputParts {
  const Network *network;
  CpuWorkspace *workspace;
  const float *input;    // the activated row, or null when read from `text`
  const LoneRow *text;
  bool four_at_once;
  float *values;         // where the text's values go
  bool ok[kInputParts];
  const char *bounds[kInputParts][2];  // each text part's, see read_row_columns
  bool in_order;  // the parts run one after another on one thread
};

// Whether the parts read from text meet, each ending where the next begins:
// then the row held exactly the input layer's values.
bool parts_meet(const InputParts &parts) {
  for (std::size_t part = 1; part < kInputParts; ++part) {
    if (parts.bounds[part - 1][1] != parts.bounds[part][0]) return false;
  }
  return true;
}

// Reads the part's columns when the row is text, activates them in place
// (never softmax, which needs the whole row) and sums them.
void run_input_part(void *context, std::size_t, std::size_t part) {
  InputParts &parts = *static_cast<InputParts *>(context);
  const Network &network = *parts.network;
  const float *x = parts.input;
  if (parts.text != nullptr) {
    const std::size_t width = network.input_size();
    const std::size_t first = input_part_start(width, part);
    const std::size_t last = input_part_start(width, part + 1);
    // In order, a part starts where the one before it ended.
    const char *before = parts.in_order && part > 0 ? parts.bounds[part - 1][1] : nullptr;
    parts.ok[part] = read_row_columns(*parts.text, first, last, width, parts.four_at_once,
                                      parts.values, parts.bounds[part], before);
    if (!parts.ok[part]) return;
    apply_activation(network.input_activation(), parts.values + first, 1, last - first, 0,
                     last - first);
    x = parts.values;
  }
  sum_input_part(network, *parts.workspace, x, part);
  parts.ok[part] = true;
}

// Layer l writes values[l % 2] and the last one the output: each buffer
// gets the rows of the widest layer it holds, none for a layer count that
// leaves it unused.
void size_value_buffers(const Network &network, std::size_t rows, CpuWorkspace &workspace) {
  const std::vector<Layer> &layers = network.layers();
  std::size_t held[2] = {0, 0};
  for (std::size_t l = 0; l + 1 < layers.size(); ++l) {
    held[l % 2] = std::max(held[l % 2], layers[l].outputs);
  }
  workspace.values[0].resize(rows * held[0]);
  workspace.values[1].resize(rows * held[1]);
}

// Whether the first layer's parts go to two threads, and whether this pass
// is timed for that choice.
SplitChoice::Pass plan_input_parts(const Network &network, CpuWorkspace &workspace) {
  switch (input_parts_split(network)) {
    case PartsSplit::never:
      break;
    case PartsSplit::always:
      return {true, false};
    case PartsSplit::when_it_pays:
      return workspace.parts_split.next();
  }
  return {false, false};
}

// The first layer from its parts, on both threads when `helper` is given;
// false when a part failed.
bool run_input_parts(const Network &network, InputParts &parts, HelperThread *helper,
                     CpuWorkspace &workspace) {
  prepare_input_layer(network, workspace);
  parts.in_order = helper == nullptr;
  if (helper != nullptr) {
    helper->run_chunks(&run_input_part, &parts, 0, kInputParts);
  } else {
    for (std::size_t part = 0; part < kInputParts && (part == 0 || parts.ok[part - 1]); ++part) {
      run_input_part(&parts, 0, part);
    }
  }
  for (bool ok : parts.ok) {
    if (!ok) return false;
  }
  return parts.text == nullptr || parts_meet(parts);
}

// Runs the pass's layers; with `parts`, the first layer from its parts,
// and false, computing nothing more, when a part failed.
bool run_pass(const Network &network, const float *input, std::size_t rows,
              InputParts *parts, CpuWorkspace &workspace, std::vector<float> &output) {
  const std::vector<Layer> &layers = network.layers();
  size_value_buffers(network, rows, workspace);
  const SplitChoice::Pass parts_pass =
      parts != nullptr ? plan_input_parts(network, workspace) : SplitChoice::Pass{false, false};
  const auto started = parts_pass.timed ? std::chrono::steady_clock::now()
                                        : std::chrono::steady_clock::time_point{};
  bool any_split = parts_pass.split;
  workspace.split.resize(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer &layer = layers[l];
    workspace.split[l] = cpu_splits_layer(network.cpu_threads(), layer.inputs, layer.outputs,
                                          layer.activation == Activation::softmax);
    any_split = any_split || workspace.split[l];
  }

  HelperThread *helper = any_split ? HelperThread::shared() : nullptr;
  std::unique_lock<std::mutex> owner;
  if (helper != nullptr) owner = std::unique_lock<std::mutex>(helper->owner(), std::try_to_lock);
  if (rows == 1) prepare_layers_by_input(network, workspace);
  if (parts != nullptr &&
      !run_input_parts(network, *parts, owner.owns_lock() && parts_pass.split ? helper : nullptr,
                       workspace)) {
    return false;
  }
  const std::size_t first_layer = parts != nullptr ? 1 : 0;
  output.resize(rows * network.output_size());
  Pass pass{&network,
            rows,
            input,
            {workspace.values[0].data(), workspace.values[1].data()},
            output.data(),
            chosen_kernel(),
            rows == 1 ? &workspace.weights_by_input : nullptr};
  if (parts != nullptr) finish_input_layer(network, workspace, layer_output(pass, 0));
  for (std::size_t l = first_layer; l < layers.size(); ++l) {
    if (workspace.split[l] && owner.owns_lock()) {
      helper->run_chunks(&compute_chunk, &pass, l, chunk_count(pass, l));
    } else {
      compute_rows(pass, l, 0, layers[l].outputs);
    }
  }
  if (parts_pass.timed) {
    workspace.parts_split.record(
        parts_pass.split,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return true;
}

}  // namespace

void cpu_forward(const Network &network, const float *input, std::size_t rows,
                 CpuWorkspace &workspace, std::vector<float> &output) {
  const float *activated = input;
  if (network.input_activation() != Activation::linear) {
    workspace.input.resize(rows * network.input_size());
    activate_into(network.input_activation(), input, workspace.input.data(), rows,
                  network.input_size());
    activated = workspace.input.data();
  }
  if (rows == 1 && sums_input_layer_by_input(network)) {
    InputParts parts{&network, &workspace, activated, nullptr, false, nullptr, {}, {}, false};
    run_pass(network, activated, rows, &parts, workspace, output);
  } else {
    run_pass(network, activated, rows, nullptr, workspace, output);
  }
}

bool cpu_forward_text(const Network &network, const char *text, std::size_t length,
                      bool four_at_once, InputBatch &batch, CpuWorkspace &workspace,
                      std::vector<float> &output) {
  const std::size_t width = network.input_size();
  LoneRow row;
  // A row needs at least two bytes a value: the rest goes the reader's way,
  // which also keeps a short text from taking room for a wide input layer.
  if (!sums_input_layer_by_input(network) || network.input_activation() == Activation::softmax ||
      length / 2 < width || !find_lone_row(text, length, row)) {
    return false;
  }
  if (batch.values.size() < width) batch.values.resize(width);
  InputParts parts{&network, &workspace, nullptr, &row, four_at_once, batch.values.data(),
                   {}, {},       false};
  if (!run_pass(network, nullptr, 1, &parts, workspace, output)) return false;
  batch.values.resize(width);
  batch.rows = 1;
  return true;
}

std::string cpu_backend_name() {
  if (chosen_kernel() == &dense_rows_portable) return "portable loops";
#if defined(BRIMWEND_EIGEN_KERNEL_AVX2)
  return "eigen avx2+fma";
#else
  return "eigen";
#endif
}

}  // namespace brimwend
