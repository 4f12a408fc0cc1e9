// Float buffers that start on a cache line. A large std::vector lands 16
// bytes past a page boundary, so every 64-byte load of AVX-512, and every
// other one of AVX2, would straddle two lines: at one row per pass the
// kernels run about a seventh slower that way.
#ifndef BRIMWEND_ALIGNED_FLOATS_H
#define BRIMWEND_ALIGNED_FLOATS_H

#include <cstddef>
#include <new>
#include <vector>

namespace brimwend {

constexpr std::size_t kCacheLine = 64;

template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U> &) {}
  T *allocate(std::size_t count) {
    return static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t{kCacheLine}));
  }
  void deallocate(T *pointer, std::size_t) {
    ::operator delete(pointer, std::align_val_t{kCacheLine});
  }
  template <typename U>
  bool operator==(const CacheLineAllocator<U> &) const { return true; }
  template <typename U>
  bool operator!=(const CacheLineAllocator<U> &) const { return false; }
};

using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;

}  // namespace brimwend

#endif
