#include "cpu/cpu_pass.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/platform.h"
#include "cpu/input_layer.h"
#include "cpu/weight_copies.h"
#include "cpu/worker_pool.h"

namespace brimwend {
namespace {

struct Pass {
  const CpuPlan *plan;
  const std::vector<Layer> *layers;
  std::size_t rows;
  WorkerPool *pool;  // null when another pass has the workers, or none may
  bool missed;       // a run was held up by a descheduled worker (BusyMachinePolicy)
  const float *input;
  float *values[2];
  float *output;
  const std::vector<AlignedFloats> *weight_copies;
};

const float *layer_input(const Pass &pass, std::size_t l) {
  return l == 0 ? pass.input : pass.values[(l - 1) % 2];
}

float *layer_output(const Pass &pass, std::size_t l) {
  return l + 1 == pass.layers->size() ? pass.output : pass.values[l % 2];
}

bool sums_by_input(const Pass &pass, std::size_t l) {
  return pass.rows == 1 && pass.plan->layers[l].by_input;
}

const std::vector<std::size_t> &chunk_cuts(const Pass &pass, std::size_t l) {
  const LayerPlan &step = pass.plan->layers[l];
  return pass.rows == 1 ? step.one_row_cuts : step.batch_cuts;
}

// How many threads run layer l in this pass.
std::size_t layer_threads(const Pass &pass, std::size_t l) {
  if (pass.pool == nullptr) return 1;
  const LayerPlan &step = pass.plan->layers[l];
  return pass.rows == 1 ? step.one_row_threads : batch_threads(step, pass.rows);
}

// Outputs [first, last) of layer l for every row, activation included
// (softmax layers are one chunk, so they always get whole rows).
void compute_rows(const Pass &pass, std::size_t l, std::size_t first, std::size_t last) {
  const Layer &layer = (*pass.layers)[l];
  const CpuPath &path = *pass.plan->path;
  float *y = layer_output(pass, l);
  if (sums_by_input(pass, l)) {
    sum_outputs_by_input(path.by_input, layer, (*pass.weight_copies)[l].data(),
                         layer_input(pass, l), first, last, y);
    apply_activation(layer.activation, y, 1, layer.outputs, first, last);
    return;
  }
  const bool row_blocks = pass.rows == 1 && pass.plan->layers[l].row_blocks;
  const float *weights = row_blocks ? (*pass.weight_copies)[l].data() : layer.weights.data();
  const DenseArgs args{layer_input(pass, l), pass.rows,     layer.inputs,
                       weights,               layer.biases.data(), layer.outputs,
                       y,                     layer.activation,
                       row_blocks && pass.plan->layers[l].fetch_ahead};
  const DenseKernel kernel = row_blocks          ? path.one_row_blocks.run
                             : pass.rows == 1    ? path.one_row.run
                                                 : path.batch.run;
  if (!kernel(args, first, last)) {
    apply_activation(layer.activation, y, pass.rows, layer.outputs, first, last);
  }
}

void compute_chunk(void *context, std::size_t l, std::size_t chunk) {
  const Pass &pass = *static_cast<const Pass *>(context);
  const std::vector<std::size_t> &cuts = chunk_cuts(pass, l);
  compute_rows(pass, l, cuts[chunk], cuts[chunk + 1]);
}

// Whether the layer's outputs come out the same computed whole or in chunks.
bool same_bits_in_any_block(const Pass &pass, std::size_t l) {
  if (sums_by_input(pass, l)) return true;
  const CpuPath &path = *pass.plan->path;
  return (pass.rows == 1 ? path.one_row : path.batch).same_bits_in_any_block;
}

// Layer l in its plan's chunks, on the threads the plan gives it; a layer
// on one thread whose kernel gives the same bits in any block is computed
// whole.
void run_layer(Pass &pass, std::size_t l) {
  const std::size_t threads = layer_threads(pass, l);
  if (threads <= 1 && same_bits_in_any_block(pass, l)) {
    compute_rows(pass, l, 0, (*pass.layers)[l].outputs);
    return;
  }
  const std::size_t chunks = chunk_cuts(pass, l).size() - 1;
  if (pass.pool == nullptr) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) compute_chunk(&pass, l, chunk);
    return;
  }
  const WorkerPool::Outcome outcome = pass.pool->run(&compute_chunk, &pass, l, chunks, threads);
  pass.missed |= outcome.held_up;
}

