// Makes a benchmark shape's network on one thread, through the C functions,
// and calls Forward on the benchmarks' input row a given number of times
// after one first call (which makes the weight copies): run under callgrind
// with two counts, the difference of the instructions is that many calls'
// work, without the set-up's. Prints DisableGPU's reply first, which names
// the CPU path the calls take.
//   brimwend_forward_calls SHAPE CALLS    (SHAPE "first": the first shape)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmark_shapes.h"
#include "c_api_network.h"
#include "network_library.h"

int main(int argc, char **argv) {
  using brimwend::benchmarks::benchmark_shapes;
  char *end = nullptr;
  const long calls = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
  if (argc != 3 || *end != '\0' || calls < 0) {
    std::fprintf(stderr, "usage: %s SHAPE CALLS\n", argv[0]);
    return 2;
  }
  for (const brimwend::benchmarks::BenchmarkShape &shape : benchmark_shapes().shapes) {
    if (shape.name != argv[1] && std::string(argv[1]) != "first") continue;
    const int64_t handle = brimwend::benchmarks::create_through_c_api(shape, 1);
    char *cpu = Velmora_DisableGPU(handle);
    std::printf("%s\n", cpu);
    Velmora_FreeCString(cpu);
    const char *input = benchmark_shapes().input_text.c_str();
    for (long call = 0; call <= calls; ++call) {
      Velmora_FreeCString(Velmora_Call(handle, "Forward", input));
    }
    Velmora_Free(handle);
    return 0;
  }
  std::fprintf(stderr, "%s: no shape named %s\n", argv[0], argv[1]);
  return 2;
}
