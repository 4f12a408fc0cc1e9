// Float buffers that start on a cache line. A large std::vector lands 16
// bytes past a page boundary, so every 64-byte load of AVX-512, and every
// other one of AVX2, would straddle two lines: at one row per pass the
// kernels run about a seventh slower that way.
//
// Buffers of a huge page or more (a large layer's weights and their copies)
// start on a huge page and, where the system has them on request, ask for
// huge pages: each pass streams them whole, and with small pages it pays a
// page walk every 4 KB and the processor stops fetching ahead at each page's
// end. One-row passes at XL1 and XL2 took 0.71 to 0.86 of the time with
// them on two threads, 0.75 to 0.82 on one.
#ifndef BRIMWEND_ALIGNED_FLOATS_H
#define BRIMWEND_ALIGNED_FLOATS_H

#include <cstddef>
#include <new>
#include <vector>

#include "core/platform.h"

namespace brimwend {

constexpr std::size_t kCacheLine = 64;

// Where a buffer of `bytes` starts: a huge page or a cache line.
constexpr std::size_t buffer_alignment(std::size_t bytes) {
  return bytes >= kHugePageBytes ? kHugePageBytes : kCacheLine;
}

template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U> &) {}
  T *allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    T *buffer = static_cast<T *>(::operator new(bytes, std::align_val_t{buffer_alignment(bytes)}));
    ask_for_huge_pages(buffer, bytes);  // none lies whole inside a smaller buffer
    return buffer;
  }
  void deallocate(T *pointer, std::size_t count) {
    ::operator delete(pointer, std::align_val_t{buffer_alignment(count * sizeof(T))});
  }
  template <typename U>
  bool operator==(const CacheLineAllocator<U> &) const { return true; }
  template <typename U>
  bool operator!=(const CacheLineAllocator<U> &) const { return false; }
};

using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;

}  // namespace brimwend

#endif
