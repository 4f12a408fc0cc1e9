// Forward calls take no memory for good: the bytes in use stay the same over
// many calls, and a text above 1 MB, read or refused, leaves no buffer of
// its size behind. Counted with glibc's allocator statistics, so Linux only,
// and not under a sanitizer, whose allocator keeps freed memory aside.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "c_api_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define BRIMWEND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define BRIMWEND_SANITIZED 1
#endif
#endif

namespace brimwend::testing {
namespace {

#if defined(__GLIBC__) && !defined(BRIMWEND_SANITIZED)

std::size_t bytes_in_use() { return mallinfo2().uordblks; }

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<std::size_t>(resident) * 4096;
}

void forward(int64_t network, const std::string &text) {
  Velmora_FreeCString(Velmora_Call(network, "Forward", text.c_str()));
}

TEST(Memory, StaysFlatOverAHundredThousandForwardCalls) {
  const int64_t network = create_network({784, 64, 10});
  ASSERT_GE(network, 1);
  const std::string input = input_text(784, {1});
  for (int i = 0; i < 1000; ++i) forward(network, input);
  const std::size_t in_use = bytes_in_use();
  const std::size_t resident = resident_bytes();
  for (int i = 0; i < 100000; ++i) forward(network, input);
  EXPECT_LE(bytes_in_use(), in_use + 4096);
  EXPECT_LE(resident_bytes(), resident + (std::size_t{1} << 20));
  Velmora_Free(network);
}

// Rows of four values, about `bytes` long, with `tail` before the closing brackets.
std::string large_text(std::size_t bytes, const std::string &tail) {
  std::string text = "[[[0.5,0.25,0.125,1]";
  while (text.size() < bytes) text += ",[0.5,0.25,0.125,1]";
  return text + tail + "]]";
}

TEST(Memory, ALargeTextReadOrRefusedLeavesNoBufferBehind) {
  const int64_t network = create_network({4, 3, 2});
  ASSERT_GE(network, 1);
  const std::string small = input_text(4, {1});
  forward(network, small);
  const std::size_t in_use = bytes_in_use();
  const std::size_t megabytes = std::size_t{3} << 19;
  for (const char *tail : {"", ",[1,2,3]", ",[1,2,3,true]"}) {
    forward(network, large_text(megabytes, tail));
    forward(network, small);
    EXPECT_LE(bytes_in_use(), in_use + 16384) << "after a large text ending " << tail;
  }
  Velmora_Free(network);
}

#else

TEST(Memory, StaysFlatOverAHundredThousandForwardCalls) {
  GTEST_SKIP() << "needs glibc's allocator statistics, without a sanitizer";
}

#endif

}  // namespace
}  // namespace brimwend::testing
