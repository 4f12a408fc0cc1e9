// What depends on the compiler and the platform (the processor's features:
// processor.h).
#ifndef BRIMWEND_PLATFORM_H
#define BRIMWEND_PLATFORM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brimwend {

// x86-64's large page, which a buffer's huge pages are.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks that the whole huge pages inside the buffer be huge pages, where the
// system gives them on request (Linux); elsewhere, or where it declines, the
// buffer keeps small pages. Only whole ones: a huge page reaching past the
// buffer would hold memory nothing uses.
inline void ask_for_huge_pages(void *buffer, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePageBytes - 1);
  if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)bytes;
#endif
}

// A hint inside spin loops that lets the other hardware thread run.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A count that grows steadily with time, for comparing two spans one thread
// measured, not for telling the time: the processor's time-stamp counter
// on x86-64, some 20 ns a read. Under Wine, a read of the Windows build's
// clock took 110 to 270 ns (a 2-core virtual machine), as much as a split's
// hand-off, and a split read it once.
inline uint64_t span_ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The length of a NUL-terminated text. Some Windows C runtimes (Wine's
// msvcrt among them) walk strlen a byte at a time, which costs more than
// reading Forward's whole input; 64 bytes a step instead, four 16-byte loads
// whose bytewise minimum is zero only where one of them holds the zero. The
// loads are of whole aligned 64-byte blocks, which never cross into the next
// page, so the block holding the zero is safe to read whole; the bytes of the
// first block before the text are masked off. Built wherever SSE2 is, so
// that it is tested against strlen on every platform. The address sanitizer
// would take the bytes read around the text for faults.
#if defined(__SSE2__)
#define BRIMWEND_READS_WHOLE_BLOCKS __attribute__((no_sanitize_address))
BRIMWEND_READS_WHOLE_BLOCKS inline uint64_t zero_bytes_of_block(const char *block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(block + 16 * part));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))}
            << (16 * part);
  }
  return mask;
}

BRIMWEND_READS_WHOLE_BLOCKS inline bool block_has_zero(const char *block) {
  const auto *at = reinterpret_cast<const __m128i *>(block);
  const __m128i lowest = _mm_min_epu8(_mm_min_epu8(_mm_load_si128(at), _mm_load_si128(at + 1)),
                                      _mm_min_epu8(_mm_load_si128(at + 2), _mm_load_si128(at + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(lowest, _mm_setzero_si128())) != 0;
}

BRIMWEND_READS_WHOLE_BLOCKS inline std::size_t text_length_by_blocks(const char *text) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const char *block = reinterpret_cast<const char *>(address & ~uintptr_t{63});
  const uint64_t first = zero_bytes_of_block(block) >> (address & 63);
  if (first != 0) return static_cast<std::size_t>(__builtin_ctzll(first));
  do {
    block += 64;
  } while (!block_has_zero(block));
  return static_cast<std::size_t>(block + __builtin_ctzll(zero_bytes_of_block(block)) - text);
}
#endif

inline std::size_t text_length(const char *text) {
#if defined(_WIN32) && defined(__SSE2__)
  return text_length_by_blocks(text);
#else
  return std::strlen(text);
#endif
}

}  // namespace brimwend

#endif
