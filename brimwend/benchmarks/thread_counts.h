// The thread counts the benchmarks try: the peers' and the library's sweep of
// thread caps, both bounded by the CPUs this process may use.
#ifndef BRIMWEND_BENCHMARKS_THREAD_COUNTS_H
#define BRIMWEND_BENCHMARKS_THREAD_COUNTS_H

#include <vector>

namespace brimwend::benchmarks {

// The CPUs of the process's affinity mask (taskset's, a container's), at least 1.
int usable_cpus();

// 1, 2, 4, 8 and `cpus`, none above `cpus`, each once, ascending.
std::vector<int> peer_thread_counts(int cpus);

// Every cap up to 4, then every second one, and `cpus` itself.
std::vector<int> sweep_thread_caps(int cpus);

}  // namespace brimwend::benchmarks

#endif
