// Whether the passes of a small first layer share it with the helper thread.
// Whether that pays depends on the machine more than on the layer: the
// round trip of a hand-off between two cores has measured from about 100 to
// 600 ns, on one host from minute to minute, against a first layer of one or
// two microseconds. So a network times some of its own passes both ways and
// keeps to the faster, checking again now and then, as a busy machine or a
// slow caller (whose helper has gone to sleep between passes) can change
// the answer. Either way a pass gives the same bits: only its time differs.
#ifndef BRIMWEND_SPLIT_CHOICE_H
#define BRIMWEND_SPLIT_CHOICE_H

#include <cstdint>

namespace brimwend {

class SplitChoice {
 public:
  // The first two passes, one each way, warm the caches of both cores and
  // are not timed; the next kSamples of each way, alternating, are. So the
  // choice is made in ten passes.
  static constexpr int kSamples = 4;
  static constexpr uint64_t kLearningPasses = 2 + 2 * kSamples;
  // After that, one pass each way is timed in every kPassesPerCheck, and
  // half as often after each check that leaves the choice as it was, down
  // to once in kPassesPerCheck << kMostDoublings: a check the other way
  // costs its difference, and its split keeps the helper spinning.
  static constexpr uint64_t kPassesPerCheck = 64;
  static constexpr int kMostDoublings = 4;

  struct Pass {
    bool split;
    bool timed;  // report its time to record()
  };
  Pass next();
  // A timed pass's time. Once each way has kSamples of them, the choice
  // goes to the way whose latest kSamples have the lower median.
  void record(bool split, double seconds);
  // A timed split pass whose time says nothing of a split (it had to wake
  // the helper): no sample, and a check that ends so leaves the choice as it
  // was, so checks grow rarer as after any such check.
  void record_untimed_split();
  bool splits() const { return splits_; }
  // Passes from one check to the next, as of now.
  uint64_t passes_per_check() const { return kPassesPerCheck << doublings_; }

 private:
  struct Recent {
    double seconds[kSamples] = {};
    int count = 0;  // up to kSamples; the next one replaces the oldest
    int next = 0;
    void add(double value);
    double median() const;
  };
  uint64_t passes_ = 0;
  uint64_t since_check_ = 0;
  int doublings_ = 0;
  Recent alone_, split_;
  bool splits_ = false;
};

}  // namespace brimwend

#endif
