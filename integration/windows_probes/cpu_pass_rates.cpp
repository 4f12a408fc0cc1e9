// simple_bench's CPU phases alone: each case's network made, perturbed and
// warmed up as the program does it, then its passes timed, in the program's
// order, printed as "case passes/s". Run in both builds by
// tools/windows_check.sh, it tells the library's own speed under Wine from
// what the rest of the program (its GPU phases, its output) adds. With
// --gpu-between, each case's GPU phase follows its CPU phase, as in the
// program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_clock.h"
#include "network_library.h"
#include "program_case.h"
#include "request_texts.h"

namespace {

void forward(int64_t network, const char *input, int passes) {
  for (int i = 0; i < passes; ++i) Velmora_FreeCString(Velmora_Call(network, "Forward", input));
}

}  // namespace

int main(int argc, char **argv) {
  const bool gpu_between = argc > 1 && std::strcmp(argv[1], "--gpu-between") == 0;
  char *input = make_input(bench_input_width);
  if (input == nullptr) return 1;
  for (const bench_case &c : bench_cases) {
    const int64_t network = new_case_handle(c);
    if (network <= 0) return 1;
    Velmora_FreeCString(perturb_case_network(network));
    forward(network, input, case_warmup_passes);
    const double start = now_sec();
    forward(network, input, bench_iterations);
    std::printf("%s %.1f\n", c.name, bench_iterations / (now_sec() - start));
    if (gpu_between) {
      Velmora_FreeCString(Velmora_EnableGPU(network));
      forward(network, input, case_warmup_passes + bench_iterations);
    }
    Velmora_Free(network);
  }
  std::free(input);
  return 0;
}
