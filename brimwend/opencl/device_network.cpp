#include "device_network.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kernel_source.h"
#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

// The kernels index with 32-bit integers.
void check_fits_kernel_index(long long floats, const char *what) {
  if (floats > INT_MAX) {
    throw Error(ErrorKind::device_failure, std::string(what) + " too large for the device kernels");
  }
}

// Sizes must be positive and each layer must take what the one before gives.
void check_chain(const std::vector<LayerView> &layers) {
  if (layers.empty()) throw Error(ErrorKind::device_failure, "a network needs at least one layer");
  for (size_t i = 0; i < layers.size(); ++i) {
    const bool chained = i == 0 || layers[i].inputs == layers[i - 1].outputs;
    if (layers[i].inputs < 1 || layers[i].outputs < 1 || !chained) {
      throw Error(ErrorKind::device_failure,
                  "layer " + std::to_string(i + 1) + " does not fit the layer before it");
    }
    check_fits_kernel_index(static_cast<long long>(layers[i].inputs) * layers[i].outputs,
                            "a layer is");
  }
}

size_t parameter_count(const std::vector<LayerView> &layers) {
  size_t total = 0;
  for (const LayerView &layer : layers) {
    total += size_t(layer.inputs) * layer.outputs + layer.outputs;
  }
  return total;
}

}  // namespace

DeviceNetwork::DeviceNetwork(Runtime &runtime, Activation input_activation,
                             const std::vector<LayerView> &layers, HostOwner owner)
    : runtime_(runtime),
      api_(runtime.api()),
      input_activation_(input_activation),
      input_size_(layers.empty() ? 0 : layers.front().inputs) {
  check_chain(layers);
  widest_ = input_size_;
  for (const LayerView &plan : layers) {
    layers_.push_back({plan.inputs, plan.outputs, plan.activation});
    widest_ = std::max(widest_, plan.outputs);
  }
  one_launch_ = runtime_.fits_one_launch(parameter_count(layers), widest_);

  cl_int status = CL_SUCCESS;
  cl_command_queue queue =
      api_.CreateCommandQueue(runtime_.context(), runtime_.device_id(), 0, &status);
  check_status(status, "clCreateCommandQueue");
  queue_ = QueueObject(queue, api_.ReleaseCommandQueue);
  if (one_launch_) {
    pass_kernel_ = create_kernel(api_, runtime_.program(), "network_pass");
    upload_packed(layers);
    return;
  }
  dense_kernel_ = create_kernel(api_, runtime_.program(), "dense_layer");
  softmax_kernel_ = create_kernel(api_, runtime_.program(), "softmax_rows");
  weights_.resize(2 * layers.size());
  for (size_t i = 0; i < layers.size(); ++i) upload_layer(int(i), layers[i], owner);
}

void DeviceNetwork::upload(const std::vector<LayerView> &layers, HostOwner owner) {
  if (layers.size() != layers_.size()) {
    throw Error(ErrorKind::device_failure, "the layer count differs from the uploaded network's");
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].inputs != layers_[i].inputs || layers[i].outputs != layers_[i].outputs) {
      throw Error(ErrorKind::device_failure,
                  "layer " + std::to_string(i + 1) + " does not match the uploaded network");
    }
  }
  if (one_launch_) {
    upload_packed(layers);
  } else {
    for (size_t i = 0; i < layers.size(); ++i) upload_layer(int(i), layers[i], owner);
  }
}

BufferObject DeviceNetwork::create_buffer(cl_mem_flags flags, size_t floats, const float *initial) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer = api_.CreateBuffer(runtime_.context(), flags, floats * sizeof(float),
                                    const_cast<float *>(initial), &status);
  check_status(status, "clCreateBuffer");
  return BufferObject(buffer, api_.ReleaseMemObject);
}

void DeviceNetwork::write(cl_mem buffer, const float *values, size_t floats, bool blocking) {
  check_status(api_.EnqueueWriteBuffer(queue_.get(), buffer, blocking ? CL_TRUE : CL_FALSE, 0,
                                       floats * sizeof(float), values, 0, nullptr, nullptr),
               "clEnqueueWriteBuffer");
}

