/*
 * Counts down a sit-out of splits run alone, its length set by the outcomes of the offered ones.
 */
#include "cpu/split_policy.h"

#include <algorithm>

namespace brimwend {

bool HelperSitOut::offers_next_split() {
  if (alone_left_ == 0) return true;
  --alone_left_;
  return false;
}

void HelperSitOut::record(const HelperThread::Outcome &outcome) {
  const bool excused = helper_on_its_way_;
  helper_on_its_way_ = outcome.woke_helper || outcome.moved_helper;
  if (helper_on_its_way_) return;
  if (outcome.helper_chunks == 0 || outcome.helper_lagged) {
    if (excused) return;
    misses_in_a_row_ = std::min(misses_in_a_row_ + 1, kMostDoublings + 1);
    // One miss gives 32 splits alone, two in a row 64, eight or more 4096.
    alone_left_ = kAloneAfterMissedSplit << (misses_in_a_row_ - 1);
  } else {
    misses_in_a_row_ = 0;
  }
}

}  // namespace brimwend
