// The block-wise text length against strlen, with the text's zero at every
// place of a 64-byte block and the text starting at every place of one, its
// end against a page no process may read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/platform.h"

namespace brimwend {
namespace {

#if defined(__SSE2__)
TEST(TextLength, BlockWiseAgreesWithStrlenUpToAnUnreadablePage) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void *pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char *const readable = static_cast<char *>(pages);
  ASSERT_EQ(mprotect(readable + page, page, PROT_NONE), 0);
  for (std::size_t length = 0; length < 200; ++length) {
    // A text ending at the page's last byte, and texts in the page's middle,
    // their zero at each place of a block and other bytes after it.
    for (std::size_t place = 0; place <= 64; ++place) {
      char *zero = place == 64 ? readable + page - 1 : readable + page / 2 + place;
      std::memset(readable, 'x', page);
      *zero = '\0';
      const char *text = zero - length;
      ASSERT_EQ(text_length_by_blocks(text), length) << "text at offset " << (text - readable);
    }
  }
  munmap(pages, 2 * page);
}
#endif

}  // namespace
}  // namespace brimwend
