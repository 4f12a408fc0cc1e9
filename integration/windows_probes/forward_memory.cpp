// The Windows build's memory over many Forward calls, run by
// tools/windows_check.sh: the process's working set must stay flat over
// 100,000 calls on one network, and come back after texts above 1 MB, one
// read and one refused. Exits with 1 when it does not.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_cases.h"
#include "network_library.h"
#include "reply_texts.h"
#include "request_texts.h"

namespace {

std::size_t working_set_kb() {
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize / 1024;
}

void forward(int64_t network, const std::string &text, int times) {
  for (int i = 0; i < times; ++i) Velmora_FreeCString(Velmora_Call(network, "Forward", text.c_str()));
}

// Rows of the input sample, the last one short when `refused`.
void large_texts(int64_t network, const std::string &input) {
  const std::string row = input.substr(2, input.size() - 4);
  std::string text = "[[" + row;
  for (int i = 1; i < 600; ++i) text += "," + row;
  forward(network, text + "]]", 1);
  forward(network, text + ",[1]]]", 1);
}

// simple_bench's first case, made as the program makes it; 0 when it is not.
int64_t create_first_case() {
  const bench_case &c = bench_cases[0];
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

}  // namespace

int main() {
  char *made = make_input(bench_input_width);
  const std::string input = made ? made : "";
  std::free(made);
  const int64_t network = create_first_case();
  forward(network, input, 1000);
  const std::size_t start = working_set_kb();
  forward(network, input, 100000);
  const std::size_t after_calls = working_set_kb();
  large_texts(network, input);
  forward(network, input, 1000);
  const std::size_t after_large = working_set_kb();
  Velmora_Free(network);
  std::printf("working set: %zu KB after 1,000 Forward calls, %zu KB after 101,000, "
              "%zu KB after two texts of 4 MB and 1,000 more\n", start, after_calls, after_large);
  const bool flat = network > 0 && start > 0 && after_calls <= start + 256 &&
                    after_large <= after_calls + 1024;
  return flat ? 0 : 1;
}
