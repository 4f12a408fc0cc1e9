#include "split_choice.h"

#include <algorithm>

namespace brimwend {

SplitChoice::Pass SplitChoice::next() {
  const uint64_t pass = passes_++;
  if (pass < 2 * kSamples) return {pass % 2 == 1, true};
  const uint64_t offset = pass % kPassesPerCheck;
  if (offset == 0) return {false, true};
  if (offset == kPassesPerCheck / 2) return {true, true};
  return {splits_, false};
}

void SplitChoice::record(bool split, double seconds) {
  (split ? split_ : alone_).add(seconds);
  if (alone_.count == kSamples && split_.count == kSamples) {
    splits_ = split_.median() < alone_.median();
  }
}

void SplitChoice::Recent::add(double value) {
  seconds[next] = value;
  next = (next + 1) % kSamples;
  count = std::min(count + 1, kSamples);
}

// Of an even count, the mean of the middle two: one pass slowed by a wake-up
// or an interrupt moves it little.
double SplitChoice::Recent::median() const {
  static_assert(kSamples % 2 == 0, "the median of an even count");
  double sorted[kSamples];
  std::copy(seconds, seconds + kSamples, sorted);
  std::sort(sorted, sorted + kSamples);
  return (sorted[kSamples / 2 - 1] + sorted[kSamples / 2]) / 2;
}

}  // namespace brimwend
