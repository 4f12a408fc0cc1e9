// The texts sent to the network library: the network's description and the
// input sample. Each builder returns a heap text (free with free()) or null
// when its buffer cannot be allocated.
#ifndef REQUEST_TEXTS_H
#define REQUEST_TEXTS_H

#include <stdint.h>

// [{"Width":I,"Height":1},{"Width":H,"Height":1}...,{"Width":O,"Height":1}]
char *build_layers_json(int32_t input_width, int32_t hidden_width, int32_t hidden_layers,
                        int32_t output_width);
// ["relu",...] with one entry per layer
char *build_activ_json(int32_t layer_count);
// [true,...] with one entry per layer
char *build_fully_json(int32_t layer_count);
// Megabytes (of 2^20 bytes) taken by the 32-bit weights and biases of the network.
double est_vram_mb_fc(int32_t input_width, int32_t hidden_width, int32_t hidden_layers,
                      int32_t output_width);
// [[[v,...]]]: one row of input_width pseudo-random values in 0..1, the same on every call.
char *make_input(int32_t input_width);

#endif