// The first layer's parts for one row, from floats or from text.
struct InputParts {
  const Layer *first;
  ByInputKernel kernel;
  ReadingByInputKernel reading_kernel;
  Activation input_activation;
  CpuWorkspace *workspace;
  const float *input;  // the activated row, or null when read from `text`
  const LoneRow *text;
  DecimalSteps steps;
  float *values;       // where the text's values go
  bool ok[kInputParts];
  ColumnsRead read[kInputParts];  // what each text part's reading found
  bool in_order;  // the parts run one after another on one thread
};

// Whether the parts read from text meet, each ending where the next begins:
// then the row held exactly the input layer's values.
bool parts_meet(const InputParts &parts) {
  for (std::size_t part = 1; part < kInputParts; ++part) {
    if (parts.read[part - 1].after != parts.read[part].before) return false;
  }
  return true;
}

// Sums the part's columns, read from the row when it is text.
void run_input_part(void *context, std::size_t, std::size_t part) {
  InputParts &parts = *static_cast<InputParts *>(context);
  if (parts.text == nullptr) {
    sum_input_part(parts.kernel, *parts.first, *parts.workspace, parts.input, part);
    parts.ok[part] = true;
    return;
  }
  // In order, a part starts where the one before it ended.
  const char *before = parts.in_order && part > 0 ? parts.read[part - 1].after : nullptr;
  const TextPart text{parts.text, parts.steps, parts.input_activation, parts.values};
  parts.ok[part] = sum_text_part(parts.kernel, parts.reading_kernel, *parts.first,
                                 *parts.workspace, text, part, before, parts.read[part]);
}

// The first layer's parts, on `threads` threads of the pool; false when a
// part failed.
bool run_input_parts(InputParts &parts, WorkerPool *pool, std::size_t threads, bool &missed) {
  prepare_input_layer(*parts.first, *parts.workspace);
  parts.in_order = pool == nullptr || threads <= 1;
  if (parts.in_order) {
    for (std::size_t part = 0; part < kInputParts && (part == 0 || parts.ok[part - 1]); ++part) {
      run_input_part(&parts, 0, part);
    }
  } else {
    const WorkerPool::Outcome outcome = pool->run(&run_input_part, &parts, 0, kInputParts, threads);
    missed |= outcome.held_up;
  }
  for (bool ok : parts.ok) {
    if (!ok) return false;
  }
  return parts.text == nullptr || parts_meet(parts);
}

// A one-row text read by the first chunk of the first layer's run, while
// the workers come: the layer's own chunks, the run's others, wait until it
// is read. Posted first, the workers' coming (0.3 to 0.8 us on 11 to 15
// threads) falls within the reading (about 1.1 us for 784 values) instead
// of after it; the sums are the same, each chunk's as if the row had been
// read before the run.
struct FollowedText {
  Pass *pass;
  const LoneRow *row;
  DecimalSteps steps;
  Activation input_activation;
  float *values;  // the row's values, the first layer's input
  std::atomic<int> state{kReading};
  static constexpr int kReading = 0, kRead = 1, kFailed = 2;
};

// The row's values into text.values, activated; false unless
// read_row_columns takes them all.
bool read_followed_text(const FollowedText &text, std::size_t width) {
  ColumnsRead read;
  if (!read_row_columns(*text.row, 0, width, width, text.steps, text.values, read)) return false;
  if (!(read.only_short_decimals && keeps_non_negative_values(text.input_activation))) {
    apply_activation(text.input_activation, text.values, 1, width, 0, width);
  }
  return true;
}

