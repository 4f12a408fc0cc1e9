// How simple_bench makes and runs a case's network: the library's seed and
// thread count, the perturbation, the untimed passes before the timed ones.
// The program, the probes run beside it and, through integration/, the
// library's benchmark all make a case this way.
#ifndef PROGRAM_CASE_H
#define PROGRAM_CASE_H

#include <stdint.h>

#include "bench_cases.h"

constexpr int32_t case_network_seed = 1;
constexpr int32_t case_cpu_threads = 0;  // the library chooses per layer
constexpr double case_perturbation_scale = 0.1;
constexpr int32_t case_perturbation_seed = 42;
constexpr int32_t case_warmup_passes = 10;

// Asks the library for the case's network and returns its reply, to be handed
// back with Velmora_FreeCString. A description text that cannot be allocated
// goes to the library as null, which it answers with an error reply.
char *new_case_network(const bench_case &c);

// Perturbs the network's weights as the program does; returns the library's reply.
char *perturb_case_network(int64_t handle);

// The handle of the case's network, made and not perturbed; 0 when it is not made.
int64_t new_case_handle(const bench_case &c);

#endif
