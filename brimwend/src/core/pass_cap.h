// The rows a forward pass may hold under kMaxPassValues, and the reply that
// refuses more: both the reader, which stops at the first row beyond them,
// and the network, which checks every pass, give it.
#ifndef BRIMWEND_PASS_CAP_H
#define BRIMWEND_PASS_CAP_H

#include <cstddef>

#include "core/network_shape.h"

namespace brimwend {

// A pass of a network whose widest layer has `widest` values.
constexpr std::size_t max_pass_rows(std::size_t widest) { return kMaxPassValues / widest; }

// Throws the Error of a pass of `rows` rows, or with `more_than`, of more.
[[noreturn]] void refuse_pass_rows(std::size_t rows, std::size_t widest, bool more_than);

}  // namespace brimwend

#endif
