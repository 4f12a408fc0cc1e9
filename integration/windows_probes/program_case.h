// A case's network made as simple_bench makes it, for the probes that run
// beside the program.
#ifndef INTEGRATION_WINDOWS_PROBES_PROGRAM_CASE_H
#define INTEGRATION_WINDOWS_PROBES_PROGRAM_CASE_H

#include <cstdint>
#include <cstdlib>

#include "bench_cases.h"
#include "network_library.h"
#include "reply_texts.h"
#include "request_texts.h"

// The network's handle, 0 when it is not made.
inline int64_t create_program_case(const bench_case &c) {
  const int32_t layer_count = c.hidden_layers + 2;
  char *layers = build_layers_json(bench_input_width, c.hidden_width, c.hidden_layers,
                                   bench_output_width);
  char *activations = build_activ_json(layer_count);
  char *fully = build_fully_json(layer_count);
  char *reply = layers && activations && fully
                    ? Velmora_NewNetworkFloat32(layers, activations, fully, 1, 0)
                    : nullptr;
  const int64_t network = parse_handle(reply);
  Velmora_FreeCString(reply);
  std::free(layers);
  std::free(activations);
  std::free(fully);
  return network;
}

#endif
