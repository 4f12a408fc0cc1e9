/*
 * Formats the refusal of an oversized pass, naming kMaxPassValues itself so the text follows the
 * cap when it changes.
 */
#include "core/pass_cap.h"

#include <string>

#include "core/error.h"

namespace brimwend {

void refuse_pass_rows(std::size_t rows, std::size_t widest, bool more_than) {
  throw Error((more_than ? "more than " : "") + std::to_string(rows) + " rows of up to " +
              std::to_string(widest) + " values exceed the " + std::to_string(kMaxPassValues) +
              " values a pass may hold");
}

}  // namespace brimwend
