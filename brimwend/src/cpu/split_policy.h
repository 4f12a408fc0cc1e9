// A network's policy for handing work to the helper thread, fed with what
// each split actually showed: the timed choice for a small first layer's
// parts (split_choice.h), and the sit-out after a missed split. Each network
// keeps its own, so one network's busy spells do not keep another alone.
#ifndef BRIMWEND_SPLIT_POLICY_H
#define BRIMWEND_SPLIT_POLICY_H

#include <cstddef>

#include "cpu/helper_thread.h"
#include "cpu/split_choice.h"

namespace brimwend {

// Why splits run alone after a missed one: on a busy machine an offer the
// awake helper cannot take (it has no core) costs the caller a claim contest
// and brings nothing; and a helper that loses its core in the middle of a
// chunk makes the caller wait for the scheduler, milliseconds against a pass
// of microseconds. Each miss in a row doubles the sit-out, up to
// kMostDoublings times, so that on a machine that stays busy the offers, and
// their risk, grow rare. A split that woke the helper is not counted either
// way: an asleep helper wakes too slowly for a split of microseconds, and
// counted as a miss it would keep an idle machine's process on one thread.
// Nor is a miss on the split right after it: a helper just woken may still
// be on its way, or on the caller's CPU (the miss moves it off,
// thread_placement.h). Under Wine that split missed as a rule, and S3's
// passes ran on one thread for most of a case: the helper was asleep again
// by the end of each sit-out, and missed again on its first split.
class HelperSitOut {
 public:
  static constexpr std::size_t kAloneAfterMissedSplit = 32;
  static constexpr std::size_t kMostDoublings = 7;

  // Whether the next split goes to the helper; false uses up one split of
  // the sit-out, which then runs on the caller alone.
  bool offers_next_split();
  // What an offered split showed.
  void record(const HelperThread::Outcome &outcome);

 private:
  std::size_t alone_left_ = 0;
  std::size_t misses_in_a_row_ = 0;
  bool helper_just_woken_ = false;  // the last offer woke it
};

struct SplitPolicy {
  HelperSitOut sit_out;
  SplitChoice input_parts;  // for a first layer whose parts are timed
};

}  // namespace brimwend

#endif
