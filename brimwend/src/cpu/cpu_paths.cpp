#include "cpu/cpu_paths.h"

#include <cstdio>
#include <cstdlib>

#include "core/processor.h"

namespace brimwend {
namespace {

#if defined(BRIMWEND_AVX2_BUILD)
// Eigen's kernel is built for AVX2 and FMA like the path's own kernels.
constexpr const char *kEigen = "eigen avx2+fma";
constexpr const char *kEigenNeeds = "avx2+fma";
#else
constexpr const char *kEigen = "eigen";
constexpr const char *kEigenNeeds = "";
#endif

struct Entry {
  CpuPath path;
  bool (*processor_runs)();
};

bool runs_avx2_and_fma() { return processor_features().avx2 && processor_features().fma; }
bool runs_avx512_avx2_and_fma() { return runs_avx2_and_fma() && processor_features().avx512f; }
bool runs_anything() { return true; }

// Fastest first: one row through our own kernels, batches through Eigen's
// matrix product, which reads each weight once for all rows; Eigen alone;
// plain loops. The avx512 path gives the avx2 path's bits: only its large
// layers and its sums by input run wider. Only the avx512 path reads a
// one-row text's first layer as it sums it: with eight 256-bit registers of
// sums, the reading takes ports the multiply-adds need, and S1's first
// layer took 1.3 times as long read so as read first (a probe on a 2-core
// virtual machine); with four 512-bit ones it took 0.85 of the time.
#if defined(BRIMWEND_AVX2_BUILD)
constexpr NamedKernel kAvx2Dots{"avx2 dot products", &dot_rows_avx2, true};
#endif
const Entry kEntries[] = {
#if defined(BRIMWEND_AVX2_BUILD)
    {{"avx512", "avx2+fma+avx512f", kAvx2Dots,
      {"avx512 dot products", &dot_row_blocks_avx512, true},
      {kEigen, &dense_rows_eigen, false},
      "avx512 by-input sums", &accumulate_by_input_avx512, &read_and_accumulate_by_input_avx512},
     &runs_avx512_avx2_and_fma},
    {{"avx2", "avx2+fma", kAvx2Dots, {"avx2 dot products", &dot_row_blocks_avx2, true},
      {kEigen, &dense_rows_eigen, false},
      "avx2 by-input sums", &accumulate_by_input_avx2, nullptr},
     &runs_avx2_and_fma},
    {{"eigen", kEigenNeeds, {kEigen, &dense_rows_eigen, false}, {},
      {kEigen, &dense_rows_eigen, false}, nullptr, nullptr, nullptr},
     &runs_avx2_and_fma},
#else
    {{"eigen", kEigenNeeds, {kEigen, &dense_rows_eigen, false}, {},
      {kEigen, &dense_rows_eigen, false}, nullptr, nullptr, nullptr},
     &runs_anything},
#endif
    {{"portable", "", {"portable loops", &dense_rows_portable, true}, {},
      {"portable loops", &dense_rows_portable, true}, nullptr, nullptr, nullptr},
     &runs_anything},
};

std::string names_of(const std::vector<const CpuPath *> &paths) {
  std::string names;
  for (const CpuPath *path : paths) names += (names.empty() ? "" : ", ") + std::string(path->name);
  return names;
}

const CpuPath &choose_path() {
  const std::vector<const CpuPath *> &paths = available_cpu_paths();
  const char *asked = std::getenv("BRIMWEND_CPU_PATH");
  if (asked == nullptr || *asked == '\0') return *paths.front();
  if (const CpuPath *path = find_cpu_path(asked)) return *path;
  std::fprintf(stderr,
               "brimwend: BRIMWEND_CPU_PATH=%s is not a CPU path this build and processor run "
               "(they run: %s); taking %s\n",
               asked, names_of(paths).c_str(), paths.front()->name);
  return *paths.front();
}

}  // namespace

const std::vector<const CpuPath *> &available_cpu_paths() {
  static const std::vector<const CpuPath *> paths = [] {
    std::vector<const CpuPath *> runnable;
    for (const Entry &entry : kEntries) {
      if (entry.processor_runs()) runnable.push_back(&entry.path);
    }
    return runnable;
  }();
  return paths;
}

const CpuPath *find_cpu_path(const std::string &name) {
  for (const CpuPath *path : available_cpu_paths()) {
    if (name == path->name) return path;
  }
  return nullptr;
}

const CpuPath &chosen_cpu_path() {
  static const CpuPath &path = choose_path();
  return path;
}

}  // namespace brimwend