// Chunk 0 reads the text; chunk c > 0 is the first layer's chunk c - 1,
// once the text is read. Chunk 0 is the front of the caller's stretch, which
// the caller takes at once (or a thief from its back): a chunk that waits
// for it never waits for a chunk no thread has taken.
void run_followed_chunk(void *context, std::size_t, std::size_t chunk) {
  FollowedText &text = *static_cast<FollowedText *>(context);
  if (chunk == 0) {
    const bool read = read_followed_text(text, (*text.pass->layers)[0].inputs);
    text.state.store(read ? FollowedText::kRead : FollowedText::kFailed,
                     std::memory_order_release);
    return;
  }
  int state;
  while ((state = text.state.load(std::memory_order_acquire)) == FollowedText::kReading) {
    cpu_relax();
  }
  if (state == FollowedText::kRead) compute_chunk(text.pass, 0, chunk - 1);
}

// The first layer with its text read beside it; false, computing nothing,
// when the text is not one row of valid numbers.
bool run_followed_first_layer(FollowedText &text) {
  Pass &pass = *text.pass;
  const std::size_t chunks = chunk_cuts(pass, 0).size() - 1;
  const std::size_t threads = layer_threads(pass, 0);
  if (threads <= 1) {
    if (!read_followed_text(text, (*pass.layers)[0].inputs)) return false;
    run_layer(pass, 0);
    return true;
  }
  const WorkerPool::Outcome outcome =
      pass.pool->run(&run_followed_chunk, &text, 0, chunks + 1, threads);
  pass.missed |= outcome.held_up;
  return text.state.load(std::memory_order_relaxed) == FollowedText::kRead;
}

// Layer l writes values[l % 2] and the last one the output: each buffer
// gets the rows of the widest layer it holds, none for a layer count that
// leaves it unused.
void size_value_buffers(const std::vector<Layer> &layers, std::size_t rows,
                        CpuWorkspace &workspace) {
  std::size_t held[2] = {0, 0};
  for (std::size_t l = 0; l + 1 < layers.size(); ++l) {
    held[l % 2] = std::max(held[l % 2], layers[l].outputs);
  }
  workspace.values[0].resize(rows * held[0]);
  workspace.values[1].resize(rows * held[1]);
}

// Whether any layer of a pass of `rows` rows runs on more than one thread.
bool wants_workers(const CpuPlan &plan, std::size_t rows) {
  return std::any_of(plan.layers.begin(), plan.layers.end(), [&](const LayerPlan &step) {
    return (rows == 1 ? step.one_row_threads : batch_threads(step, rows)) > 1;
  });
}

// The process's one policy for a busy machine; never destroyed, as the
// pool it speaks for.
BusyMachinePolicy &busy_machine() {
  static BusyMachinePolicy *policy = new BusyMachinePolicy;
  return *policy;
}

// The pool for this pass when it wants more than one thread and no other
// pass holds the workers; the lock is held for the pass.
WorkerPool *lease_workers(bool wanted, std::unique_lock<std::mutex> &lease) {
  if (!wanted) return nullptr;
  WorkerPool &pool = WorkerPool::shared();
  lease = std::unique_lock<std::mutex>(pool.owner(), std::try_to_lock);
  return lease.owns_lock() ? &pool : nullptr;
}

