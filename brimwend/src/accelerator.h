// The seam an accelerator backend plugs into. A build without one links
// accelerator_none.cpp, whose enable always fails, so CPU work never runs
// under an accelerator's name.
#ifndef BRIMWEND_ACCELERATOR_H
#define BRIMWEND_ACCELERATOR_H

#include <cstddef>
#include <string>
#include <vector>

namespace brimwend {

class Network;
class AcceleratorState;

// Readies the device for the network (uploading its weights as needed) and
// returns the reply fields that name the device, e.g. "\"gpu\":\"enabled\",...".
// Throws Error, saying why, when no accelerator can be used.
std::string accelerator_enable(Network &network);

// One forward pass of `rows` input rows; returns only once the output is
// computed, but leaves it on the device. Throws Error on failure.
void accelerator_forward(Network &network, const float *input, std::size_t rows);

// Reads back the rows x output_size() values of the latest accelerator pass:
// once, when the output is asked for, not on every pass.
std::vector<float> accelerator_read_output(const AcceleratorState &state);

}  // namespace brimwend

#endif