// A small network's weights and biases in one buffer, and its plan: per
// layer, the kernel's PlanField integers.
void DeviceNetwork::upload_packed(const std::vector<LayerView> &layers) {
  std::vector<float> params;
  params.reserve(parameter_count(layers));
  std::vector<cl_int> plan(layers.size() * plan_stride);
  for (size_t l = 0; l < layers.size(); ++l) {
    const LayerView &layer = layers[l];
    const size_t weights = size_t(layer.inputs) * layer.outputs;
    cl_int *step = &plan[l * plan_stride];
    step[plan_inputs] = layer.inputs;
    step[plan_outputs] = layer.outputs;
    step[plan_activation] = cl_int(layer.activation);
    step[plan_weights_offset] = cl_int(params.size());
    step[plan_biases_offset] = cl_int(params.size() + weights);
    params.insert(params.end(), layer.weights, layer.weights + weights);
    params.insert(params.end(), layer.biases, layer.biases + layer.outputs);
  }
  params_ = create_buffer(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, params.size(), params.data());
  cl_int status = CL_SUCCESS;
  cl_mem buffer = api_.CreateBuffer(runtime_.context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                    plan.size() * sizeof(cl_int), plan.data(), &status);
  check_status(status, "clCreateBuffer");
  plan_ = BufferObject(buffer, api_.ReleaseMemObject);
}

// Where the device works in the host's memory and the weights' owner is
// known, the buffers read them in place and hold the owner; elsewhere they
// get a copy.
void DeviceNetwork::upload_layer(int index, const LayerView &view, const HostOwner &owner) {
  const size_t weights = size_t(view.inputs) * view.outputs;
  const bool in_place = owner && runtime_.host_memory();
  const cl_mem_flags flags =
      CL_MEM_READ_ONLY | (in_place ? CL_MEM_USE_HOST_PTR : CL_MEM_COPY_HOST_PTR);
  const HostOwner held = in_place ? owner : nullptr;
  weights_[2 * index] = {held, create_buffer(flags, weights, view.weights)};
  weights_[2 * index + 1] = {held, create_buffer(flags, size_t(view.outputs), view.biases)};
}

// Where the device has memory of its own, a value buffer starts as a copy of
// zeros: Oclgrind 21.10's check of uninitialised values takes no note of a
// kernel's writes beyond the size of a released buffer whose place a larger
// one takes (two kernels, one writing every value and one reading them, show
// it), but it does of a buffer's first contents. Where it works in the host's memory, that copy would double
// the pass's memory, and the buffer is left as it comes.
BufferObject DeviceNetwork::create_value_buffer(size_t floats) {
  if (runtime_.host_memory()) return create_buffer(CL_MEM_READ_WRITE, floats, nullptr);
  const std::vector<float> zeros(floats, 0.0f);
  return create_buffer(CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, floats, zeros.data());
}

// A buffer over the host's own floats, which the device reads and writes in
// place (see kInPlaceBytes).
BufferObject DeviceNetwork::in_place_buffer(cl_mem_flags flags, const float *host, size_t floats) {
  return create_buffer(flags | CL_MEM_USE_HOST_PTR, floats, host);
}

// Layer by layer, the values before layer i (the input for i = 0, the output
// after the last) are in values_[i % 2]: the first holds the input and what
// the odd layers write, the second what the even ones write (layers counted
// from 0); one launch needs only the input, in the first, and the output, in
// the second. Either end in place takes no room there.
void DeviceNetwork::needed_floats(const PassEnds &ends, size_t floats[2]) const {
  floats[0] = ends.input_in_place() ? 0 : size_t(input_size_);
  floats[1] = 0;
  const size_t last = layers_.size() - 1;
  if (one_launch_) {
    if (!ends.output_in_place()) floats[1] = size_t(layers_[last].outputs);
    return;
  }
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (i == last && ends.output_in_place()) break;
    floats[(i + 1) % 2] = std::max(floats[(i + 1) % 2], size_t(layers_[i].outputs));
  }
}

void DeviceNetwork::one_row_floats(size_t floats[2]) const { needed_floats(PassEnds{}, floats); }

void DeviceNetwork::ensure_capacity(int batch, const PassEnds &ends) {
  size_t needed[2];
  needed_floats(ends, needed);
  for (int i = 0; i < 2; ++i) {
    needed[i] *= size_t(batch);
    if (needed[i] <= value_floats_[i]) continue;
    values_[i] = BufferObject();
    value_floats_[i] = 0;
    values_[i] = create_value_buffer(needed[i]);
    value_floats_[i] = needed[i];
  }
}

void DeviceNetwork::give_back_pass_memory(size_t floats, bool keep_output) {
  size_t one_row[2];
  one_row_floats(one_row);
  for (int i = 0; i < 2; ++i) {
    if (value_floats_[i] <= std::max(floats, one_row[i])) continue;
    if (keep_output && output_buffer_ == i && batch_ > 0) continue;
    values_[i] = BufferObject();
    value_floats_[i] = 0;
    if (output_buffer_ == i) batch_ = 0;
  }
  if (staging_.capacity() > std::max(floats, size_t(input_size_))) AlignedFloats().swap(staging_);
}

