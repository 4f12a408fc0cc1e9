#include "device_network.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

int padded(int size, int width) { return (size + width - 1) / width * width; }

// The kernels index with 32-bit integers.
void check_fits_kernel_index(long long floats, const char *what) {
  if (floats > INT_MAX) {
    throw Error(ErrorKind::device_failure, std::string(what) + " too large for the device kernels");
  }
}

// Sizes must be positive and each layer must take what the one before gives.
void check_chain(const std::vector<LayerPlan> &layers) {
  if (layers.empty()) throw Error(ErrorKind::device_failure, "a network needs at least one layer");
  for (size_t i = 0; i < layers.size(); ++i) {
    const bool chained = i == 0 || layers[i].inputs == layers[i - 1].outputs;
    if (layers[i].inputs < 1 || layers[i].outputs < 1 || !chained) {
      throw Error(ErrorKind::device_failure,
                  "layer " + std::to_string(i + 1) + " does not fit the layer before it");
    }
  }
}

template <typename Value>
void set_argument(const OpenClApi &api, cl_kernel kernel, cl_uint index, const Value &value) {
  check_status(api.SetKernelArg(kernel, index, sizeof value, &value), "clSetKernelArg");
}

}  // namespace

DeviceNetwork::DeviceNetwork(Runtime &runtime, Activation input_activation,
                             const std::vector<LayerPlan> &layers)
    : runtime_(runtime),
      api_(runtime.api()),
      input_activation_(input_activation),
      input_size_(layers.empty() ? 0 : layers.front().inputs),
      input_stride_(padded(input_size_, runtime.kernel_shape().vector_width)) {
  check_chain(layers);
  std::lock_guard<std::mutex> lock(runtime_.queue_mutex());
  for (const LayerPlan &plan : layers) {
    const int width = runtime_.kernel_shape().vector_width;
    const int input_stride = padded(plan.inputs, width);
    check_fits_kernel_index(static_cast<long long>(input_stride) * plan.outputs, "a layer is");
    Layer layer{plan.inputs, plan.outputs, input_stride, padded(plan.outputs, width), plan.activation, {}, {}};
    layer.weights = create_buffer(CL_MEM_READ_ONLY, size_t(input_stride) * plan.outputs, nullptr);
    layer.biases = create_buffer(CL_MEM_READ_ONLY, size_t(plan.outputs), nullptr);
    layers_.push_back(std::move(layer));
  }
  for (size_t i = 0; i < layers.size(); ++i) upload_layer(layers_[i], layers[i]);
}

void DeviceNetwork::check_shapes(const std::vector<LayerPlan> &layers) const {
  if (layers.size() != layers_.size()) {
    throw Error(ErrorKind::device_failure, "the layer count differs from the uploaded network's");
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].inputs != layers_[i].inputs || layers[i].outputs != layers_[i].outputs) {
      throw Error(ErrorKind::device_failure,
                  "layer " + std::to_string(i + 1) + " does not match the uploaded network");
    }
  }
}

void DeviceNetwork::upload(const std::vector<LayerPlan> &layers) {
  check_shapes(layers);
  std::lock_guard<std::mutex> lock(runtime_.queue_mutex());
  for (size_t i = 0; i < layers.size(); ++i) upload_layer(layers_[i], layers[i]);
}

BufferObject DeviceNetwork::create_buffer(cl_mem_flags flags, size_t floats, const float *initial) {
  cl_int status = CL_SUCCESS;
  if (initial) flags |= CL_MEM_COPY_HOST_PTR;
  cl_mem buffer = api_.CreateBuffer(runtime_.context(), flags, floats * sizeof(float),
                                    const_cast<float *>(initial), &status);
  check_status(status, "clCreateBuffer");
  return BufferObject(buffer, api_.ReleaseMemObject);
}

void DeviceNetwork::write(cl_mem buffer, const float *values, size_t floats, bool blocking) {
  check_status(api_.EnqueueWriteBuffer(runtime_.queue(), buffer, blocking ? CL_TRUE : CL_FALSE, 0,
                                       floats * sizeof(float), values, 0, nullptr, nullptr),
               "clEnqueueWriteBuffer");
}

void DeviceNetwork::upload_layer(Layer &layer, const LayerPlan &plan) {
  const size_t rows = size_t(layer.outputs);
  const size_t stride = size_t(layer.input_stride);
  if (stride == size_t(layer.inputs)) {
    write(layer.weights.get(), plan.weights, rows * stride, true);
  } else {
    std::vector<float> padded_rows(rows * stride, 0.0f);
    for (size_t r = 0; r < rows; ++r) {
      std::memcpy(&padded_rows[r * stride], plan.weights + r * layer.inputs,
                  sizeof(float) * layer.inputs);
    }
    write(layer.weights.get(), padded_rows.data(), padded_rows.size(), true);
  }
  write(layer.biases.get(), plan.biases, rows, true);
}

