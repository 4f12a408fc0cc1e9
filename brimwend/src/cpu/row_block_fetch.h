// How the row-block kernels ask for their weights ahead of the stream
// (dense_kernel.h), shared by the avx2 and avx512 files. Internal to each
// file that includes it: an inline function built for AVX-512 in one file
// and for AVX2 in another could reach the AVX2 path as the AVX-512 one.
#ifndef BRIMWEND_ROW_BLOCK_FETCH_H
#define BRIMWEND_ROW_BLOCK_FETCH_H

#include <cstdint>

#include "core/aligned_floats.h"
#include "cpu/dense_kernel.h"

namespace brimwend {
namespace {  // NOLINT(build/namespaces): one copy per instruction set, as above

// At the block that starts a page, the next page's first line.
void fetch_next_page_at_its_start(const float *block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  if (at % kFetchPageBytes < kRowBlockBytes) {
    __builtin_prefetch(reinterpret_cast<const char *>(at - at % kFetchPageBytes + kFetchPageBytes),
                       0, 3);
  }
}

// The block's lines kFetchAheadBytes further on.
void fetch_block_ahead(const float *block) {
  const char *ahead = reinterpret_cast<const char *>(block) + kFetchAheadBytes;
  for (std::size_t line = 0; line < kRowBlockBytes; line += kCacheLine) {
    __builtin_prefetch(ahead + line, 0, 3);
  }
}

// The input row's lines, all asked for as a kernel starts on it: in a pass on
// several threads the row was written by the other cores in the layer before,
// and reached one line after another each came from another core's cache as
// the sums waited. Asked for at once, one-row passes on 8 CPUs took 0.96 of
// the time at M3, 0.92 at L1 and 0.91 at L2 (medians of 9 interleaved runs),
// the same at XL2 and on one thread.
void fetch_input_row(const float *x, std::size_t inputs) {
  for (std::size_t i = 0; i < inputs; i += kCacheLine / sizeof(float)) {
    __builtin_prefetch(x + i, 0, 3);
  }
}

// What a row-block kernel asks for as it enters a block.
template <bool kAhead>
void fetch_for_block(const float *block) {
  if (kAhead) fetch_block_ahead(block);
  fetch_next_page_at_its_start(block);
}

}  // namespace
}  // namespace brimwend

#endif