const float *DeviceNetwork::activated_input(const float *rows, int batch, float *own_rows) {
  if (input_activation_ == Activation::linear) return rows;
  if (own_rows != nullptr) {
    apply_activation(input_activation_, own_rows, size_t(batch), size_t(input_size_), 0,
                     size_t(input_size_));
    return own_rows;
  }
  staging_.resize(size_t(batch) * input_size_);
  activate_into(input_activation_, rows, staging_.data(), size_t(batch), size_t(input_size_));
  return staging_.data();
}

// The values before layer `index` (the output after the last, or after the
// one launch), as needed_floats places them.
cl_mem DeviceNetwork::values_of(const PassEnds &ends, size_t index) const {
  const size_t output = one_launch_ ? 1 : layers_.size();
  if (index == 0 && ends.input_in_place()) return ends.input.get();
  if (index == output && ends.output_in_place()) return ends.output.get();
  return values_[index % 2].get();
}

void DeviceNetwork::enqueue_pass(int batch, const PassEnds &ends) {
  if (one_launch_) {
    enqueue_one_launch(batch, values_of(ends, 0), values_of(ends, 1));
    output_buffer_ = 1;
    return;
  }
  for (size_t i = 0; i < layers_.size(); ++i) {
    enqueue_layer(int(i), values_of(ends, i), values_of(ends, i + 1), batch);
  }
  output_buffer_ = int(layers_.size() % 2);
}

// What the device wrote into a buffer over the host's memory is the host's
// only once the buffer is mapped (a mapping of it is `host` itself: no copy).
void DeviceNetwork::hand_to_host(cl_mem buffer, const float *host, size_t floats) {
  cl_int status = CL_SUCCESS;
  void *mapped = api_.EnqueueMapBuffer(queue_.get(), buffer, CL_TRUE, CL_MAP_READ, 0,
                                       floats * sizeof(float), 0, nullptr, nullptr, &status);
  check_status(status, "clEnqueueMapBuffer");
  check_status(api_.EnqueueUnmapMemObject(queue_.get(), buffer, mapped, 0, nullptr, nullptr),
               "clEnqueueUnmapMemObject");
  if (mapped != host) {
    throw Error(ErrorKind::device_failure, "the device mapped its output away from the host's");
  }
}

bool DeviceNetwork::forward(const float *rows, int batch, float *own_rows, AlignedFloats *output) {
  if (batch < 1) throw Error(ErrorKind::device_failure, "a forward pass needs at least one row");
  batch_ = 0;
  check_fits_kernel_index(static_cast<long long>(batch) * widest_, "the batch is");
  const size_t input_floats = size_t(batch) * input_size_;
  const size_t output_floats = size_t(batch) * layers_.back().outputs;
  // One launch applies the input layer's activation itself.
  const float *input = one_launch_ ? rows : activated_input(rows, batch, own_rows);
  PassEnds ends;
  if (input_floats * sizeof(float) >= kInPlaceBytes && runtime_.works_in_place(input)) {
    ends.input = in_place_buffer(CL_MEM_READ_ONLY, input, input_floats);
  }
  if (output != nullptr && output_floats * sizeof(float) >= kInPlaceBytes &&
      runtime_.host_memory()) {
    output->resize(output_floats);
    if (runtime_.works_in_place(output->data())) {
      ends.output = in_place_buffer(CL_MEM_READ_WRITE, output->data(), output_floats);
    }
  }
  ensure_capacity(batch, ends);
  try {
    if (!ends.input_in_place()) write(values_[0].get(), input, input_floats, false);
    enqueue_pass(batch, ends);
    if (ends.output_in_place()) hand_to_host(ends.output.get(), output->data(), output_floats);
  } catch (...) {
    api_.Finish(queue_.get());  // the pending commands still read the input
    throw;
  }
  check_status(api_.Finish(queue_.get()), "clFinish");
  if (ends.output_in_place()) return true;
  batch_ = batch;
  return false;
}

void DeviceNetwork::read_output(AlignedFloats &output) const {
  output.resize(size_t(batch_) * layers_.back().outputs);
  if (output.empty()) return;
  check_status(api_.EnqueueReadBuffer(queue_.get(), values_[output_buffer_].get(), CL_TRUE, 0,
                                      output.size() * sizeof(float), output.data(), 0, nullptr,
                                      nullptr),
               "clEnqueueReadBuffer");
}

}  // namespace brimwend::opencl
