// JSON text the library writes: string literals and numbers, for replies
// and for the messages of its errors.
#ifndef BRIMWEND_JSON_TEXT_H
#define BRIMWEND_JSON_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace brimwend {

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
