// Reply texts: small JSON objects, allocated by the library so that the
// library also frees them (on Windows the caller's heap may not be the
// library's). The last small reply freed is kept for the next one: a program
// calls and frees, call after call, and under Windows (Wine's heap among
// them) a heap call costs several times what it does on Linux.
#ifndef BRIMWEND_REPLY_H
#define BRIMWEND_REPLY_H

#include <cstddef>
#include <string>
#include <string_view>

namespace brimwend {

// A copy of the text for the caller, or null when memory runs out.
char *reply_copy(std::string_view text) noexcept;
// Gives back a reply_copy (null is ignored).
void free_reply(char *text) noexcept;
// Replies up to this size are kept for reuse, one at a time.
constexpr std::size_t kKeptReplyBytes = 4096;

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

// Appends {"output":[[...],...]}: `rows` rows of `width` values.
void append_output_reply(std::string &out, const float *values, std::size_t rows,
                         std::size_t width);

}  // namespace brimwend

#endif
