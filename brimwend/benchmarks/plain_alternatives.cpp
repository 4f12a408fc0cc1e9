// Built with the same instruction-set flags as brimwend's Eigen kernel, so the
// comparison is of the method, not of the compiler flags.
#include "plain_alternatives.h"

#include <Eigen/Core>
#include <cblas.h>

namespace brimwend::benchmarks {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The steps both libraries share. `product` must overwrite all of y with weights times x, since
// the bias is then added in place. The returned pointer leads into `buffers`, so its values last
// until the next pass on them.
template <typename Product>
const float *run_chain(const Network &network, const float *input, ChainBuffers &buffers,
                       Product product) {
  relu_input(network, input, buffers.input.data());
  const float *x = buffers.input.data();
  float *y = buffers.a.data();
  for (const Layer &layer : network.layers()) {
    product(layer, x, y);
    Eigen::Map<Eigen::VectorXf> values(y, static_cast<Eigen::Index>(layer.outputs));
    // Each value depends only on itself, so y can be overwritten as it is read: a product of -3
    // with bias 1 gives -2, then 0.
    values = (values + Eigen::Map<const Eigen::VectorXf>(layer.biases.data(), values.size()))
                 .cwiseMax(0.0f);
    x = y;
    y = y == buffers.a.data() ? buffers.b.data() : buffers.a.data();
  }
  return x;
}

}  // namespace

void relu_input(const Network &network, const float *input, float *activated) {
  const auto inputs = static_cast<Eigen::Index>(network.input_size());
  Eigen::Map<Eigen::VectorXf>(activated, inputs) =
      Eigen::Map<const Eigen::VectorXf>(input, inputs).cwiseMax(0.0f);
}

const float *eigen_chain(const Network &network, const float *input, ChainBuffers &buffers) {
  return run_chain(network, input, buffers, [](const Layer &layer, const float *x, float *y) {
    const auto rows = static_cast<Eigen::Index>(layer.outputs);
    const auto cols = static_cast<Eigen::Index>(layer.inputs);
    // noalias spares Eigen a temporary for the product; it holds because run_chain never passes
    // one buffer as both x and y.
    Eigen::Map<Eigen::VectorXf>(y, rows).noalias() =
        Eigen::Map<const RowMatrix>(layer.weights.data(), rows, cols) *
        Eigen::Map<const Eigen::VectorXf>(x, cols);
  });
}

const float *openblas_chain(const Network &network, const float *input, ChainBuffers &buffers) {
  return run_chain(network, input, buffers, [](const Layer &layer, const float *x, float *y) {
    const int rows = static_cast<int>(layer.outputs);
    const int cols = static_cast<int>(layer.inputs);
    // Beta 0 keeps what an earlier layer left in y out of the sum. Rows are packed, hence cols as
    // the leading dimension.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, layer.weights.data(), cols, x, 1,
                0.0f, y, 1);
  });
}

// Set for the whole process, not for one chain.
void openblas_threads(int threads) { openblas_set_num_threads(threads); }

}  // namespace brimwend::benchmarks
