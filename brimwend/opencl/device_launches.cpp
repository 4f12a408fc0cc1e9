// The launches of a forward pass: one for the whole network, or one per layer.
#include "device_network.h"

#include "kernel_source.h"
#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

// The size handed to OpenCL is that of the deduced type, so callers cast to cl_int where the
// kernel takes an integer. clSetKernelArg copies the value, which is why temporaries can be
// passed.
template <typename Value>
void set_argument(const OpenClApi &api, cl_kernel kernel, cl_uint index, const Value &value) {
  check_status(api.SetKernelArg(kernel, index, sizeof value, &value), "clSetKernelArg");
}

}  // namespace

void DeviceNetwork::enqueue_one_launch(int batch, cl_mem input, cl_mem output) {
  const KernelShape &shape = runtime_.kernel_shape();
  cl_kernel pass = pass_kernel_.get();
  set_argument(api_, pass, 0, params_.get());
  set_argument(api_, pass, 1, plan_.get());
  set_argument(api_, pass, 2, cl_int(layers_.size()));
  set_argument(api_, pass, 3, input);
  set_argument(api_, pass, 4, output);
  set_argument(api_, pass, 5, cl_int(input_activation_));
  set_argument(api_, pass, 6, cl_int(widest_));
  const PassLocalMemory local_memory = pass_local_memory(widest_, shape.local_size);
  // A null value with a size reserves local memory for each work-group instead of passing data.
  check_status(api_.SetKernelArg(pass, 7, local_memory.rows_bytes, nullptr), "clSetKernelArg");
  check_status(api_.SetKernelArg(pass, 8, local_memory.scratch_bytes, nullptr), "clSetKernelArg");
  // One work-group per row of the batch: 3 rows with a local size of 64 give 192 work-items in 3
  // groups.
  const size_t global = size_t(batch) * shape.local_size;
  const size_t local = size_t(shape.local_size);
  check_status(api_.EnqueueNDRangeKernel(queue_.get(), pass, 1, nullptr, &global, &local, 0,
                                         nullptr, nullptr),
               "clEnqueueNDRangeKernel");
}

// An enqueued launch keeps the argument values it was given, so the one dense kernel can be set
// anew for the next layer while earlier launches are still pending.
void DeviceNetwork::enqueue_layer(int index, cl_mem input, cl_mem output, int batch) {
  const KernelShape &shape = runtime_.kernel_shape();
  const Layer &layer = layers_[size_t(index)];
  cl_kernel dense = dense_kernel_.get();
  // Each layer has two entries in weights_, weights at the even index and biases after them: layer
  // 3 uses 6 and 7.
  set_argument(api_, dense, 0, weights_[2 * size_t(index)].buffer.get());
  set_argument(api_, dense, 1, weights_[2 * size_t(index) + 1].buffer.get());
  set_argument(api_, dense, 2, input);
  set_argument(api_, dense, 3, output);
  set_argument(api_, dense, 4, cl_int(layer.inputs));
  set_argument(api_, dense, 5, cl_int(layer.outputs));
  set_argument(api_, dense, 6, cl_int(layer.activation));
  // Rounded up so that a last, partly filled group still covers the remaining outputs: 10 outputs
  // at 4 per group make 3 groups. The second dimension is the sample, with a local size of 1, so
  // no group spans two samples.
  const size_t groups = size_t((layer.outputs + shape.rows_per_group - 1) / shape.rows_per_group);
  const size_t global[2] = {groups * shape.local_size, size_t(batch)};
  const size_t local[2] = {size_t(shape.local_size), 1};
  check_status(api_.EnqueueNDRangeKernel(queue_.get(), dense, 2, nullptr, global, local, 0,
                                         nullptr, nullptr),
               "clEnqueueNDRangeKernel");
  // Softmax needs a row's complete values, which several groups may have written, so a second
  // launch rewrites the output buffer in place. The queue is created without out-of-order
  // execution, so this launch starts after the dense one has finished.
  if (layer.activation != Activation::softmax) return;
  cl_kernel normalise = softmax_kernel_.get();
  set_argument(api_, normalise, 0, output);
  set_argument(api_, normalise, 1, cl_int(layer.outputs));
  const size_t rows_global = size_t(batch) * shape.local_size;
  const size_t rows_local = size_t(shape.local_size);
  check_status(api_.EnqueueNDRangeKernel(queue_.get(), normalise, 1, nullptr, &rows_global,
                                         &rows_local, 0, nullptr, nullptr),
               "clEnqueueNDRangeKernel");
}

}  // namespace brimwend::opencl
