// Built with its own instruction-set flags: nothing but Eigen may live here,
// so no inline function compiled for AVX2 is shared with the portable code
// (activation.h, included through dense_kernel.h, declares only an enum and
// out-of-line functions).
#include <Eigen/Core>

#include "cpu/dense_kernel.h"

namespace brimwend {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// max(v, 0) with a NaN operand winning, as the activation rule wants; still
// vectorised (a compare and a blend more per packet). Eigen 3.4 offers this
// maximum only as its internal functor.
template <typename Values>
void relu_keeping_nan(Values &&y) {
  using MaxKeepingNan = Eigen::internal::scalar_max_op<float, float, Eigen::PropagateNaN>;
  y = y.binaryExpr(y.Constant(y.rows(), y.cols(), 0.0f), MaxKeepingNan());
}

bool dense_rows_eigen(const DenseArgs &a, std::size_t first, std::size_t last) {
  if (last <= first) return true;
  const Eigen::Index count = static_cast<Eigen::Index>(last - first);
  const Eigen::Index inputs = static_cast<Eigen::Index>(a.inputs);
  const bool relu = a.activation == Activation::relu;
  Eigen::Map<const RowMatrix> w(a.w + first * a.inputs, count, inputs);
  Eigen::Map<const Eigen::VectorXf> b(a.b + first, count);
  if (a.rows == 1) {
    Eigen::Map<const Eigen::VectorXf> x(a.x, inputs);
    Eigen::Map<Eigen::VectorXf> y(a.y + first, count);
    y = b;
    y.noalias() += w * x;
    if (relu) relu_keeping_nan(y);
  } else {
    Eigen::Map<const RowMatrix> x(a.x, static_cast<Eigen::Index>(a.rows), inputs);
    Eigen::Map<RowMatrix, 0, Eigen::OuterStride<>> y(
        a.y + first, static_cast<Eigen::Index>(a.rows), count, Eigen::OuterStride<>(a.outputs));
    y.rowwise() = b.transpose();
    y.noalias() += x * w.transpose();
    if (relu) relu_keeping_nan(y);
  }
  return relu || a.activation == Activation::linear;
}

}  // namespace brimwend
