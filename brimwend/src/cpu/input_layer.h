// The first layer of a one-row pass, summed input by input from an
// input-major copy of its weights, in parts of the row whose partial sums
// meet at the end: each part needs only its own stretch of the input and of
// the weights, so two threads share the layer without either waiting for
// the other's values, and each part of a text can be read by the thread
// that sums it. A caller whose helper has lost its core (a busy machine)
// takes the parts the helper has not, and waits for one part at most. The
// parts are fixed by the shape and added in a fixed order, so a row's sums
// are the same bits whichever thread ran which part, and whether the row
// came as text or as floats. A later layer of a one-row pass may be summed
// by input too, whole, or split by panels of outputs (see
// sums_hidden_layer_by_input).
#ifndef BRIMWEND_INPUT_LAYER_H
#define BRIMWEND_INPUT_LAYER_H

#include <cstddef>

#include "cpu/cpu_backend.h"

namespace brimwend {

class Network;
struct Layer;

// Where the processor has AVX2 and FMA, a first layer with less than this
// many bytes of weights is summed by input: each core then streams its half
// of the weights from its own cache, one run of memory, with no sums across
// lanes. Larger ones are split by output rows (kSplitWeightBytes): a first
// layer of 1.6 MB, whose halves nearly fill the cores' 1 MB caches, ran 2 to
// 5 % faster that way. The copy costs as much memory again.
constexpr std::size_t kByInputMaxWeightBytes = std::size_t{3} * 512 * 1024;
// Fewer inputs than this are summed the ordinary way: each part gets at
// least eight.
constexpr std::size_t kByInputMinInputs = 8 * kInputParts;

// Whether a one-row pass of this network sums its first layer by input.
bool sums_input_layer_by_input(const Network &network);
// Whether a one-row pass sums a later layer by input: one narrower than
// kSplitWeightBytes, which automatic mode keeps on one thread, and at least a
// panel wide. There, summing from an input-major copy beat dot products of
// the weight rows (one run of memory, no sums across lanes): M1's 256 x 256
// layer made its pass 0.88 to 0.93 times as long. Split layers gained
// little or lost (M3's 512 x 512: 0.97 to 0.99; M2's 384 x 384: 1.02). When
// two threads are asked for, such a layer is split by whole panels.
bool sums_hidden_layer_by_input(const Layer &layer);

// Whether the parts go to two threads: always when the creation call asked
// for two, never for one. Automatic mode splits a first layer of
// kSplitWeightBytes or more, like any layer; below that, whether the
// hand-off pays for the half it saves depends on the machine, and the
// network's passes find out (split_choice.h).
enum class PartsSplit { never, always, when_it_pays };
PartsSplit input_parts_split(const Network &network);
// The first column of part p (of kInputParts); part kInputParts starts at
// the row's end. Multiples of eight, so a part keeps whole vectors of input.
std::size_t input_part_start(std::size_t inputs, std::size_t part);

// Makes the workspace's input-major weights current for every layer a
// one-row pass sums by input.
void prepare_layers_by_input(const Network &network, CpuWorkspace &workspace);
// Sizes the first layer's partial sums.
void prepare_input_layer(const Network &network, CpuWorkspace &workspace);
// y[o] = b[o] + the fused chain of x[i] * w[o][i] in input order, for the
// outputs [first, last) of a layer summed by input: first a multiple of
// kByInputPanel, and last too unless it is the layer's end. Activation not
// applied.
void sum_outputs_by_input(const Layer &layer, const float *weights_by_input, const float *x,
                          std::size_t first, std::size_t last, float *y);
// The part's partial sums of the activated row x (read only in the part's columns).
void sum_input_part(const Network &network, CpuWorkspace &workspace, const float *x,
                    std::size_t part);
// y = ((sums 0 + sums 1) + (sums 2 + sums 3)) + bias, then the layer's activation.
void finish_input_layer(const Network &network, CpuWorkspace &workspace, float *y);

}  // namespace brimwend

#endif
