// oneDNN's inner product per layer, relu fused as a post-op, its weights
// reordered once into the layout oneDNN picks for the shape. Built for
// oneDNN's OpenMP runtime (Debian's): its primitives take the thread count in
// force when they are made, so the chain sets it first.
#include <omp.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

#include <oneapi/dnnl/dnnl.hpp>

#include "peer_chains.h"
#include "plain_alternatives.h"

namespace brimwend::benchmarks {
namespace {

using dnnl::memory;

// The argument maps hold raw pointers into buffers_ and into the network's biases, so the network
// must outlive the chain and keep those arrays in place. The weights are the exception: the chain
// holds a reordered copy, made once in the constructor.
class OneDnnChain : public PeerChain {
 public:
  OneDnnChain(const Network &network, int threads)
      : network_(network), buffers_(network), engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    omp_set_num_threads(threads);
    const float *x = buffers_.input.data();
    float *y = buffers_.a.data();
    // Layers alternate between a and b so that none reads the buffer it writes. With widths 784,
    // 256, 256, 10 the three layers go input to a, a to b, b to a, and output_ ends on a.
    for (const Layer &layer : network.layers()) {
      add_layer(layer, const_cast<float *>(x), y);
      x = y;
      y = y == buffers_.a.data() ? buffers_.b.data() : buffers_.a.data();
    }
    output_ = x;
  }

  const float *run(const float *input) override {
    relu_input(network_, input, buffers_.input.data());
    for (std::size_t i = 0; i < layers_.size(); ++i) layers_[i].execute(stream_, arguments_[i]);
    // Execution on a stream may be asynchronous, so the output is complete only after the wait.
    stream_.wait();
    return output_;
  }

 private:
  void add_layer(const Layer &layer, float *x, float *y) {
    const auto inputs = memory::dim(layer.inputs), outputs = memory::dim(layer.outputs);
    const memory::desc source({1, inputs}, memory::data_type::f32, memory::format_tag::nc);
    const memory::desc any_weights({outputs, inputs}, memory::data_type::f32, memory::format_tag::any);
    const memory::desc bias({outputs}, memory::data_type::f32, memory::format_tag::x);
    const memory::desc destination({1, outputs}, memory::data_type::f32, memory::format_tag::nc);
    dnnl::post_ops relu;
    // The first 0.0f is the slope below zero: a sum of -2 after the bias becomes 0.
    relu.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(relu);
    const dnnl::inner_product_forward::primitive_desc plan(
        {dnnl::prop_kind::forward_inference, source, any_weights, bias, destination}, attributes,
        engine_);
    // The network's row-major weights, reordered into oneDNN's own layout.
    memory given({{outputs, inputs}, memory::data_type::f32, memory::format_tag::oi}, engine_,
                 const_cast<float *>(layer.weights.data()));
    memory weights(plan.weights_desc(), engine_);
    dnnl::reorder(given, weights).execute(stream_, given, weights);
    // `given` and the reorder are locals, so the copy has to finish before they go out of scope.
    stream_.wait();
    layers_.emplace_back(plan);
    // These memory objects wrap existing pointers without copying, while `weights` is a counted
    // handle whose storage the map keeps alive.
    arguments_.push_back({{DNNL_ARG_SRC, memory(source, engine_, x)},
                          {DNNL_ARG_WEIGHTS, weights},
                          {DNNL_ARG_BIAS, memory(bias, engine_, const_cast<float *>(layer.biases.data()))},
                          {DNNL_ARG_DST, memory(destination, engine_, y)}});
  }

  const Network &network_;
  ChainBuffers buffers_;
  dnnl::engine engine_;
  dnnl::stream stream_;
  std::vector<dnnl::inner_product_forward> layers_;
  std::vector<std::unordered_map<int, memory>> arguments_;
  const float *output_ = nullptr;
};

}  // namespace

std::unique_ptr<PeerChain> make_onednn_chain(const Network &network, int threads) {
  try {
    // Peer promises std::runtime_error, which dnnl::error is not, so it is rethrown as one.
    return std::make_unique<OneDnnChain>(network, threads);
  } catch (const dnnl::error &error) {
    throw std::runtime_error(std::string("oneDNN: ") + error.what());
  }
}

}  // namespace brimwend::benchmarks
