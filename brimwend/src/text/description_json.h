// Reads the three texts that describe a network to create.
#ifndef BRIMWEND_DESCRIPTION_JSON_H
#define BRIMWEND_DESCRIPTION_JSON_H

#include "core/network_shape.h"

namespace brimwend {

// layers: [{"Width":784,"Height":1},...], at least two, input layer first;
// activations: one name per layer; fully_connected: one true per layer.
// Throws Error naming the text and the entry at fault.
NetworkShape read_network_description(const char *layers, const char *activations,
                                      const char *fully_connected);

// Checks that the text is a JSON array with no elements (ExtractOutput's
// arguments). Throws Error otherwise.
void read_empty_argument_list(const char *args);

}  // namespace brimwend

#endif
