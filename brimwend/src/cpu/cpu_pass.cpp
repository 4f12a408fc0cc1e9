#include "cpu/cpu_pass.h"

#include <algorithm>
#include <mutex>

#include "core/platform.h"
#include "cpu/input_layer.h"
#include "cpu/weight_copies.h"
#include "cpu/worker_pool.h"

namespace brimwend {
namespace {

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
  bool in_order;  // the parts run one after another on one thread
  // What each part found, written by the thread that ran it: on lines of
  // their own, apart from what the threads read.
  alignas(64) bool ok[kInputParts];
  ColumnsRead read[kInputParts];  // what each text part's reading found
};

struct FollowedText;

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
  // The first layer from its parts (kept here rather than behind a pointer,
  // so that a worker finds them in the lines it reads for the pass, not one
  // line more from the caller's core), or from its text read in the pass
  // (the caller's alone), or neither.
  InputParts parts;
  const FollowedText *followed;
  // The parts or the text failed: no later step computes anything. Written
  // in one step, read in the next ones, after the pool's wait between them.
  bool input_failed;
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

// Whether the parts read from text meet, each ending where the next begins:
// then the row held exactly the input layer's values.
bool parts_meet(const InputParts &parts) {
  for (std::size_t part = 1; part < kInputParts; ++part) {
    if (parts.read[part - 1].after != parts.read[part].before) return false;
  }
  return true;
}

// Sums the part's columns, read from the row when it is text.
void run_input_part(InputParts &parts, std::size_t part) {
  if (parts.text == nullptr) {
    sum_input_part(parts.kernel, *parts.first, *parts.workspace, parts.input, part);
    parts.ok[part] = true;
    return;
  }
  // In order, a part starts where the one before it ended, and none after
  // a part that failed.
  if (parts.in_order && part > 0 && !parts.ok[part - 1]) {
    parts.ok[part] = false;
    return;
  }
  const char *before = parts.in_order && part > 0 ? parts.read[part - 1].after : nullptr;
  const TextPart text{parts.text, parts.steps, parts.input_activation, parts.values};
  parts.ok[part] = sum_text_part(parts.kernel, parts.reading_kernel, *parts.first,
                                 *parts.workspace, text, part, before, parts.read[part]);
}

// Whether every part was summed and, from text, the parts met.
bool input_parts_met(const InputParts &parts) {
  for (bool ok : parts.ok) {
    if (!ok) return false;
  }
  return parts.text == nullptr || parts_meet(parts);
}

// A one-row text read in the pass's first step, on the caller, while the
// workers come to the first layer's: posted before it, their coming (0.3 to
// 0.8 us on 11 to 15 threads) falls within the reading (about 0.6 us for
// 784 values) instead of after it. The sums are the same: the first
// layer's chunks start once the row is read.
struct FollowedText {
  const LoneRow *row;
  DecimalSteps steps;
  Activation input_activation;
  float *values;  // the row's values, the first layer's input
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

// A pass is a sequence of steps (WorkerPool::Step), each naming in its index
// what its chunks are: index = kind + kStepKinds * layer.
enum StepKind : std::size_t {
  kReadTextStep,    // one chunk: the text's row into the first layer's input
  kPartsStep,       // the first layer's parts
  kPartsSumStep,    // one chunk: the parts' sums into the first layer's output
  kLayerStep,       // the layer's chunks of outputs
  kWholeLayerStep,  // one chunk: the whole layer
  kStepKinds
};

void run_step_chunk(void *context, std::size_t index, std::size_t chunk) {
  Pass &pass = *static_cast<Pass *>(context);
  const std::size_t l = index / kStepKinds;
  switch (static_cast<StepKind>(index % kStepKinds)) {
    case kReadTextStep:
      pass.input_failed = !read_followed_text(*pass.followed, (*pass.layers)[0].inputs);
      return;
    case kPartsStep:
      run_input_part(pass.parts, chunk);
      return;
    case kPartsSumStep:
      pass.input_failed = !input_parts_met(pass.parts);
      if (!pass.input_failed) {
        finish_input_layer((*pass.layers)[0], *pass.parts.workspace, layer_output(pass, 0));
      }
      return;
    case kLayerStep:
      if (!pass.input_failed) compute_chunk(&pass, l, chunk);
      return;
    case kWholeLayerStep:
      if (!pass.input_failed) compute_rows(pass, l, 0, (*pass.layers)[l].outputs);
      return;
    case kStepKinds:
      return;
  }
}

// The steps of the pass's layers, from `first`; a layer on one thread whose
// kernel gives the same bits in any block is computed whole.
void add_layer_steps(const Pass &pass, std::size_t first, std::vector<WorkerPool::Step> &steps) {
  for (std::size_t l = first; l < pass.layers->size(); ++l) {
    const std::size_t threads = layer_threads(pass, l);
    if (threads <= 1 && same_bits_in_any_block(pass, l)) {
      steps.push_back({kWholeLayerStep + kStepKinds * l, 1, 1});
    } else {
      steps.push_back({kLayerStep + kStepKinds * l, chunk_cuts(pass, l).size() - 1, threads});
    }
  }
}

// Runs the steps in order: on the pool, at most kMaxSteps a sequence, or on
// the caller alone.
void run_steps(Pass &pass, const std::vector<WorkerPool::Step> &steps) {
  for (std::size_t first = 0; first < steps.size(); first += WorkerPool::kMaxSteps) {
    const std::size_t count = std::min(WorkerPool::kMaxSteps, steps.size() - first);
    if (pass.pool != nullptr) {
      pass.missed |= pass.pool->run_steps(&run_step_chunk, &pass, &steps[first], count).held_up;
      continue;
    }
    for (std::size_t s = first; s < first + count; ++s) {
      for (std::size_t chunk = 0; chunk < steps[s].chunks; ++chunk) {
        run_step_chunk(&pass, steps[s].index, chunk);
      }
    }
  }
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
// with `followed`, from its text read in the pass; false, computing nothing
// more, when a part or the text failed.
bool run_pass(const PassLayers &network, const float *input, std::size_t rows,
              const InputParts *parts, const FollowedText *followed, CpuPasses &passes,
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
  output.resize(rows * layers.back().outputs);
  Pass pass{&passes.plan, &layers, rows, pool, false, input,
            {workspace.values[0].data(), workspace.values[1].data()},
            output.data(), &workspace.weight_copies, parts != nullptr ? *parts : InputParts{},
            followed, false};
  std::vector<WorkerPool::Step> &steps = workspace.steps;
  steps.clear();
  if (parts != nullptr) {
    prepare_input_layer(layers.front(), workspace);
    const std::size_t threads = layer_threads(pass, 0);
    pass.parts.in_order = threads <= 1;
    steps.push_back({kPartsStep, kInputParts, threads});
    steps.push_back({kPartsSumStep, 1, 1});
  } else if (followed != nullptr) {
    steps.push_back({kReadTextStep, 1, 1});
  }
  add_layer_steps(pass, parts != nullptr ? 1 : 0, steps);
  run_steps(pass, steps);
  if (pool != nullptr) {
    busy_machine().record(pass.missed, span_ticks());
    pool->set_idle_pause(busy_machine().idle_pause());
  }
  return !pass.input_failed;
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
