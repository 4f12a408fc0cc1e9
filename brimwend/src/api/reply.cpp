#include "api/reply.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/json_text.h"

namespace brimwend {
namespace {

// A reply's block holds its capacity in front of the text, a header that
// keeps the text as aligned as malloc's own blocks.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

// The one kept block, or null.
std::atomic<char *> spare_reply{nullptr};

std::size_t &capacity_of(char *block) { return *reinterpret_cast<std::size_t *>(block); }

}  // namespace

char *reply_copy(std::string_view text) noexcept {
  char *block = spare_reply.exchange(nullptr);
  if (block != nullptr && capacity_of(block) <= text.size()) {
    std::free(block);
    block = nullptr;
  }
  if (block == nullptr) {
    const std::size_t capacity = std::max(text.size() + 1, std::size_t{128});
    block = static_cast<char *>(std::malloc(kHeader + capacity));
    if (block == nullptr) return nullptr;
    capacity_of(block) = capacity;
  }
  char *copy = block + kHeader;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A text handed back twice while its block is still the kept one finds
// itself there, and the second hand-back changes nothing. The exchange makes
// that hold for two threads handing it back at once too: one of them gets
// the block back from the slot. Any later hand-back of it (once another
// reply took the block, or it was freed) cannot be told from a new one.
void free_reply(char *text) noexcept {
  if (text == nullptr) return;
  char *block = text - kHeader;
  if (capacity_of(block) <= kKeptReplyBytes) {
    char *previous = spare_reply.exchange(block);
    if (previous == block) return;
    block = previous;
  }
  std::free(block);
}

char *error_reply(std::string_view message) noexcept {
  try {
    std::string escaped = quoted(message, 4096);
    return reply_copy("{\"error\":" + escaped + "}");
  } catch (...) {
    return reply_copy("{\"error\":\"out of memory\"}");
  }
}

}  // namespace brimwend
