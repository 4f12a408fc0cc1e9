// The library loaded at run time by a thread, which runs passes on several
// threads, frees its network and closes the library right after the last
// pass, while the workers still spin in it: "dlclose_after_passes LIBRARY"
// must exit cleanly (the library stays mapped while workers exist). Exits
// with 77, skipped, where the process may use one CPU only: no workers.
#include <dlfcn.h>
#include <sched.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network_library.h"

namespace {

template <typename Function>
Function *entry(void *library, const char *name) {
  void *address = dlsym(library, name);
  if (!address) {
    std::fprintf(stderr, "%s: %s\n", name, dlerror());
    std::_Exit(3);
  }
  return reinterpret_cast<Function *>(address);
}

// 784 inputs and two layers of 1024: several threads a layer.
std::string input_row() {
  std::string text = "[[[";
  for (int i = 0; i < 784; ++i) text += (i ? ",0." : "0.") + std::to_string(i % 10);
  return text + "]]]";
}

void pass_and_close(const char *path) {
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::_Exit(3);
  }
  auto create = entry<decltype(Velmora_NewNetworkFloat32)>(library, "Velmora_NewNetworkFloat32");
  auto call = entry<decltype(Velmora_Call)>(library, "Velmora_Call");
  auto free_network = entry<decltype(Velmora_Free)>(library, "Velmora_Free");
  auto free_text = entry<decltype(Velmora_FreeCString)>(library, "Velmora_FreeCString");
  char *reply = create(
      R"([{"Width":784,"Height":1},{"Width":1024,"Height":1},{"Width":1024,"Height":1}])",
      R"(["linear","relu","relu"])", "[true,true,true]", 1, 0);
  int64_t handle = 0;
  if (reply == nullptr || std::sscanf(reply, "{\"handle\":%" SCNd64, &handle) != 1) {
    std::fprintf(stderr, "creation failed: %s\n", reply ? reply : "(null)");
    std::_Exit(3);
  }
  free_text(reply);
  const std::string input = input_row();
  for (int pass = 0; pass < 50; ++pass) {
    reply = call(handle, "Forward", input.c_str());
    if (reply == nullptr || std::strstr(reply, "\"error\"") != nullptr) {
      std::fprintf(stderr, "pass failed: %s\n", reply ? reply : "(null)");
      std::_Exit(3);
    }
    free_text(reply);
  }
  free_network(handle);
  dlclose(library);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dlclose_after_passes LIBRARY\n");
    return 2;
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) return 77;
  std::thread loader(pass_and_close, argv[1]);
  loader.join();
  // Longer than the workers spin before they sleep, and than their last
  // chunks: an unmapped library would have crashed them by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
