// The library loaded at run time by a thread other than main, as a plug-in
// host loads one: "exit_loaded_by_a_thread LIBRARY readied|unreadied
// MICROSECONDS" has a thread load LIBRARY and run the process's first
// EnableGPU (which loads the OpenCL driver) and passes after it, and returns
// from main that long after the EnableGPU began (with the driver readied
// beforehand, or not: preloaded_driver.h). The process must exit cleanly.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "network_library.h"
#include "preloaded_driver.h"

namespace {

std::atomic<bool> enabling{false};

template <typename Function>
Function *entry(void *library, const char *name) {
  void *address = dlsym(library, name);
  if (!address) {
    std::fprintf(stderr, "%s: %s\n", name, dlerror());
    std::_Exit(3);
  }
  return reinterpret_cast<Function *>(address);
}

void load_enable_and_keep_calling(const std::string &path) {
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::_Exit(3);
  }
  auto create = entry<decltype(Velmora_NewNetworkFloat32)>(library, "Velmora_NewNetworkFloat32");
  auto enable = entry<decltype(Velmora_EnableGPU)>(library, "Velmora_EnableGPU");
  auto call = entry<decltype(Velmora_Call)>(library, "Velmora_Call");
  auto free_text = entry<decltype(Velmora_FreeCString)>(library, "Velmora_FreeCString");

  char *reply = create(R"([{"Width":4,"Height":1},{"Width":3,"Height":1}])",
                       R"(["linear","relu"])", "[true,true]", 1, 0);
  int64_t handle = 0;
  if (reply == nullptr || std::sscanf(reply, "{\"handle\":%" SCNd64, &handle) != 1) {
    std::fprintf(stderr, "creation failed: %s\n", reply ? reply : "(null)");
    std::_Exit(3);
  }
  free_text(reply);
  enabling.store(true);
  free_text(enable(handle));
  for (;;) {
    free_text(call(handle, "Forward", "[[[1,2,3,4],[5,6,7,8]]]"));
    free_text(call(handle, "ExtractOutput", "[]"));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || !ready_the_driver_if_asked(argv[2])) {
    std::printf("usage: %s LIBRARY readied|unreadied MICROSECONDS\n", argv[0]);
    return 2;
  }
  std::thread(load_enable_and_keep_calling, std::string(argv[1])).detach();
  while (!enabling.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::microseconds(std::atol(argv[3])));
  return 0;
}
