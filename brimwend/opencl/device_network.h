// One fully connected network held in device buffers: its weights, biases and
// the values of every layer for a batch of samples.
#ifndef BRIMWEND_OPENCL_DEVICE_NETWORK_H
#define BRIMWEND_OPENCL_DEVICE_NETWORK_H

#include <vector>

#include "activation.h"
#include "cl_object.h"
#include "opencl_runtime.h"

namespace brimwend::opencl {

// One weighted layer as the host holds it: values = activation(W x + b).
struct LayerPlan {
  int inputs = 0;
  int outputs = 0;
  const float *weights = nullptr;  // outputs × inputs, row-major
  const float *biases = nullptr;   // outputs
  Activation activation = Activation::linear;
};

class DeviceNetwork {
 public:
  // Uploads the layers, first weighted layer first. The input layer's
  // activation is applied to every input row before the first layer sees it.
  // Throws Error (device_failure) when the device cannot hold the network.
  DeviceNetwork(Runtime &runtime, Activation input_activation, const std::vector<LayerPlan> &layers);

  // Writes new weights and biases of the same shapes, as after a perturbation.
  void upload(const std::vector<LayerPlan> &layers);

  // Runs the network on batch rows of input_size() values each and returns
  // once the device has finished: one write, one kernel per layer (two for a
  // softmax layer), one wait.
  void forward(const float *rows, int batch);

  // batch × output_size() values of the latest forward pass; empty before it.
  std::vector<float> read_output() const;

  int input_size() const { return input_size_; }
  int output_size() const { return layers_.back().outputs; }

 private:
  struct Layer {
    int inputs, outputs;
    int input_stride, output_stride;  // row lengths padded to whole vectors
    Activation activation;
    BufferObject weights, biases;
  };

  void check_shapes(const std::vector<LayerPlan> &layers) const;
  BufferObject create_buffer(cl_mem_flags flags, size_t floats, const float *initial);
  void write(cl_mem buffer, const float *values, size_t floats, bool blocking);
  void upload_layer(Layer &layer, const LayerPlan &plan);
  void ensure_capacity(int batch);
  void stage_input(const float *rows, int batch);
  void enqueue_layer(const Layer &layer, cl_mem input, cl_mem output, int batch);

  Runtime &runtime_;
  const OpenClApi &api_;
  Activation input_activation_;
  int input_size_;
  int input_stride_;
  std::vector<Layer> layers_;
  std::vector<BufferObject> values_;  // [0] the input rows, [i + 1] layer i's outputs
  int capacity_ = 0;                  // rows the value buffers hold
  int batch_ = 0;                     // rows of the latest forward pass
  std::vector<float> staging_;
};

}  // namespace brimwend::opencl

#endif