// Runs the pass's layers; with `parts`, the first layer from its parts,
// with `followed`, from its text read beside it; false, computing nothing
// more, when a part or the text failed.
bool run_pass(const PassLayers &network, const float *input, std::size_t rows,
              InputParts *parts, FollowedText *followed, CpuPasses &passes,
              AlignedFloats &output) {
  const std::vector<Layer> &layers = network.layers;
  CpuWorkspace &workspace = passes.workspace;
  size_value_buffers(layers, rows, workspace);
  std::unique_lock<std::mutex> lease;
  WorkerPool *pool = lease_workers(
      wants_workers(passes.plan, rows) && busy_machine().allows_workers(span_ticks()), lease);
  if (rows == 1) {
    prepare_weight_copies(passes.plan, layers, network.weights_version, workspace, pool);
  }
  Pass pass{&passes.plan, &layers, rows, pool, false, input,
            {workspace.values[0].data(), workspace.values[1].data()},
            nullptr, &workspace.weight_copies};
  const std::size_t first_layer = parts != nullptr || followed != nullptr ? 1 : 0;
  if (parts != nullptr &&
      !run_input_parts(*parts, pool, layer_threads(pass, 0), pass.missed)) {
    return false;
  }
  output.resize(rows * layers.back().outputs);
  pass.output = output.data();
  if (parts != nullptr) finish_input_layer(layers.front(), workspace, layer_output(pass, 0));
  if (followed != nullptr) {
    followed->pass = &pass;
    if (!run_followed_first_layer(*followed)) return false;
  }
  for (std::size_t l = first_layer; l < layers.size(); ++l) run_layer(pass, l);
  if (pool != nullptr) {
    busy_machine().record(pass.missed, span_ticks());
    pool->set_idle_pause(busy_machine().idle_pause());
  }
  return true;
}

InputParts input_parts(const PassLayers &network, CpuPasses &passes) {
  InputParts parts{};
  parts.first = &network.layers.front();
  parts.kernel = passes.plan.path->by_input;
  parts.reading_kernel = passes.plan.path->reads_by_input;
  parts.input_activation = network.input_activation;
  parts.workspace = &passes.workspace;
  return parts;
}

}  // namespace

void start_workers_for(const CpuPlan &plan) {
  const std::size_t threads = most_threads(plan);
  if (threads > 1) WorkerPool::shared().prepare(threads);
}

void cpu_forward(const PassLayers &network, const float *input, std::size_t rows,
                 CpuPasses &passes, AlignedFloats &output) {
  const float *activated = input;
  const std::size_t width = network.layers.front().inputs;
  if (network.input_activation != Activation::linear) {
    passes.workspace.input.resize(rows * width);
    activate_into(network.input_activation, input, passes.workspace.input.data(), rows, width);
    activated = passes.workspace.input.data();
  }
  if (rows == 1 && passes.plan.input_parts) {
    InputParts parts = input_parts(network, passes);
    parts.input = activated;
    run_pass(network, activated, rows, &parts, nullptr, passes, output);
  } else {
    run_pass(network, activated, rows, nullptr, nullptr, passes, output);
  }
}

bool cpu_forward_text(const PassLayers &network, const char *text, std::size_t length,
                      DecimalSteps steps, InputBatch &batch, CpuPasses &passes,
                      AlignedFloats &output) {
  const std::size_t width = network.layers.front().inputs;
  LoneRow row;
  // A row needs at least two bytes a value: the rest goes the reader's way,
  // which also keeps a short text from taking room for a wide input layer.
  // A text of several rows also opens with three [ and ends with three ]:
  // the first layer read beside it finds so only as it reads, its pass set
  // up. It is taken only once the one-row passes' weight copies are made, so
  // that a network that only ever runs batches never makes them.
  const bool beside = passes.plan.first_layer_beside_text &&
                      weight_copies_current(network.layers, network.weights_version,
                                            passes.workspace);
  if (!(passes.plan.input_parts || beside) || network.input_activation == Activation::softmax ||
      length / 2 < width || !find_lone_row(text, length, row)) {
    return false;
  }
  if (batch.values.size() < width) batch.values.resize(width);
  if (passes.plan.input_parts) {
    InputParts parts = input_parts(network, passes);
    parts.text = &row;
    parts.steps = steps;
    parts.values = batch.values.data();
    if (!run_pass(network, nullptr, 1, &parts, nullptr, passes, output)) return false;
  } else {
    FollowedText followed;
    followed.row = &row;
    followed.steps = steps;
    followed.input_activation = network.input_activation;
    followed.values = batch.values.data();
    if (!run_pass(network, followed.values, 1, nullptr, &followed, passes, output)) return false;
  }
  batch.values.resize(width);
  batch.rows = 1;
  return true;
}

}  // namespace brimwend
