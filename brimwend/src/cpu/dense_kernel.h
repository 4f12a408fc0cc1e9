// The products a CPU pass is made of: a block of a layer's outputs for
// every input row, bias included, activation not; and the by-input sums of
// a one-row pass. Which of them a pass runs is the path's (cpu_paths.h).
#ifndef BRIMWEND_DENSE_KERNEL_H
#define BRIMWEND_DENSE_KERNEL_H

#include <cstddef>

#include "core/activation.h"

namespace brimwend {

struct DenseArgs {
  const float *x;     // rows x inputs, row-major
  std::size_t rows;
  std::size_t inputs;
  const float *w;     // outputs x inputs, row-major
  const float *b;     // outputs
  std::size_t outputs;
  float *y;           // rows x outputs, row-major
  Activation activation;  // of this layer's outputs
  // Row-block kernels only: the weights come from the cache the cores
  // share, so each block's lines are asked for kFetchAheadBytes ahead.
  bool fetch_ahead = false;
};

// y[r][o] = b[o] + sum_i x[r][i] * w[o][i] for o in [first, last). Returns
// true when it has also applied the activation (a kernel may fuse the cheap
// ones into the same pass); the caller applies it otherwise.
using DenseKernel = bool (*)(const DenseArgs &args, std::size_t first, std::size_t last);

// Weights for summing by input: panels of kByInputPanel outputs (the last
// one narrower), each input-major, so a panel's rows are one contiguous
// stream: w[o][i] is at o0 * inputs + i * width + (o - o0) for the panel at
// o0 of that width.
constexpr std::size_t kByInputPanel = 64;
std::size_t by_input_index(std::size_t o, std::size_t i, std::size_t inputs, std::size_t outputs);

// Weights in row blocks, for dot products of eight rows at a time that read
// them as one stream: each group of eight rows keeps its place (the group at
// row o starts at o * inputs) and holds its weights in blocks of eight
// inputs, a block holding the eight rows' eight weights one row after
// another; the last block of t < 8 inputs holds the rows' t weights so.
// Rows past the last whole group stay row-major.
//
// The row-block kernels read a block (eight rows' eight weights, 256 bytes)
// a step, and at the first step in each 4 KB page ask for the next page's
// first line: the processor stops fetching ahead at a page's end and starts
// again only once the stream has missed in the next one, huge pages too.
// On a 2-core virtual machine, one-row passes took 0.80 to 0.93 of the time
// at XL1 and 0.87 to 0.94 at XL2, whose weights stream from memory, and 0.96
// to 1.02 at M3 to L2, whose weights the shared cache holds (paired medians
// of 12 interleaved rounds, two builds in one process, each loaded first).
// Where the shared cache holds them (DenseArgs::fetch_ahead), they also ask
// for each line 1 KB ahead: from there the processor's own fetching ahead
// is slower than the kernel's reading, and a plain read of the weights with
// such requests took 0.88 to 0.94 of the time without. From memory the
// same requests made the kernels slower (cpu_plan.cpp).
constexpr std::size_t kRowBlockBytes = 8 * 8 * sizeof(float);
constexpr std::size_t kFetchPageBytes = 4096;
constexpr std::size_t kFetchAheadBytes = 1024;
std::size_t row_blocks_index(std::size_t o, std::size_t i, std::size_t inputs,
                             std::size_t outputs);

// sums[o] = fma(x[i], w[o][i], sums[o]) for i from first to last - 1 in that
// order, for every o in [0, outputs), with w in panels as above.
using ByInputKernel = void (*)(const float *x, const float *w, std::size_t first,
                               std::size_t last, std::size_t inputs, std::size_t outputs,
                               float *sums);

// The by-input sums of a one-row text's first panel (its first
// kByInputPanel outputs, of a layer that has that many), the values read as
// they are summed: from p, the column `first`'s number (each later one
// after a comma), eight numbers of nine bytes (text/nine_byte_decimals.h)
// at a time into x[first, last) and, as each eight are read, into
// sums[0, kByInputPanel) as ByInputKernel sums them. Stops before the first
// eight not all of that form, too near `end` for a step
// (kShortDecimalsWindow), or past `last`; returns how many were read (a
// multiple of eight) and leaves p at the separator after the last of them.
// Values so read are finite and +0 or more, and get no activation: call it
// only where the input layer's activation leaves such values as they are.
using ReadingByInputKernel = std::size_t (*)(const char *&p, const char *end, const float *w,
                                             std::size_t first, std::size_t last, float *x,
                                             float *sums);

// Plain loops, for any processor; fuses nothing.
bool dense_rows_portable(const DenseArgs &args, std::size_t first, std::size_t last);
// Eigen's products, built with the build's instruction set (AVX2 and FMA on
// x86-64); fuses linear and relu. An output's order of summation depends on
// the block it is computed in: a pass always cuts a layer the same way.
bool dense_rows_eigen(const DenseArgs &args, std::size_t first, std::size_t last);

#if defined(BRIMWEND_AVX2_BUILD)
// Built for AVX2 and FMA; run only where the processor has both.
// Row by row, each output a dot product eight lanes wide, so one row's
// weights stream past once; fuses linear and relu.
bool dot_rows_avx2(const DenseArgs &args, std::size_t first, std::size_t last);
// The same dot products, bit for bit, with args.w in row blocks (above) and
// `first` a multiple of eight.
bool dot_row_blocks_avx2(const DenseArgs &args, std::size_t first, std::size_t last);
// The by-input sums above, eight lanes of outputs at a time.
void accumulate_by_input_avx2(const float *x, const float *w, std::size_t first,
                              std::size_t last, std::size_t inputs, std::size_t outputs,
                              float *sums);
// Built for AVX-512F as well; run only where the processor has it, AVX2 and
// FMA. The row-block dot products and the by-input sums above, each the
// same operations and bits as its avx2 kernel, in 512-bit registers.
bool dot_row_blocks_avx512(const DenseArgs &args, std::size_t first, std::size_t last);
void accumulate_by_input_avx512(const float *x, const float *w, std::size_t first,
                                std::size_t last, std::size_t inputs, std::size_t outputs,
                                float *sums);
// The first panel's by-input sums read from text, as above, in 512-bit
// registers: the same bits as the avx2 and avx512 by-input sums.
std::size_t read_and_accumulate_by_input_avx512(const char *&p, const char *end, const float *w,
                                                std::size_t first, std::size_t last, float *x,
                                                float *sums);
#endif

}  // namespace brimwend

#endif
