// Calls into the library while the process exits, the accelerator enabled:
// "atexit" runs a forward pass from an exit handler, "threads" leaves two
// threads calling while main returns, "first_enable MICROSECONDS" returns
// that long after a thread began the process's first EnableGPU (which loads
// the OpenCL driver) and its passes, "worker_exits readied|unreadied
// MICROSECONDS" has another thread call exit that long after main begins them
// (with the driver readied beforehand, or not: preloaded_driver.h),
// "enable_after_exit readied|unreadied MICROSECONDS" begins them that long
// after another thread's exit began (which runs the handlers of a driver the
// program readied itself first, as nothing else is registered after them
// but what the library registered as the network was made), "enable"
// makes the first EnableGPU and waits for a driver that exits the process
// (exiting_driver.cpp). Each call must work or answer an error reply; the
// process must exit cleanly.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include "network_library.h"
#include "preloaded_driver.h"

namespace {

int64_t network_on_cpu() {
  char *reply = Velmora_NewNetworkFloat32(
      R"([{"Width":4,"Height":1},{"Width":3,"Height":1}])", R"(["linear","relu"])",
      "[true,true]", 1, 0);
  int64_t handle = 0;
  if (reply == nullptr || std::sscanf(reply, "{\"handle\":%" SCNd64, &handle) != 1) {
    std::printf("creation failed: %s\n", reply ? reply : "(null)");
    std::exit(1);
  }
  Velmora_FreeCString(reply);
  return handle;
}

int64_t created_network() {
  const int64_t handle = network_on_cpu();
  char *enabled = Velmora_EnableGPU(handle);
  std::printf("EnableGPU: %s\n", enabled ? enabled : "(null)");
  Velmora_FreeCString(enabled);
  return handle;
}

int64_t exit_handle = 0;

void forward_at_exit() {
  char *reply = Velmora_Call(exit_handle, "Forward", "[[[1,2,3,4]]]");
  std::printf("at exit: %s\n", reply ? reply : "(null)");
  Velmora_FreeCString(reply);
  std::fflush(stdout);
}

std::atomic<int> passes{0};

void keep_calling(int64_t handle) {
  for (;;) {
    Velmora_FreeCString(Velmora_Call(handle, "Forward", "[[[1,2,3,4],[5,6,7,8]]]"));
    Velmora_FreeCString(Velmora_Call(handle, "ExtractOutput", "[]"));
    ++passes;
  }
}

void enable_and_keep_calling(int64_t handle) {
  Velmora_FreeCString(Velmora_EnableGPU(handle));
  keep_calling(handle);
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "atexit") == 0) {
    exit_handle = created_network();
    std::atexit(forward_at_exit);
    return 0;
  }
  if (std::strcmp(mode, "threads") == 0) {
    for (int t = 0; t < 2; ++t) std::thread(keep_calling, created_network()).detach();
    while (passes.load() < 10) std::this_thread::yield();
    std::printf("returning from main\n");
    return 0;
  }
  if (std::strcmp(mode, "enable") == 0) {
    created_network();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::printf("the driver did not exit the process\n");
    return 1;
  }
  if (std::strcmp(mode, "first_enable") == 0 && argc > 2) {
    const auto delay = std::chrono::microseconds(std::atol(argv[2]));
    std::thread(enable_and_keep_calling, network_on_cpu()).detach();
    std::this_thread::sleep_for(delay);
    return 0;
  }
  if (std::strcmp(mode, "enable_after_exit") == 0 && argc > 3 &&
      ready_the_driver_if_asked(argv[2])) {
    const int64_t handle = network_on_cpu();
    const auto lead = std::chrono::microseconds(std::atol(argv[3]));
    std::atomic<bool> exiting{false};
    std::thread([&exiting] {
      exiting.store(true);
      std::exit(0);
    }).detach();
    while (!exiting.load()) std::this_thread::yield();
    // Spun, not slept: a sleep of a few hundred microseconds oversleeps.
    const auto until = std::chrono::steady_clock::now() + lead;
    while (std::chrono::steady_clock::now() < until) {
    }
    enable_and_keep_calling(handle);
  }
  if (std::strcmp(mode, "worker_exits") == 0 && argc > 3 && ready_the_driver_if_asked(argv[2])) {
    const int64_t handle = network_on_cpu();
    const auto delay = std::chrono::microseconds(std::atol(argv[3]));
    std::thread([delay] {
      std::this_thread::sleep_for(delay);
      std::exit(0);
    }).detach();
    enable_and_keep_calling(handle);
  }
  std::printf("usage: %s atexit | threads | enable | first_enable MICROSECONDS | worker_exits "
              "readied|unreadied MICROSECONDS | enable_after_exit readied|unreadied "
              "MICROSECONDS\n",
              argv[0]);
  return 2;
}
