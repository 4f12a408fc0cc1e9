// Reply texts: small JSON objects, allocated with malloc so that the library
// also frees them (on Windows the caller's heap may not be the library's).
#ifndef BRIMWEND_REPLY_H
#define BRIMWEND_REPLY_H

#include <cstddef>
#include <string>
#include <string_view>

namespace brimwend {

// A malloc'd copy of the text, or null when memory runs out.
char *reply_copy(const std::string &text) noexcept;

// {"error":"..."}, or null when even that cannot be allocated.
char *error_reply(std::string_view message) noexcept;

// A JSON string literal of at most `limit` bytes of the text (then "..."),
// with every byte outside printable ASCII escaped, so a reply stays valid JSON
// whatever the caller sent.
std::string quoted(std::string_view text, std::size_t limit = 64);

// The shortest text that reads back to the same value; NaN and infinities as
// NaN, Infinity and -Infinity, which strtof reads too.
void append_number(std::string &out, float value);
void append_number(std::string &out, double value);

// {"output":[[...],...]}: `rows` rows of `width` values.
std::string output_reply(const float *values, std::size_t rows, std::size_t width);

}  // namespace brimwend

#endif
