/*
 * Turns a bench_case into library calls: new_case_network builds three description texts, passes
 * them on and frees them, while new_case_handle reduces the reply to a number and hands it back.
 */
#include "program_case.h"

#include <stdlib.h>

#include "network_library.h"
#include "reply_texts.h"
#include "request_texts.h"

char *new_case_network(const bench_case &c) {
    // The input and output layers count too: S1, with one hidden layer, needs activations and
    // fully for 3 layers.
    const int32_t layer_count = c.hidden_layers + 2;
    char *layers = build_layers_json(bench_input_width, c.hidden_width, c.hidden_layers,
                                     bench_output_width);
    char *activations = build_activ_json(layer_count);
    char *fully = build_fully_json(layer_count);
    char *reply = Velmora_NewNetworkFloat32(layers, activations, fully, case_network_seed,
                                            case_cpu_threads);
    free(layers);
    free(activations);
    free(fully);
    return reply;
}

char *perturb_case_network(int64_t handle) {
    return Velmora_PerturbWeights(handle, case_perturbation_scale, case_perturbation_seed);
}

int64_t new_case_handle(const bench_case &c) {
    char *reply = new_case_network(c);
    const int64_t handle = is_error(reply) ? 0 : parse_handle(reply);
    Velmora_FreeCString(reply);
    return handle;
}
