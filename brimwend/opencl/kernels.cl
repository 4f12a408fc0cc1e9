/* The backend's kernels, built once per process. The host defines, as
   build options, LOCAL_SIZE (work-items per group, a power of two),
   ROWS_PER_GROUP (output rows per work-group), CONTIGUOUS_COLUMNS (0 or 1),
   VECTOR_WIDTH (4, 8 or 16 floats per load), and every constant it shares
   with these kernels (host_constant_definitions in kernel_source.cpp). */
#if VECTOR_WIDTH == 16
typedef float16 floatv;
#define VLOAD vload16
float horizontal_sum(float16 v) {
  const float8 h8 = v.lo + v.hi;
  const float4 h4 = h8.lo + h8.hi;
  return (h4.x + h4.y) + (h4.z + h4.w);
}
#elif VECTOR_WIDTH == 8
typedef float8 floatv;
#define VLOAD vload8
float horizontal_sum(float8 v) {
  const float4 h4 = v.lo + v.hi;
  return (h4.x + h4.y) + (h4.z + h4.w);
}
#else
typedef float4 floatv;
#define VLOAD vload4
float horizontal_sum(float4 v) { return (v.x + v.y) + (v.z + v.w); }
#endif
/* The ACT_<NAME> activation codes and the constants are defined at build
   time from the host's. The rule for non-finite and extreme values is the host's: NaN passes
   through (the comparisons send it to the branch that returns it), tanh and
   sigmoid reach their limits for large magnitudes. */
float activate(float v, int activation) {
  switch (activation) {
    case ACT_RELU: return v < 0.0f ? 0.0f : v;
    case ACT_SIGMOID: return 1.0f / (1.0f + exp(-v));
    case ACT_TANH: return fabs(v) > TANH_SATURATION ? copysign(1.0f, v) : tanh(v);
    case ACT_LEAKY_RELU: return v < 0.0f ? LEAKY_RELU_SLOPE * v : v;
    default: return v;
  }
}

/* The larger of two values, or NaN when either is NaN. */
float largest_or_nan(float a, float b) { return (isnan(a) || a > b) ? a : b; }

/* A softmax term before normalisation. */
float softmax_term(float v, float largest) { return v == largest ? 1.0f : exp(v - largest); }

/* Rows are stored unpadded, as the host holds them: whole vectors are read
   with unaligned vector loads, the columns past the last whole vector one by
   one. */

/* output = activation(weights x input + biases), one sample per group row of
   the range. A work-group owns ROWS_PER_GROUP output rows: its work-items
   share the columns in vector loads of VECTOR_WIDTH floats and then sum
   their partial dot products in local memory. A softmax layer is stored
   before its activation; softmax_rows finishes it. */
