// The block-wise text length against strlen, with the text's zero at every
// place of a 64-byte block and the text starting at every place of one, its
// end against a page no process may read; and where float buffers start and
// which of their pages are asked to be huge; and the sleep on a word.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/aligned_floats.h"
#include "core/platform.h"
#include "core/word_wait.h"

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

// The VmFlags of the process's mapping that holds the address.
std::string mapping_flags(const void *address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool has_huge_page_flag(const void *address) {
  return mapping_flags(address).find(" hg") != std::string::npos;
}

TEST(AlignedFloats, LargeBuffersStartOnAHugePageAndAskForHugePagesInsideThem) {
  const bool huge_pages_on_request =
      std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
  constexpr std::size_t kHugeFloats = kHugePageBytes / sizeof(float);
  for (const std::size_t count :
       {std::size_t{100}, kHugeFloats - 1, kHugeFloats, kHugeFloats * 3 / 2, kHugeFloats * 5 / 2}) {
    SCOPED_TRACE(count);
    AlignedFloats buffer(count);
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<float>(i);
    for (std::size_t i = 0; i < count; i += 997) ASSERT_EQ(buffer[i], static_cast<float>(i));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const bool large = count >= kHugeFloats;
    EXPECT_EQ(start % (large ? kHugePageBytes : kCacheLine), 0u);
    if (!huge_pages_on_request) continue;
    // Every huge page wholly inside the buffer is asked for, and no more.
    const std::size_t whole_pages = count * sizeof(float) / kHugePageBytes;
    for (std::size_t page = 0; page < whole_pages; ++page) {
      EXPECT_TRUE(has_huge_page_flag(buffer.data() + page * kHugeFloats)) << "page " << page;
    }
    if (count % kHugeFloats != 0) {
      EXPECT_FALSE(has_huge_page_flag(buffer.data() + whole_pages * kHugeFloats))
          << "the part past the last whole huge page";
    }
  }
}

// A sleeper on a word that already differs does not sleep; one on a word
// that holds its value sleeps until the word changes and it is woken. (A
// fault hangs the test until ctest's timeout.)
TEST(WordWait, SleepsOnlyWhileTheWordHoldsItsValueAndWakesWhenItChanges) {
  std::atomic<uint32_t> word{5};
  sleep_while_word_is(word, 4);

  // Two sleepers, both woken by one call.
  std::atomic<uint32_t> wakes{0};
  std::atomic<int> woke{0};
  word.store(0);
  auto sleep_until_changed = [&] {
    while (word.load() == 0) {
      sleep_while_word_is(word, 0);
      wakes.fetch_add(1);
    }
    woke.fetch_add(1);
  };
  std::thread first(sleep_until_changed), second(sleep_until_changed);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woke.load(), 0) << "returned while the word held its value";
  EXPECT_LE(wakes.load(), 2u) << "spun instead of sleeping";
  word.store(1);
  wake_word_sleepers(word);
  first.join();
  second.join();
  EXPECT_EQ(woke.load(), 2);
}

}  // namespace
}  // namespace brimwend
