// simple_bench's CPU phases alone: each case's network made, perturbed and
// warmed up as the program does it, then its passes timed, in the program's
// order, printed as "case passes/s". Run in both builds by
// tools/windows_check.sh, it tells the library's own speed under Wine from
// what the rest of the program (its GPU phases, its output) adds. With
// --gpu-between, each case's GPU phase follows its CPU phase, as in the
// program. With --each-pass, each pass is timed on its own and a case's line
// tells a steady loss from single stalls: "case passes/s median-µs
// slowest-µs stalls", a stall being a pass over twice the median.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "network_library.h"
#include "program_case.h"
#include "request_texts.h"

namespace {

void forward(int64_t network, const char *input, int passes) {
  for (int i = 0; i < passes; ++i) Velmora_FreeCString(Velmora_Call(network, "Forward", input));
}

// The passes timed one by one: the median, the slowest and the stalls.
void print_each_pass(const char *name, int64_t network, const char *input, int passes) {
  std::vector<double> seconds;
  double total = 0;
  for (int i = 0; i < passes; ++i) {
    const double start = now_sec();
    forward(network, input, 1);
    seconds.push_back(now_sec() - start);
    total += seconds.back();
  }
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const long stalls = std::count_if(seconds.begin(), seconds.end(),
                                    [&](double s) { return s > 2 * median; });
  std::printf("%s %.1f %.2f %.2f %ld\n", name, passes / total, median * 1e6, sorted.back() * 1e6,
              stalls);
}

}  // namespace

int main(int argc, char **argv) {
  bool gpu_between = false, each_pass = false;
  for (int i = 1; i < argc; ++i) {
    gpu_between |= std::strcmp(argv[i], "--gpu-between") == 0;
    each_pass |= std::strcmp(argv[i], "--each-pass") == 0;
  }
  char *input = make_input(bench_input_width);
  if (input == nullptr) return 1;
  for (const bench_case &c : bench_cases) {
    const int64_t network = new_case_handle(c);
    if (network <= 0) return 1;
    Velmora_FreeCString(perturb_case_network(network));
    forward(network, input, case_warmup_passes);
    if (each_pass) {
      print_each_pass(c.name, network, input, bench_iterations);
    } else {
      const double start = now_sec();
      forward(network, input, bench_iterations);
      std::printf("%s %.1f\n", c.name, bench_iterations / (now_sec() - start));
    }
    if (gpu_between) {
      Velmora_FreeCString(Velmora_EnableGPU(network));
      forward(network, input, case_warmup_passes + bench_iterations);
    }
    Velmora_Free(network);
  }
  std::free(input);
  return 0;
}
