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
// Nor is a split that moved the helper off the caller's CPU
// (thread_placement.h): the move ends what made it miss. Nor is a miss on
// the split right after one that woke or moved the helper, which may still
// be on its way. Counted, these misses ran most of a case alone: under Wine
// the first split after a wake-up missed as a rule (S3), and on a 2-core
// virtual machine M3's splits went woken, moved, missed, sit-out, helper
// asleep again, in a cycle, at a quarter of the split's rate.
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
  bool helper_on_its_way_ = false;  // the last offer woke or moved it
};

struct SplitPolicy {
  HelperSitOut sit_out;
  SplitChoice input_parts;  // for a first layer whose parts are timed
};

}  // namespace brimwend

#endif
