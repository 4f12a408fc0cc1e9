// The OpenCL driver alone, without this library: the process exits while the
// driver's libraries load (the first clGetPlatformIDs). "thread_loads
// MICROSECONDS" loads them on a thread and returns from main that long after;
// "worker_exits MICROSECONDS" loads them on the main thread while another
// thread calls exit that long after. Run it through exit_during_first_enable.sh:
// with PoCL some runs crash inside the driver's loading.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

namespace {

void list_platforms_then_wait() {
  void *loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  void *entry = loader ? dlsym(loader, "clGetPlatformIDs") : nullptr;
  if (!entry) std::_Exit(3);
  cl_uint platforms = 0;
  reinterpret_cast<decltype(&clGetPlatformIDs)>(entry)(0, nullptr, &platforms);
  std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::printf("usage: %s thread_loads|worker_exits MICROSECONDS\n", argv[0]);
    return 2;
  }
  const auto delay = std::chrono::microseconds(std::atol(argv[2]));
  if (std::strcmp(argv[1], "thread_loads") == 0) {
    std::thread(list_platforms_then_wait).detach();
    std::this_thread::sleep_for(delay);
    return 0;
  }
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    std::exit(0);
  }).detach();
  list_platforms_then_wait();
}
