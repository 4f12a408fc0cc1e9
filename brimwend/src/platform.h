// Everything that depends on the processor or the compiler, in one place.
#ifndef BRIMWEND_PLATFORM_H
#define BRIMWEND_PLATFORM_H

namespace brimwend {

// A hint inside spin loops that lets the other hardware thread run.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether the processor runs the instructions the Eigen kernel was built with.
inline bool cpu_runs_eigen_kernel() {
#if defined(BRIMWEND_EIGEN_KERNEL_AVX2) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return true;
#endif
}

// Whether the processor runs AVX2, which the four-at-once number reader needs.
inline bool cpu_runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace brimwend

#endif
