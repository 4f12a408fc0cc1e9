// What a worker thread of the CPU passes needs from the system: how many
// CPUs the process may use, and a thread started in the library's own
// conditions whatever the state of the thread that starts it.
#ifndef BRIMWEND_WORKER_THREADS_H
#define BRIMWEND_WORKER_THREADS_H

#include <cstddef>
#include <thread>

namespace brimwend {

// The CPUs the process may run on: its affinity mask (the main thread's on
// Linux, the process's on Windows), at least 1.
std::size_t usable_cpus();

// Starts `body` on a new detached thread named `name` (where the system
// names threads), which runs on every CPU the process may use, not only
// those of the starting thread, and in the default floating-point
// environment (round to nearest, subnormals kept, every exception masked),
// not the starter's. The library is first pinned in the process: a worker
// sleeping in it must never see it unmapped (dlclose, FreeLibrary). Throws
// std::system_error when no thread starts.
void start_worker_thread(void (*body)(void *), void *argument, const char *name);

}  // namespace brimwend

#endif
