/*
 * Builds reply texts and manages the memory they are handed out in. Text is put together in a
 * std::string, and reply_copy moves a finished one into a malloc'ed block that free_reply later
 * takes back. Both reach the one spare block through an atomic exchange, so the thread that takes
 * it owns it alone without a lock.
 */
#include "reply.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimwend {
namespace {

template <typename T>
void append_finite_or_named(std::string &out, T value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code goes unread.
    char buffer[40];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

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
  // The terminator needs a byte too: a capacity of 128 serves 127 characters, not 128.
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

void free_reply(char *text) noexcept {
  if (text == nullptr) return;
  char *block = text - kHeader;
  // The exchange stores this block and returns the previous spare, or null, which free ignores; a
  // larger block is freed itself.
  if (capacity_of(block) <= kKeptReplyBytes) block = spare_reply.exchange(block);
  std::free(block);
}

char *error_reply(std::string_view message) noexcept {
  // Building the strings may throw, which would end the program in a noexcept function; the
  // fallback literal needs no string.
  try {
    std::string escaped = quoted(message, 4096);
    return reply_copy("{\"error\":" + escaped + "}");
  } catch (...) {
    return reply_copy("{\"error\":\"out of memory\"}");
  }
}

std::string quoted(std::string_view text, std::size_t limit) {
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) out += "...";
  out += '"';
  return out;
}

void append_number(std::string &out, float value) { append_finite_or_named(out, value); }
void append_number(std::string &out, double value) { append_finite_or_named(out, value); }

void append_output_reply(std::string &out, const float *values, std::size_t rows,
                         std::size_t width) {
  // An estimate: 2 rows of 3 values reserve 16 + 2 * 45 = 106 bytes, and longer numbers just grow
  // the string.
  out.reserve(out.size() + 16 + rows * (width * 14 + 3));
  out += "{\"output\":[";
  for (std::size_t r = 0; r < rows; ++r) {
    out += r == 0 ? "[" : ",[";
    for (std::size_t i = 0; i < width; ++i) {
      if (i > 0) out += ',';
      append_number(out, values[r * width + i]);
    }
    out += ']';
  }
  out += "]}";
}

}  // namespace brimwend
