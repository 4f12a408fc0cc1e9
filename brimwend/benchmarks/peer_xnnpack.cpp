// XNNPACK's fully connected operator per layer, relu fused as its output
// range, on a pthreadpool of the given number of threads (none for one: the
// caller runs it). The operators pack the weights when they are made and are
// set up once on the chain's fixed buffers, so a pass only runs them.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <pthreadpool.h>
#include <xnnpack.h>

#include "peer_chains.h"
#include "plain_alternatives.h"

namespace brimwend::benchmarks {
namespace {

void check(xnn_status status, const char *what) {
  if (status != xnn_status_success) {
    throw std::runtime_error(std::string("XNNPACK: ") + what + " failed with status " +
                             std::to_string(int(status)));
  }
}

class XnnpackChain : public PeerChain {
 public:
  XnnpackChain(const Network &network, int threads) : network_(network), buffers_(network) {
    static const xnn_status initialised = xnn_initialize(nullptr);
    check(initialised, "xnn_initialize");
    if (threads > 1) {
      pool_.reset(pthreadpool_create(std::size_t(threads)));
      if (pool_ == nullptr) throw std::runtime_error("pthreadpool_create failed");
    }
    const float *x = buffers_.input.data();
    float *y = buffers_.a.data();
    for (const Layer &layer : network.layers()) {
      add_layer(layer, x, y);
      x = y;
      y = y == buffers_.a.data() ? buffers_.b.data() : buffers_.a.data();
    }
    output_ = x;
  }

  const float *run(const float *input) override {
    relu_input(network_, input, buffers_.input.data());
    for (const Operator &op : operators_) {
      check(xnn_run_operator(op.get(), pool_.get()), "xnn_run_operator");
    }
    return output_;
  }

 private:
  void add_layer(const Layer &layer, const float *x, float *y) {
    xnn_operator_t op = nullptr;
    // Weights as the network keeps them, outputs x inputs.
    check(xnn_create_fully_connected_nc_f32(layer.inputs, layer.outputs, layer.inputs, layer.outputs,
                                            layer.weights.data(), layer.biases.data(), 0.0f,
                                            INFINITY, 0, &op),
          "xnn_create_fully_connected_nc_f32");
    operators_.emplace_back(op, xnn_delete_operator);
    check(xnn_setup_fully_connected_nc_f32(op, 1, x, y, pool_.get()),
          "xnn_setup_fully_connected_nc_f32");
  }

  const Network &network_;
  ChainBuffers buffers_;
  using Operator = std::unique_ptr<xnn_operator, decltype(&xnn_delete_operator)>;
  // Declared before the operators, which run on it, so it ends after them.
  std::unique_ptr<pthreadpool, decltype(&pthreadpool_destroy)> pool_{nullptr, pthreadpool_destroy};
  std::vector<Operator> operators_;
  const float *output_ = nullptr;
};

}  // namespace

std::unique_ptr<PeerChain> make_xnnpack_chain(const Network &network, int threads) {
  return std::make_unique<XnnpackChain>(network, threads);
}

}  // namespace brimwend::benchmarks
