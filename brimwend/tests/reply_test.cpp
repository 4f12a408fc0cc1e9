// Reply texts are handed out and taken back call after call; the last small
// one is kept for the next, so a program's Forward loop makes no heap call.
#include "api/reply.h"
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace brimwend {
namespace {

TEST(ReplyCopy, AKeptBlockServesTheNextReplyAndEveryTextComesBackWhole) {
  const std::string small = "{\"forward\":\"done\",\"rows\":1}";
  char *first = reply_copy(small);
  ASSERT_NE(first, nullptr);
  free_reply(first);
  char *second = reply_copy("{}");
  EXPECT_EQ(second, first) << "the freed block was not reused";
  EXPECT_STREQ(second, "{}");
  free_reply(second);

  // Longer than the kept block: a block of its own, the text whole.
  const std::string large(kKeptReplyBytes + 10, 'x');
  char *big = reply_copy(large);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(std::string(big), large);
  free_reply(big);
  char *after = reply_copy(small);
  EXPECT_EQ(std::string(after), small);
  free_reply(after);
  free_reply(nullptr);
}

// After a text handed back twice, by one thread or by two at once, its block
// serves one reply at a time: the next reply takes it, the one after that
// a block of its own, and both keep their texts.
TEST(ReplyCopy, ATextHandedBackTwiceLeavesTheKeptBlockToOneReply) {
  const auto expect_one_owner = [](char *twice, const char *when) {
    char *next = reply_copy("{\"next\":1}");
    char *after = reply_copy("{\"after\":2}");
    EXPECT_EQ(next, twice) << when;
    EXPECT_NE(after, next) << when;
    EXPECT_STREQ(next, "{\"next\":1}") << when;
    EXPECT_STREQ(after, "{\"after\":2}") << when;
    free_reply(after);
    free_reply(next);
  };
  char *text = reply_copy("{}");
  free_reply(text);
  free_reply(text);
  expect_one_owner(text, "one thread");

  for (int round = 0; round < 200; ++round) {
    char *shared = reply_copy("{}");
    std::atomic<int> ready{0};
    const auto hand_back = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      free_reply(shared);
    };
    std::thread first(hand_back), second(hand_back);
    first.join();
    second.join();
    expect_one_owner(shared, "two threads at once");
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace brimwend
