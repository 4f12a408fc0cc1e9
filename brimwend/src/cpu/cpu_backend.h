// The forward pass on the CPU: for one row, sums input by input of the
// small layers (input_layer.h) and dot products of the others; for several,
// Eigen's products. Large layers are split by output rows between the caller
// and one kept helper thread.
#ifndef BRIMWEND_CPU_BACKEND_H
#define BRIMWEND_CPU_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/aligned_floats.h"
#include "cpu/split_choice.h"

namespace brimwend {

class Network;

// How many threads a network's CPU passes use: the creation call's second
// integer. Automatic splits the layers whose weights outgrow one core's cache.
enum class CpuThreads : int { automatic = 0, one = 1, two = 2 };

// Layers with at least this many bytes of weights are split in automatic
// mode: below it the handoffs between the threads cost what a split saves;
// from it up the split wins, most where each core then keeps its part of the
// weights in its own cache (the figures are in the README).
constexpr std::size_t kSplitWeightBytes = std::size_t{512} * 1024;

// A one-row pass whose first layer is summed by input cuts the row in this
// many parts (input_layer.h).
constexpr std::size_t kInputParts = 4;

// Buffers a network keeps between passes, so a pass allocates nothing.
struct CpuWorkspace {
  std::vector<float> input;        // the input after its activation
  AlignedFloats values[2];         // hidden layers, alternately
  std::vector<unsigned char> split;  // per layer: shared by two threads
  // The layers a one-row pass sums by input (input_layer.h): their weights
  // input-major (empty for the others), as of a weights version, and the
  // first layer's partial sums, one per part of the row.
  std::vector<AlignedFloats> weights_by_input;
  uint64_t weights_by_input_version = 0;
  std::vector<float> partial_sums[kInputParts];
  SplitChoice parts_split;  // whether its parts go to two threads, where that is timed
};

struct InputBatch;
struct LoneRow;

// Writes rows x output_size() values to `output` (resized to fit).
void cpu_forward(const Network &network, const float *input, std::size_t rows,
                 CpuWorkspace &workspace, std::vector<float> &output);

// Reads a text holding one row (see LoneRow) and runs the pass on it, each
// part of the row read by the thread that sums it in the first layer; the
// row's values go to `batch`. False, with no output written, when the
// network does not sum its first layer by input, its input layer's
// activation is softmax, or the text is anything but one row of valid
// numbers: MatrixReader::read then reads it and names any fault.
bool cpu_forward_text(const Network &network, const char *text, std::size_t length,
                      bool four_at_once, InputBatch &batch, CpuWorkspace &workspace,
                      std::vector<float> &output);

// Whether a layer of that size is split between two threads.
bool cpu_splits_layer(CpuThreads threads, std::size_t inputs, std::size_t outputs,
                      bool softmax);

// Names the kernel in use and the thread policy, for replies.
std::string cpu_backend_name();

}  // namespace brimwend

#endif
