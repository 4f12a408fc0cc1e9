// Reply texts are handed out and taken back call after call; the last small
// one is kept for the next, so a program's Forward loop makes no heap call.
#include "api/reply.h"
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace brimwend
