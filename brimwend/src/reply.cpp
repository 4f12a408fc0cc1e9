#include "reply.h"

#include <charconv>
#include <cmath>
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
    char buffer[40];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

}  // namespace

char *reply_copy(const std::string &text) noexcept {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char *error_reply(std::string_view message) noexcept {
  try {
    std::string escaped = quoted(message, 4096);
    return reply_copy("{\"error\":" + escaped + "}");
  } catch (...) {
    static const char kFallback[] = "{\"error\":\"out of memory\"}";
    char *copy = static_cast<char *>(std::malloc(sizeof kFallback));
    if (copy != nullptr) std::memcpy(copy, kFallback, sizeof kFallback);
    return copy;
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

std::string output_reply(const float *values, std::size_t rows, std::size_t width) {
  std::string out;
  out.reserve(16 + rows * (width * 14 + 3));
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
  return out;
}

}  // namespace brimwend
