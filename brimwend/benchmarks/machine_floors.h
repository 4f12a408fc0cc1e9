// What the machine allows a forward pass at best: reading its weights once
// at the memory's speed, and its multiply-adds at the FMA units' peak. Each
// on the calling thread alone or shared with the library's workers, as a
// pass shares its work.
#ifndef BRIMWEND_BENCHMARKS_MACHINE_FLOORS_H
#define BRIMWEND_BENCHMARKS_MACHINE_FLOORS_H

#include <cstddef>

namespace brimwend::benchmarks {

// Sums `count` floats (a multiple of 64) in eight-float vectors.
float read_floats(const float *values, std::size_t count);
// `count` multiply-adds (a multiple of 128) in independent eight-float
// vectors, registers only.
float multiply_adds(std::size_t count);

}  // namespace brimwend::benchmarks

#endif
