// A small seeded generator with fixed integer arithmetic, so the weights are
// the same on every run, compiler and platform (the standard library's
// distributions are not).
#ifndef BRIMWEND_SEEDED_NOISE_H
#define BRIMWEND_SEEDED_NOISE_H

#include <cstdint>

namespace brimwend {

class SeededNoise {
 public:
  // One independent stream per (seed, purpose, layer).
  SeededNoise(uint64_t seed, uint64_t purpose, uint64_t layer)
      : state_(mix(mix(seed ^ 0x6a09e667f3bcc909ull) ^ (purpose << 32) ^ layer)) {}

  // Uniform in [-1, 1), a multiple of 2^-23: exact in float and double alike.
  double next_symmetric() {
    state_ += 0x9e3779b97f4a7c15ull;
    const uint64_t bits = mix(state_) >> 40;  // 24 bits
    return static_cast<double>(static_cast<int64_t>(bits) - (int64_t{1} << 23)) / 8388608.0;
  }

 private:
  // splitmix64's finaliser.
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  uint64_t state_;
};

}  // namespace brimwend

#endif
