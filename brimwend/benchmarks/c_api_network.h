// A benchmark shape's network made as a caller makes one, through the C
// functions, with the benchmarks' recipe.
#ifndef BRIMWEND_BENCHMARKS_C_API_NETWORK_H
#define BRIMWEND_BENCHMARKS_C_API_NETWORK_H

#include <cstdint>
#include <string>

#include "benchmark_shapes.h"

namespace brimwend::benchmarks {

// The network's handle, or 0 when the creation call refused it (its reply
// then in `refusal`, when given); `threads` is the creation call's.
int64_t create_through_c_api(const BenchmarkShape &shape, int32_t threads,
                             std::string *refusal = nullptr);

}  // namespace brimwend::benchmarks

#endif
