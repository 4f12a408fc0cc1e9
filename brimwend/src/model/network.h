// A fully connected network: its shape, its weights and biases as contiguous
// floats per layer (what an accelerator uploads), the device its forward
// passes run on and the output of the latest pass.
#ifndef BRIMWEND_NETWORK_H
#define BRIMWEND_NETWORK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/activation.h"
#include "core/layer.h"
#include "core/network_shape.h"
#include "cpu/cpu_pass.h"
#include "cpu/cpu_paths.h"
#include "cpu/cpu_plan.h"
#include "model/accelerator.h"

namespace brimwend {

// Once a pass is over, a buffer of more floats than this is given back unless
// a one-row pass needs it: a single text of many rows must not pin its memory
// for the network's life, while the usual small passes allocate nothing.
constexpr std::size_t kKeptPassFloats = std::size_t{1} << 14;

// Gives the vector's memory back when it holds more than kKeptPassFloats and
// more than `one_row` floats.
template <typename Floats>
void keep_at_most_one_row(Floats &buffer, std::size_t one_row) {
  if (buffer.capacity() > std::max(kKeptPassFloats, one_row)) Floats().swap(buffer);
}


enum class Device { cpu, accelerator };

struct InputBatch;

class Network {
 public:
  // Throws Error for a shape that breaks a cap, std::bad_alloc when memory
  // runs out. Its CPU passes take `path`'s kernels, on at most `threads`
  // threads (see thread_cap: 0 lets the plan choose).
  Network(const NetworkShape &shape, int32_t init_seed, std::size_t threads,
          const CpuPath &path = chosen_cpu_path());
  ~Network();
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  Activation input_activation() const { return input_activation_; }
  const std::vector<Layer> &layers() const { return *layers_; }
  std::size_t input_size() const { return sizes_.front(); }
  std::size_t output_size() const { return sizes_.back(); }
  std::size_t widest_layer() const;
  std::size_t parameter_count() const;
  // How its CPU passes run each layer.
  const CpuPlan &cpu_plan() const { return cpu_.plan; }

  // Adds noise of `scale` times each layer's initial bound to every weight
  // and bias. Returns how many values changed. Throws Error, changing
  // nothing, when the noise could take a value beyond the range of a float.
  std::size_t perturb(double scale, int32_t seed);
  // Grows with every change of the weights, so a device copy knows it is stale.
  uint64_t weights_version() const { return weights_version_; }

  Device device() const { return accelerator_ ? Device::accelerator : Device::cpu; }
  // Drops the accelerator, if any, keeping the latest output.
  void use_cpu();
  // Moves the passes to an accelerator (kept if already there) and names its
  // device. Throws Error when there is no usable accelerator, and the network
  // stays where it was.
  const AcceleratorDevice &use_accelerator();

  // `rows` rows of input_size() values each, on the current device. Throws
  // Error when the pass would break kMaxPassValues; a pass that throws leaves
  // no output. Afterwards the pass's buffers beyond one row's are given back
  // (see kKeptPassFloats); its output stays until the next pass.
  void forward(const float *input, std::size_t rows);
  // The same for rows the caller gives up: on the CPU the input layer's
  // activation is applied where they are, instead of to a copy of them.
  void forward_in_place(float *input, std::size_t rows);
  // A one-row pass straight from Forward's text, where the CPU reads it as
  // it computes (cpu_forward_text); false when it cannot (the caller then
  // reads the text into `batch` and calls forward, or refuses the pass), and
  // the previous output is gone either way.
  bool forward_text(const char *text, std::size_t length, DecimalSteps steps, InputBatch &batch);
  // For a pass refused before it reached the network (its input unreadable):
  // the previous pass's output must not pass for its own.
  void refuse_pass();
  bool last_pass_refused() const { return last_pass_refused_; }
  bool has_output() const { return output_rows_ > 0; }
  std::size_t output_rows() const { return output_rows_; }
  // An accelerator pass's output is read back here, on first use. Throws
  // Error when that fails.
  const AlignedFloats &output();

 private:
  void refresh_accelerator();  // uploads the weights again if they changed
  PassLayers cpu_layers(Activation input_activation) const {
    return {*layers_, input_activation, weights_version_};
  }
  // `own_rows`, when given, is `input`, which the pass may overwrite.
  void forward_guarded(const float *input, float *own_rows, std::size_t rows);
  void run_pass(const float *input, float *own_rows, std::size_t rows);
  void give_back_pass_memory(std::size_t rows);
  void check_perturbation_fits(double scale) const;

  std::vector<std::size_t> sizes_;
  Activation input_activation_;
  // Shared with the accelerator, whose buffers may read the weights in place.
  std::shared_ptr<std::vector<Layer>> layers_ = std::make_shared<std::vector<Layer>>();
  uint64_t weights_version_ = 1;
  CpuPasses cpu_;
  // Aligned as an accelerator that works in the host's memory writes a large
  // pass's output where it is, with no copy beside it.
  AlignedFloats output_;
  std::size_t output_rows_ = 0;
  std::unique_ptr<Accelerator> accelerator_;
  uint64_t uploaded_version_ = 0;  // weights_version_ on the accelerator
  bool output_on_accelerator_ = false;  // the latest output is not read back yet
  bool last_pass_refused_ = false;
};

}  // namespace brimwend

#endif