__kernel __attribute__((reqd_work_group_size(LOCAL_SIZE, 1, 1)))
void dense_layer(__global const float *weights, __global const float *biases,
                 __global const float *input, __global float *output,
                 int in, int out, int activation) {
  const int lid = get_local_id(0);
  const int first_row = get_group_id(0) * ROWS_PER_GROUP;
  const int sample = get_global_id(1);
  const int in_vectors = in / VECTOR_WIDTH;
  input += sample * in;

  /* Rows past the end repeat the last row: the result is never stored, and
     the inner loop stays free of branches. */
  __global const float *row[ROWS_PER_GROUP];
  floatv sum[ROWS_PER_GROUP];
  float tail[ROWS_PER_GROUP];
  for (int r = 0; r < ROWS_PER_GROUP; ++r) {
    row[r] = weights + min(first_row + r, out - 1) * in;
    sum[r] = (floatv)(0.0f);
    tail[r] = 0.0f;
  }
#if CONTIGUOUS_COLUMNS
  /* A CPU device runs a group's items one after another on one core: each
     item streams its own contiguous stretch of the rows. */
  const int chunk = (in_vectors + LOCAL_SIZE - 1) / LOCAL_SIZE;
  const int begin = lid * chunk;
  const int end = min(begin + chunk, in_vectors);
  for (int k = begin; k < end; ++k) {
#else
  /* A GPU runs the items side by side: neighbouring items read neighbouring
     vectors, so each step of the group is one coalesced read. */
  for (int k = lid; k < in_vectors; k += LOCAL_SIZE) {
#endif
    const floatv x = VLOAD(k, input);
    for (int r = 0; r < ROWS_PER_GROUP; ++r) sum[r] += VLOAD(k, row[r]) * x;
  }
  for (int k = in_vectors * VECTOR_WIDTH + lid; k < in; k += LOCAL_SIZE) {
    const float x = input[k];
    for (int r = 0; r < ROWS_PER_GROUP; ++r) {
      /* A statement of its own, so that it is rounded before the sum, as in
         the vector lanes: no fused multiply-add across the overflow. */
      const float product = row[r][k] * x;
      tail[r] += product;
    }
  }

  __local float partial[ROWS_PER_GROUP][LOCAL_SIZE];
  for (int r = 0; r < ROWS_PER_GROUP; ++r) {
    partial[r][lid] = horizontal_sum(sum[r]) + tail[r];
  }
  barrier(CLK_LOCAL_MEM_FENCE);
#if !CONTIGUOUS_COLUMNS
  for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {
    if (lid < span) {
      for (int r = 0; r < ROWS_PER_GROUP; ++r) partial[r][lid] += partial[r][lid + span];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
#endif
  /* A group may own more rows than it has items: each item stores every
     LOCAL_SIZE-th row. */
  for (int r = lid; r < ROWS_PER_GROUP && first_row + r < out; r += LOCAL_SIZE) {
#if CONTIGUOUS_COLUMNS
    /* Few items, run in turn: one pass by the item that stores the row beats
       a tree of barriers. */
    float total = 0.0f;
    for (int i = 0; i < LOCAL_SIZE; ++i) total += partial[r][i];
#else
    const float total = partial[r][0];
#endif
    const int out_row = first_row + r;
    const float value = total + biases[out_row];
    output[sample * out + out_row] =
        activation == ACT_SOFTMAX ? value : activate(value, activation);
  }
}

/* Softmax over the n values of one row, by one work-group, in global or in
   local memory: the largest value is subtracted before exp so that it cannot
   overflow. A value equal to the largest weighs 1 even when both are
   infinite (the +inf values of a row share it, a row of -inf is uniform); a
   NaN anywhere makes the whole row NaN. `scratch` holds LOCAL_SIZE floats. */
#define SOFTMAX_ROW_IN_GROUP(name, space)                                       \
  void name(space float *row, int n, __local float *scratch) {                  \
    const int lid = get_local_id(0);                                            \
    float largest = -INFINITY;                                                  \
    for (int k = lid; k < n; k += LOCAL_SIZE) largest = largest_or_nan(largest, row[k]); \
    scratch[lid] = largest;                                                     \
    barrier(CLK_LOCAL_MEM_FENCE);                                               \
    for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {                     \
      if (lid < span) scratch[lid] = largest_or_nan(scratch[lid], scratch[lid + span]); \
      barrier(CLK_LOCAL_MEM_FENCE);                                             \
    }                                                                           \
    largest = scratch[0];                                                       \
    barrier(CLK_LOCAL_MEM_FENCE);                                               \
    float total = 0.0f;                                                         \
    for (int k = lid; k < n; k += LOCAL_SIZE) total += softmax_term(row[k], largest); \
    scratch[lid] = total;                                                       \
    barrier(CLK_LOCAL_MEM_FENCE);                                               \
    for (int span = LOCAL_SIZE / 2; span > 0; span >>= 1) {                     \
      if (lid < span) scratch[lid] += scratch[lid + span];                      \
      barrier(CLK_LOCAL_MEM_FENCE);                                             \
    }                                                                           \
    total = scratch[0];                                                         \
    for (int k = lid; k < n; k += LOCAL_SIZE) row[k] = softmax_term(row[k], largest) / total; \
    barrier(CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE);                        \
  }
SOFTMAX_ROW_IN_GROUP(softmax_global_row, __global)
SOFTMAX_ROW_IN_GROUP(softmax_local_row, __local)

/* Softmax over each sample's row of n values, one work-group per sample. */
__kernel __attribute__((reqd_work_group_size(LOCAL_SIZE, 1, 1)))
void softmax_rows(__global float *values, int n) {
  __local float scratch[LOCAL_SIZE];
  softmax_global_row(values + get_group_id(0) * n, n, scratch);
}

/* A vector of local memory, gathered value by value (Oclgrind's check of
   uninitialised values breaks on vector reads of local memory). */
floatv local_vector(__local const float *p) {
#if VECTOR_WIDTH == 16
  return (float16)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11],
                   p[12], p[13], p[14], p[15]);
#elif VECTOR_WIDTH == 8
  return (float8)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
#else
  return (float4)(p[0], p[1], p[2], p[3]);
#endif
}

/* A whole forward pass of a small network in one launch, one work-group per
   sample: the layers' values stay in local memory, each item computes whole
   output rows, and a barrier separates the layers. `params` holds every
   layer's weights (row-major) and biases; `plan` holds, per layer, its
   PLAN_<FIELD> integers. `floats` holds two rows of the widest layer,
   `scratch` LOCAL_SIZE floats. */
__kernel __attribute__((reqd_work_group_size(LOCAL_SIZE, 1, 1)))
void network_pass(__global const float *params, __global const int *plan, int layers,
                  __global const float *input, __global float *output,
                  int input_activation, int widest,
                  __local float *floats, __local float *scratch) {
  const int lid = get_local_id(0);
  const int sample = get_group_id(0);
  /* The row in use starts at x, the next one at y. */
  int x = 0, y = widest;

  const int in = plan[PLAN_INPUTS];  /* the first layer's */
  input += sample * in;
  for (int k = lid; k < in; k += LOCAL_SIZE) {
    floats[x + k] = input_activation == ACT_SOFTMAX
                        ? input[k]
                        : activate(input[k], input_activation);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (input_activation == ACT_SOFTMAX) softmax_local_row(floats + x, in, scratch);

  int out = in;
  for (int l = 0; l < layers; ++l) {
    __global const int *step = plan + PLAN_STRIDE * l;
    const int inputs = step[PLAN_INPUTS];
    out = step[PLAN_OUTPUTS];
    const int activation = step[PLAN_ACTIVATION];
    __global const float *weights = params + step[PLAN_WEIGHTS_OFFSET];
    __global const float *biases = params + step[PLAN_BIASES_OFFSET];
    for (int o = lid; o < out; o += LOCAL_SIZE) {
      __global const float *row = weights + o * inputs;
      float total = 0.0f;
      int k = 0;
#if CONTIGUOUS_COLUMNS
      /* A CPU device runs an item's loop on one core, where whole vectors
         pay; a GPU's items run side by side, each on its own row, and read
         value by value. */
      floatv sum = (floatv)(0.0f);
      for (; k + VECTOR_WIDTH <= inputs; k += VECTOR_WIDTH) {
        sum += VLOAD(0, row + k) * local_vector(floats + x + k);
      }
      total = horizontal_sum(sum);
#endif
      for (; k < inputs; ++k) {
        /* Rounded before the sum, as in dense_layer. */
        const float product = row[k] * floats[x + k];
        total += product;
      }
      const float value = total + biases[o];
      floats[y + o] = activation == ACT_SOFTMAX ? value : activate(value, activation);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (activation == ACT_SOFTMAX) softmax_local_row(floats + y, out, scratch);
    const int swap = x;
    x = y;
    y = swap;
  }
  output += sample * out;
  for (int k = lid; k < out; k += LOCAL_SIZE) output[k] = floats[x + k];
}
