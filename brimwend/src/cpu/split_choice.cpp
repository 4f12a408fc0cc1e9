#include "cpu/split_choice.h"

#include <algorithm>

namespace brimwend {

SplitChoice::Pass SplitChoice::next() {
  const uint64_t pass = passes_++;
  if (pass < kLearningPasses) return {pass % 2 == 1, pass >= 2};
  ++since_check_;
  if (since_check_ == passes_per_check() / 2) return {false, true};
  if (since_check_ >= passes_per_check()) {
    since_check_ = 0;
    return {true, true};
  }
  return {splits_, false};
}

void SplitChoice::record(bool split, double seconds) {
  (split ? split_ : alone_).add(seconds);
  if (alone_.count < kSamples || split_.count < kSamples) return;
  const bool was = splits_;
  splits_ = split_.median() < alone_.median();
  // A check ends with its split pass.
  if (split && passes_ > kLearningPasses) {
    doublings_ = splits_ == was ? std::min(doublings_ + 1, kMostDoublings) : 0;
  }
}

void SplitChoice::record_untimed_split() {
  if (passes_ > kLearningPasses) doublings_ = std::min(doublings_ + 1, kMostDoublings);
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
