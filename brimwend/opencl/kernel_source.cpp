#include "kernel_source.h"

namespace brimwend::opencl {

const char *const kernel_source = R"CLC(
#define ACT_LINEAR 0
#define ACT_RELU 1
#define ACT_SIGMOID 2
#define ACT_TANH 3
#define ACT_LEAKY_RELU 4

float activate(float v, int activation, float leaky_slope) {
  switch (activation) {
    case ACT_RELU: return v > 0.0f ? v : 0.0f;
    case ACT_SIGMOID: return 1.0f / (1.0f + exp(-v));
    case ACT_TANH: return tanh(v);
    case ACT_LEAKY_RELU: return v > 0.0f ? v : leaky_slope * v;
    default: return v;
  }
}

/* output = activation(weights x input + biases), one sample per group row of
   the range. A work-group owns ROWS_PER_GROUP output rows: its work-items
   share the columns in float4 steps and then sum their partial dot products
   in local memory. Rows are padded to a multiple of four floats with zeros, and
   so are the input rows. */
__kernel __attribute__((reqd_work_group_size(LOCAL_SIZE, 1, 1)))
void dense_layer(__global const float4 *weights, __global const float *biases,
                 __global const float4 *input, __global float *output,
                 int in4, int out, int out_stride, int activation, float leaky_slope) {
  const int lid = get_local_id(0);
  const int first_row = get_group_id(0) * ROWS_PER_GROUP;
  const int sample = get_global_id(1);
  input += sample * in4;

  /* Rows past the end repeat the last row: the result is never stored, and
     the inner loop stays free of branches. */
  __global const float4 *row[ROWS_PER_GROUP];
  float4 sum[ROWS_PER_GROUP];
  for (int r = 0; r < ROWS_PER_GROUP; ++r) {
    row[r] = weights + min(first_row + r, out - 1) * in4;
    sum[r] = (float4)(0.0f);
  }
#if CONTIGUOUS_COLUMNS
  /* A CPU device runs a group's items one after another on one core: each
     item streams its own contiguous stretch of the rows. */
  const int chunk = (in4 + LOCAL_SIZE - 1) / LOCAL_SIZE;
  const int begin = lid * chunk;
  const int end = min(begin + chunk, in4);
  for (int k = begin; k < end; ++k) {
#else
  /* A GPU runs the items side by side: neighbouring items read neighbouring
     float4s, so each step of the group is one coalesced read. */
  for (int k = lid; k < in4; k += LOCAL_SIZE) {
#endif
    const float4 x = input[k];
    for (int r = 0; r < ROWS_PER_GROUP; ++r) sum[r] += row[r][k] * x;
  }

  __local float partial[ROWS_PER_GROUP][LOCAL_SIZE];
  for (int r = 0; r < ROWS_PER_GROUP; ++r) {
    partial[r][lid] = (sum[r].x + sum[r].y) + (sum[r].z + sum[r].w);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
#if CONTIGUOUS_COLUMNS
  /* Few items, run in turn: one pass by the item that stores the row beats a
     tree of barriers. */
  float total = 0.0f;
  if (lid < ROWS_PER_GROUP) {
    for (int i = 0; i < LOCAL_SIZE; ++i) total += partial[lid][i];
  }
#else
  for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {
    if (lid < span) {
      for (int r = 0; r < ROWS_PER_GROUP; ++r) partial[r][lid] += partial[r][lid + span];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  const float total = partial[lid % ROWS_PER_GROUP][0];
#endif
  const int out_row = first_row + lid;
  if (lid < ROWS_PER_GROUP && out_row < out) {
    const float v = total + biases[out_row];
    output[sample * out_stride + out_row] = activate(v, activation, leaky_slope);
  }
}

/* Softmax over the first n values of each sample's row, one work-group per
   sample: the largest value is subtracted before exp so that it cannot
   overflow. */
__kernel __attribute__((reqd_work_group_size(LOCAL_SIZE, 1, 1)))
void softmax_rows(__global float *values, int n, int stride) {
  const int lid = get_local_id(0);
  __global float *row = values + get_group_id(0) * stride;
  __local float scratch[LOCAL_SIZE];

  float largest = -INFINITY;
  for (int k = lid; k < n; k += LOCAL_SIZE) largest = fmax(largest, row[k]);
  scratch[lid] = largest;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {
    if (lid < span) scratch[lid] = fmax(scratch[lid], scratch[lid + span]);
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  largest = scratch[0];
  barrier(CLK_LOCAL_MEM_FENCE);

  float total = 0.0f;
  for (int k = lid; k < n; k += LOCAL_SIZE) total += exp(row[k] - largest);
  scratch[lid] = total;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {
    if (lid < span) scratch[lid] += scratch[lid + span];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  total = scratch[0];
  for (int k = lid; k < n; k += LOCAL_SIZE) row[k] = exp(row[k] - largest) / total;
}

/* Does nothing: launching it and waiting measures the fixed cost of one
   round trip to the device. */
__kernel void empty_kernel(void) {}
)CLC";

}  // namespace brimwend::opencl
