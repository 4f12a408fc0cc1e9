#include "core/processor.h"

namespace brimwend {
namespace {

ProcessorFeatures read_processor_features() {
  ProcessorFeatures features;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  features.avx2 = __builtin_cpu_supports("avx2");
  features.fma = __builtin_cpu_supports("fma");
  // The compiler's check asks the system too (XGETBV), not only the processor.
  features.avx512f = __builtin_cpu_supports("avx512f");
#endif
  return features;
}

}  // namespace

const ProcessorFeatures &processor_features() {
  static const ProcessorFeatures features = read_processor_features();
  return features;
}

}  // namespace brimwend
