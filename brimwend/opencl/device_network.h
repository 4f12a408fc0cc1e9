// One fully connected network on the device: its weights and biases, and two
// buffers of values for a batch of samples, used in turn by the layers.
#ifndef BRIMWEND_OPENCL_DEVICE_NETWORK_H
#define BRIMWEND_OPENCL_DEVICE_NETWORK_H

#include <memory>
#include <vector>

#include "cl_object.h"
#include "core/activation.h"
#include "core/aligned_floats.h"
#include "opencl_runtime.h"

namespace brimwend::opencl {

// A weighted layer held elsewhere, borrowed for an upload:
// values = activation(W x + b).
struct LayerView {
  int inputs = 0;
  int outputs = 0;
  const float *weights = nullptr;  // outputs × inputs, row-major
  const float *biases = nullptr;   // outputs
  Activation activation = Activation::linear;
};

// Views of layers: anything with inputs, outputs, weights and biases (float
// vectors) and an activation. Sizes are capped far below INT_MAX by the
// network's own limits.
template <typename Layers>
std::vector<LayerView> views_of(const Layers &layers) {
  std::vector<LayerView> views;
  views.reserve(layers.size());
  for (const auto &layer : layers) {
    views.push_back({static_cast<int>(layer.inputs), static_cast<int>(layer.outputs),
                     layer.weights.data(), layer.biases.data(), layer.activation});
  }
  return views;
}

// On a device that works in the host's memory, a pass's rows and its output
// of this many bytes or more are read and written where they are on the host:
// a copy beside them would be a second 256 MiB each for a pass at the cap.
// Buffers of that size start on a huge page (AlignedFloats). Smaller ones go
// through the buffers a network keeps between passes, which spares the many
// small passes a buffer made for each.
constexpr size_t kInPlaceBytes = kHugePageBytes;

// What keeps the viewed weights and biases alive, if anything: a device that
// works in the host's memory reads them in place only while it holds this.
using HostOwner = std::shared_ptr<const void>;

class DeviceNetwork {
 public:
  // Uploads the layers, first weighted layer first. The input layer's
  // activation is applied to every input row before the first layer sees it.
  // Each buffer either holds a copy or, on a device that shares the host's
  // memory and given their owner, reads the views' weights and biases in
  // place and keeps the owner alive as long as it does. Throws Error
  // (device_failure) when the device cannot hold the network.
  DeviceNetwork(Runtime &runtime, Activation input_activation,
                const std::vector<LayerView> &layers, HostOwner owner = nullptr);

  // Takes new weights and biases of the same shapes, as after a perturbation.
  void upload(const std::vector<LayerView> &layers, HostOwner owner = nullptr);

  // Runs the network on batch rows of the input layer's width and returns
  // once the device has finished: one write, the launches, one wait. A small
  // network runs in one launch, a larger one in one launch per layer (two for
  // a softmax layer). `own_rows`, when given, is `rows`, which the caller
  // gives up: the input layer's activation is applied there instead of to a
  // copy. On a device that works in the host's memory, rows and an output
  // of kInPlaceBytes or more are read and written where they are, with no
  // buffer of their own (the write is then none): `output`, when given, is
  // resized to the pass's output and, if the device wrote it there, forward
  // returns true and nothing is left to read. Else the output stays on the
  // device for read_output.
  bool forward(const float *rows, int batch, float *own_rows = nullptr,
               AlignedFloats *output = nullptr);

  // batch × outputs values of the latest forward pass that left its output
  // on the device; empty before it.
  void read_output(AlignedFloats &output) const;

  // Releases the value buffers and the host staging of more than `floats`
  // floats that a one-row pass does not need; the latest output goes with
  // them (read it first) unless `keep_output`. The next pass makes what it
  // needs again.
  void give_back_pass_memory(size_t floats, bool keep_output = false);

  // Whether the whole pass runs in one launch (see forward): the
  // accelerator benchmarks name their figures by it.
  bool runs_in_one_launch() const { return one_launch_; }

 private:
  struct Layer {
    int inputs, outputs;
    Activation activation;
  };
  // Released buffer first, then what it may read.
  struct OwnedBuffer {
    HostOwner host;
    BufferObject buffer;
  };

  // A pass's two ends, each either one of values_ or, with a buffer of its
  // own over the host's memory, in place.
  struct PassEnds {
    BufferObject input, output;  // released output first, once the queue is finished
    bool input_in_place() const { return input.get() != nullptr; }
    bool output_in_place() const { return output.get() != nullptr; }
  };

  BufferObject create_buffer(cl_mem_flags flags, size_t floats, const float *initial);
  BufferObject create_value_buffer(size_t floats);
  BufferObject in_place_buffer(cl_mem_flags flags, const float *host, size_t floats);
  void write(cl_mem buffer, const float *values, size_t floats, bool blocking);
  void upload_packed(const std::vector<LayerView> &layers);
  void upload_layer(int index, const LayerView &view, const HostOwner &owner);
  void needed_floats(const PassEnds &ends, size_t floats[2]) const;
  void one_row_floats(size_t floats[2]) const;
  void ensure_capacity(int batch, const PassEnds &ends);
  const float *activated_input(const float *rows, int batch, float *own_rows);
  cl_mem values_of(const PassEnds &ends, size_t index) const;
  void enqueue_pass(int batch, const PassEnds &ends);
  void enqueue_one_launch(int batch, cl_mem input, cl_mem output);
  void enqueue_layer(int index, cl_mem input, cl_mem output, int batch);
  void hand_to_host(cl_mem buffer, const float *host, size_t floats);

  Runtime &runtime_;
  const OpenClApi &api_;
  QueueObject queue_;  // this network's own, so that no other network waits on it
  KernelObject dense_kernel_, softmax_kernel_, pass_kernel_;  // their arguments are this network's
  Activation input_activation_;
  int input_size_;
  int widest_ = 0;
  bool one_launch_ = false;
  std::vector<Layer> layers_;
  std::vector<OwnedBuffer> weights_;  // per layer, weights then biases (per-layer launches)
  BufferObject params_, plan_;         // every layer packed (one launch)
  BufferObject values_[2];  // [0] the input, then the layers' values in turn
  size_t value_floats_[2] = {0, 0};
  int output_buffer_ = 0;   // which of values_ ends up with the output
  int batch_ = 0;           // rows of the latest forward pass
  AlignedFloats staging_;  // the input after its activation, on the host
};

}  // namespace brimwend::opencl

#endif
