// The seam an accelerator backend plugs into. A build without one links
// accelerator_none.cpp, whose enable always fails, so CPU work never runs
// under an accelerator's name.
#ifndef BRIMWEND_ACCELERATOR_H
#define BRIMWEND_ACCELERATOR_H

#include <cstddef>
#include <string>

namespace brimwend {

class Network;

// Readies the device for the network (uploading its weights as needed) and
// returns the reply fields that name the device, e.g. "\"gpu\":\"enabled\",...".
// Throws Error, saying why, when no accelerator can be used.
std::string accelerator_enable(Network &network);

// One forward pass of `rows` input rows; writes rows x output_size() values to
// `output` and returns only once they are computed. Throws Error on failure.
void accelerator_forward(Network &network, const float *input, std::size_t rows, float *output);

}  // namespace brimwend

#endif
