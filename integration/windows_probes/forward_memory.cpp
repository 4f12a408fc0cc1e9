// The Windows build's memory over many Forward calls, run by
// tools/windows_check.sh: the process's working set must stay flat over
// 100,000 calls on one network, and come back after texts above 1 MB, one
// read and one refused. Exits with 1 when it does not. The first 10,000
// calls come before the first reading: in them the workers start, sleep and
// wake, which under Wine touched up to 300 KB of new pages in some runs
// (flat from about the 5,000th call on).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "network_library.h"
#include "program_case.h"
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

}  // namespace

int main() {
  char *made = make_input(bench_input_width);
  const std::string input = made ? made : "";
  std::free(made);
  const int64_t network = new_case_handle(bench_cases[0]);
  forward(network, input, 10000);
  const std::size_t start = working_set_kb();
  forward(network, input, 100000);
  const std::size_t after_calls = working_set_kb();
  large_texts(network, input);
  forward(network, input, 1000);
  const std::size_t after_large = working_set_kb();
  Velmora_Free(network);
  std::printf("working set: %zu KB after 10,000 Forward calls, %zu KB after 110,000, "
              "%zu KB after two texts of 4 MB and 1,000 more\n", start, after_calls, after_large);
  const bool flat = network > 0 && start > 0 && after_calls <= start + 256 &&
                    after_large <= after_calls + 1024;
  return flat ? 0 : 1;
}
