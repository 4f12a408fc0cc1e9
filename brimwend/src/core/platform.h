// What depends on the compiler and the platform (the processor's features:
// processor.h).
#ifndef BRIMWEND_PLATFORM_H
#define BRIMWEND_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimwend {

// A hint inside spin loops that lets the other hardware thread run.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The length of a NUL-terminated text. Some Windows C runtimes (Wine's
// msvcrt among them) walk strlen a byte at a time, which costs more than
// reading Forward's whole input; sixteen bytes at a time instead. An aligned
// load never crosses into the next page, so the block holding the zero is
// safe to read whole.
inline std::size_t text_length(const char *text) {
#if defined(_WIN32) && defined(__SSE2__)
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const char *block = reinterpret_cast<const char *>(address & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  const auto zeros = [&](const char *at) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero)));
  };
  unsigned mask = zeros(block) >> (address & 15);
  if (mask != 0) return static_cast<std::size_t>(__builtin_ctz(mask));
  for (;;) {
    block += 16;
    mask = zeros(block);
    if (mask != 0) return static_cast<std::size_t>(block + __builtin_ctz(mask) - text);
  }
#else
  return std::strlen(text);
#endif
}

}  // namespace brimwend

#endif
