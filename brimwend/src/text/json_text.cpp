/*
 * Replies are appended to the caller's string, after whatever it already holds, with floats and
 * doubles formatted by one shared template; quoted builds a separate string.
 */
#include "text/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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
    // The shortest form of a double takes at most 24 characters, so 40 always suffice; to_chars
    // writes no NUL, so the length comes from ptr.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

}  // namespace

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
  // An estimate, not a bound: 2 rows of 3 values reserve 16 + 2 * 45 = 106 more bytes, and longer
  // numbers still make the string grow.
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
