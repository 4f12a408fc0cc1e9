// Reply texts: small JSON objects, allocated by the library so that the
// library also frees them (on Windows the caller's heap may not be the
// library's). The last small reply freed is kept for the next one: a program
// calls and frees, call after call, and under Windows (Wine's heap among
// them) a heap call costs several times what it does on Linux.
#ifndef BRIMWEND_REPLY_H
#define BRIMWEND_REPLY_H

#include <cstddef>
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

}  // namespace brimwend

#endif
