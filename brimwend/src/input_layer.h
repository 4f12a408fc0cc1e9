// The first layer of a one-row pass, summed input by input from an
// input-major copy of its weights, in parts of the row whose partial sums
// meet at the end: each part needs only its own stretch of the input and of
// the weights, so two threads share the layer without either waiting for
// the other's values, and each part of a text can be read by the thread
// that sums it. A caller whose helper has lost its core (a busy machine)
// takes the parts the helper has not, and waits for one part at most. The
// parts are fixed by the shape and added in a fixed order, so a row's sums
// are the same bits whichever thread ran which part, and whether the row
// came as text or as floats.
#ifndef BRIMWEND_INPUT_LAYER_H
#define BRIMWEND_INPUT_LAYER_H

#include <cstddef>

#include "cpu_backend.h"

namespace brimwend {

class Network;

// Where the processor has AVX2 and FMA, a first layer with less than this
// many bytes of weights is summed by input. Larger ones are split by output
// rows (kSplitWeightBytes), as fast there on one core and more (the figures
// are in the README). The copy costs as much memory again.
constexpr std::size_t kByInputMaxWeightBytes = kSplitWeightBytes;
// Fewer inputs than this are summed the ordinary way: each part gets at
// least eight.
constexpr std::size_t kByInputMinInputs = 8 * kInputParts;

// Whether a one-row pass of this network sums its first layer by input.
bool sums_input_layer_by_input(const Network &network);
// Whether the parts go to two threads: only when the creation call asked for
// two. In automatic mode they stay on the caller, because for layers this
// small the hand-off's round trip costs more than the half it saves (see
// the hand-off and one-thread rows of the benchmark's results).
bool splits_input_parts(const Network &network);
// The first column of part p (of kInputParts); part kInputParts starts at
// the row's end. Multiples of eight, so a part keeps whole vectors of input.
std::size_t input_part_start(std::size_t inputs, std::size_t part);

// Makes the workspace's input-major weights current and sizes the partial sums.
void prepare_input_layer(const Network &network, CpuWorkspace &workspace);
// The part's partial sums of the activated row x (read only in the part's columns).
void sum_input_part(const Network &network, CpuWorkspace &workspace, const float *x,
                    std::size_t part);
// y = ((sums 0 + sums 1) + (sums 2 + sums 3)) + bias, then the layer's activation.
void finish_input_layer(const Network &network, CpuWorkspace &workspace, float *y);

}  // namespace brimwend

#endif