// Value buffers start zeroed: the padding columns past a layer's width stay
// zero, as the next layer's vector reads expect.
void DeviceNetwork::ensure_capacity(int batch) {
  if (batch <= capacity_) return;
  std::vector<BufferObject> grown;
  std::vector<int> strides{input_stride_};
  for (const Layer &layer : layers_) strides.push_back(layer.output_stride);
  for (int stride : strides) {
    check_fits_kernel_index(static_cast<long long>(stride) * batch, "the batch is");
    const std::vector<float> zeros(size_t(stride) * batch, 0.0f);
    grown.push_back(create_buffer(CL_MEM_READ_WRITE, zeros.size(), zeros.data()));
  }
  values_ = std::move(grown);
  capacity_ = batch;
}

void DeviceNetwork::stage_input(const float *rows, int batch) {
  staging_.assign(size_t(input_stride_) * batch, 0.0f);
  for (int b = 0; b < batch; ++b) {
    float *row = &staging_[size_t(b) * input_stride_];
    std::memcpy(row, rows + size_t(b) * input_size_, sizeof(float) * input_size_);
    apply_activation(input_activation_, row, 1, size_t(input_size_), 0, size_t(input_size_));
  }
}

void DeviceNetwork::enqueue_layer(const Layer &layer, cl_mem input, cl_mem output, int batch) {
  const KernelShape &shape = runtime_.kernel_shape();
  const bool softmax = layer.activation == Activation::softmax;
  cl_kernel dense = runtime_.dense_kernel();
  set_argument(api_, dense, 0, layer.weights.get());
  set_argument(api_, dense, 1, layer.biases.get());
  set_argument(api_, dense, 2, input);
  set_argument(api_, dense, 3, output);
  set_argument(api_, dense, 4, cl_int(layer.input_stride / shape.vector_width));
  set_argument(api_, dense, 5, cl_int(layer.outputs));
  set_argument(api_, dense, 6, cl_int(layer.output_stride));
  set_argument(api_, dense, 7, cl_int(softmax ? Activation::linear : layer.activation));
  set_argument(api_, dense, 8, kLeakyReluSlope);
  const size_t groups = size_t((layer.outputs + shape.rows_per_group - 1) / shape.rows_per_group);
  const size_t global[2] = {groups * shape.local_size, size_t(batch)};
  const size_t local[2] = {size_t(shape.local_size), 1};
  check_status(api_.EnqueueNDRangeKernel(runtime_.queue(), dense, 2, nullptr, global, local, 0,
                                         nullptr, nullptr),
               "clEnqueueNDRangeKernel");
  if (!softmax) return;
  cl_kernel normalise = runtime_.softmax_kernel();
  set_argument(api_, normalise, 0, output);
  set_argument(api_, normalise, 1, cl_int(layer.outputs));
  set_argument(api_, normalise, 2, cl_int(layer.output_stride));
  const size_t rows_global = size_t(batch) * shape.local_size;
  const size_t rows_local = size_t(shape.local_size);
  check_status(api_.EnqueueNDRangeKernel(runtime_.queue(), normalise, 1, nullptr, &rows_global,
                                         &rows_local, 0, nullptr, nullptr),
               "clEnqueueNDRangeKernel");
}

void DeviceNetwork::forward(const float *rows, int batch) {
  if (batch < 1) throw Error(ErrorKind::device_failure, "a forward pass needs at least one row");
  std::lock_guard<std::mutex> lock(runtime_.queue_mutex());
  batch_ = 0;
  ensure_capacity(batch);
  stage_input(rows, batch);
  try {
    write(values_[0].get(), staging_.data(), staging_.size(), false);
    for (size_t i = 0; i < layers_.size(); ++i) {
      enqueue_layer(layers_[i], values_[i].get(), values_[i + 1].get(), batch);
    }
  } catch (...) {
    api_.Finish(runtime_.queue());  // the pending write still reads staging_
    throw;
  }
  check_status(api_.Finish(runtime_.queue()), "clFinish");
  batch_ = batch;
}

std::vector<float> DeviceNetwork::read_output() const {
  std::lock_guard<std::mutex> lock(runtime_.queue_mutex());
  const Layer &last = layers_.back();
  std::vector<float> padded_rows(size_t(last.output_stride) * batch_);
  if (batch_ == 0) return padded_rows;
  check_status(api_.EnqueueReadBuffer(runtime_.queue(), values_.back().get(), CL_TRUE, 0,
                                      padded_rows.size() * sizeof(float), padded_rows.data(), 0,
                                      nullptr, nullptr),
               "clEnqueueReadBuffer");
  std::vector<float> output(size_t(last.outputs) * batch_);
  for (int b = 0; b < batch_; ++b) {
    std::copy_n(&padded_rows[size_t(b) * last.output_stride], last.outputs,
                &output[size_t(b) * last.outputs]);
  }
  return output;
}

}  // namespace brimwend::opencl
