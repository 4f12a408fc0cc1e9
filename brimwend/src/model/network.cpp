#include "model/network.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/pass_cap.h"
#include "core/seeded_noise.h"
#include "cpu/worker_pool.h"
#include "model/accelerator.h"
#include "text/json_text.h"

namespace brimwend {
namespace {

// Streams of the seeded generator, one per use.
constexpr uint64_t kInitialWeights = 1;
// Renumbering a stream changes the values a given seed produces.
constexpr uint64_t kInitialBiases = 2;
constexpr uint64_t kPerturbWeights = 3;
constexpr uint64_t kPerturbBiases = 4;

// Runs before any weights are allocated. Sizes 3, 4, 2 count as 3 * 4 + 4 = 16, then 4 * 2 + 2 =
// 10, so 26 in all. Testing the total after each layer also keeps the running sum from
// overflowing.
void check_caps(const std::vector<std::size_t> &sizes) {
  if (sizes.size() > kMaxLayers) {
    throw Error("the network has " + std::to_string(sizes.size()) + " layers, more than the " +
                std::to_string(kMaxLayers) + " allowed");
  }
  std::size_t total = 0;
  for (std::size_t l = 0; l < sizes.size(); ++l) {
    if (sizes[l] > kMaxLayerValues) {
      throw Error("layer " + std::to_string(l) + " has " + std::to_string(sizes[l]) +
                  " values, more than the " + std::to_string(kMaxLayerValues) +
                  " a layer may have");
    }
    if (l == 0) continue;
    // Both factors are at most kMaxLayerValues, so the product cannot overflow.
    total += sizes[l - 1] * sizes[l] + sizes[l];
    if (total > kMaxParameters) {
      throw Error("the network needs more than " + std::to_string(kMaxParameters) +
                  " weights and biases (reached at layer " + std::to_string(l) + ")");
    }
  }
}

// Uniform values in [-bound, bound), rounded once from double so every
// platform stores the same floats.
template <typename Floats>
void fill_uniform(Floats &values, double bound, SeededNoise noise) {
  for (float &v : values) v = static_cast<float>(bound * noise.next_symmetric());
}

template <typename Floats>
std::size_t add_noise(Floats &values, double amplitude, SeededNoise noise) {
  std::size_t changed = 0;
  for (float &v : values) {
    const float before = v;
    const double delta = amplitude * noise.next_symmetric();
    v = static_cast<float>(static_cast<double>(before) + delta);
    changed += v != before ? 1 : 0;
  }
  return changed;
}

}  // namespace

Network::Network(const NetworkShape &shape, int32_t init_seed, std::size_t threads,
                 const CpuPath &path)
    : sizes_(shape.sizes), input_activation_(shape.activations.at(0)) {
  if (sizes_.size() < 2) throw Error("a network needs at least two layers");
  check_caps(sizes_);
  const uint64_t seed = static_cast<uint32_t>(init_seed);
  layers_->resize(sizes_.size() - 1);
  for (std::size_t l = 0; l < layers_->size(); ++l) {
    Layer &layer = (*layers_)[l];
    layer.inputs = sizes_[l];
    layer.outputs = sizes_[l + 1];
    layer.activation = shape.activations.at(l + 1);
    // He-uniform weights keep the values' spread from layer to layer under
    // relu; biases start small, as a linear layer's usually do.
    layer.weight_bound = std::sqrt(6.0 / static_cast<double>(layer.inputs));
    layer.bias_bound = 1.0 / std::sqrt(static_cast<double>(layer.inputs));
    layer.weights.resize(layer.inputs * layer.outputs);
    layer.biases.resize(layer.outputs);
    fill_uniform(layer.weights, layer.weight_bound, SeededNoise(seed, kInitialWeights, l));
    fill_uniform(layer.biases, layer.bias_bound, SeededNoise(seed, kInitialBiases, l));
  }
  cpu_.plan = plan_cpu_passes(path, *layers_, thread_cap(threads, WorkerPool::shared().size()));
  start_workers_for(cpu_.plan);
}

Network::~Network() = default;

std::size_t Network::widest_layer() const {
  return *std::max_element(sizes_.begin(), sizes_.end());
}

std::size_t Network::parameter_count() const {
  std::size_t total = 0;
  for (const Layer &layer : *layers_) total += layer.weights.size() + layer.biases.size();
  return total;
}

// Noise of at most `scale` times a bound moves a value by at most that much,
// so a value of the largest magnitude shows whether a float can take it.
void Network::check_perturbation_fits(double scale) const {
  double largest_scale = DBL_MAX;
  for (const Layer &layer : *layers_) {
    for (const auto &[values, bound] : {std::pair(&layer.weights, layer.weight_bound),
                                        std::pair(&layer.biases, layer.bias_bound)}) {
      float largest = 0.0f;
      for (float v : *values) largest = std::max(largest, std::fabs(v));
      // The array with the least room sets the limit. A bound of 0.5 with small values allows a
      // scale of about 6.8e38.
      largest_scale = std::min(largest_scale, (FLT_MAX - double(largest)) / bound);
    }
  }
  if (scale > largest_scale) {
    std::string message = "scale ";
    append_number(message, scale);
    message += " would take weights beyond the range of a float; nothing changed (at most ";
    append_number(message, largest_scale);
    throw Error(message + " here)");
  }
}

std::size_t Network::perturb(double scale, int32_t seed) {
  // Checked for the whole network before the first value moves, so a refused scale leaves no layer
  // half changed.
  check_perturbation_fits(scale);
  const uint64_t key = static_cast<uint32_t>(seed);
  std::size_t changed = 0;
  for (std::size_t l = 0; l < layers_->size(); ++l) {
    Layer &layer = (*layers_)[l];
    changed += add_noise(layer.weights, scale * layer.weight_bound,
                         SeededNoise(key, kPerturbWeights, l));
    changed += add_noise(layer.biases, scale * layer.bias_bound,
                         SeededNoise(key, kPerturbBiases, l));
  }
  // If rounding swallowed all the noise, the version stays and copies of the weights remain
  // current.
  if (changed > 0) ++weights_version_;
  return changed;
}

void Network::refresh_accelerator() {
  if (uploaded_version_ == weights_version_) return;
  accelerator_->upload(layers_);
  // Set only after the upload returns, so a failed one is tried again at the next use.
  uploaded_version_ = weights_version_;
}

void Network::use_cpu() {
  if (!accelerator_) return;
  if (output_on_accelerator_) {
    try {
      output();
    } catch (const Error &) {
      output_rows_ = 0;  // a device that cannot give it back leaves no output
    }
  }
  // Still set if the read above failed. Left so, output() would later go through the accelerator
  // pointer that is reset below.
  output_on_accelerator_ = false;
  accelerator_.reset();
}

const AcceleratorDevice &Network::use_accelerator() {
  if (!accelerator_) {
    accelerator_ = make_accelerator(input_activation_, layers_);
    // make_accelerator has already uploaded the weights, so only the version is noted.
    uploaded_version_ = weights_version_;
  } else {
    refresh_accelerator();
  }
  return accelerator_->device();
}

void Network::forward(const float *input, std::size_t rows) { forward_guarded(input, nullptr, rows); }

void Network::forward_in_place(float *input, std::size_t rows) {
  forward_guarded(input, input, rows);
}

void Network::forward_guarded(const float *input, float *own_rows, std::size_t rows) {
  try {
    run_pass(input, own_rows, rows);
    give_back_pass_memory(rows);
  } catch (...) {
    refuse_pass();
    try {
      give_back_pass_memory(rows);
    } catch (...) {
      // The pass's own failure is the one to report.
    }
    throw;
  }
  last_pass_refused_ = false;
}

void Network::refuse_pass() {
  output_rows_ = 0;
  output_on_accelerator_ = false;
  last_pass_refused_ = true;
}

void Network::run_pass(const float *input, float *own_rows, std::size_t rows) {
  if (rows == 0) throw Error("the input has no rows");
  if (rows > max_pass_rows(widest_layer())) refuse_pass_rows(rows, widest_layer(), false);
  output_rows_ = 0;
  output_on_accelerator_ = false;
  keep_at_most_one_row(output_, rows * output_size());
  if (accelerator_) {
    refresh_accelerator();
    output_on_accelerator_ = !accelerator_->forward(input, rows, own_rows, output_);
  } else {
    // Activated where they are, rows the caller gave up take no copy: a
    // pass at the cap holds R·I input floats instead of twice that.
    Activation input_activation = input_activation_;
    if (own_rows != nullptr && input_activation != Activation::linear) {
      apply_activation(input_activation, own_rows, rows, input_size(), 0, input_size());
      input_activation = Activation::linear;
    }
    cpu_forward(cpu_layers(input_activation), input, rows, cpu_, output_);
  }
  output_rows_ = rows;
}

// An accelerator's output of many rows comes back to the host at once, so
// that the device's buffers of those rows can go.
void Network::give_back_pass_memory(std::size_t rows) {
  keep_at_most_one_row(cpu_.workspace.input, input_size());
  for (AlignedFloats &values : cpu_.workspace.values) {
    keep_at_most_one_row(values, widest_layer());
  }
  if (!accelerator_ || rows <= 1 || rows * widest_layer() <= kKeptPassFloats) return;
  // The pass's other buffers go first: while the output comes back, its
  // two copies are all that the pass still holds on the device's side.
  if (output_on_accelerator_) {
    accelerator_->give_back_pass_memory(kKeptPassFloats, true);
    output();
  }
  accelerator_->give_back_pass_memory(kKeptPassFloats, false);
}

bool Network::forward_text(const char *text, std::size_t length, DecimalSteps steps,
                           InputBatch &batch) {
  if (accelerator_) return false;
  output_rows_ = 0;
  try {
    keep_at_most_one_row(output_, output_size());
    if (!cpu_forward_text(cpu_layers(input_activation_), text, length, steps, batch, cpu_,
                          output_)) {
      return false;
    }
    output_rows_ = 1;
    last_pass_refused_ = false;
    give_back_pass_memory(1);
  } catch (...) {
    refuse_pass();
    throw;
  }
  return true;
}

const AlignedFloats &Network::output() {
  if (output_on_accelerator_) {
    accelerator_->read_output(output_);
    output_on_accelerator_ = false;
  }
  return output_;
}

}  // namespace brimwend
