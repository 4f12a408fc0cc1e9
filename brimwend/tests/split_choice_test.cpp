// The timed choice between one thread and two for a small first layer, fed
// made-up pass times: which way it settles on, when it times a pass, and how
// it follows a machine whose answer changes.
#include "split_choice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brimwend {
namespace {

// Runs `passes` passes, each taking seconds(split, pass) when timed; returns
// how many of the last `tail` untimed passes split, and counts the timed ones.
struct Passes {
  int timed_alone = 0;
  int timed_split = 0;
  int untimed_split_in_tail = 0;
};

Passes run(SplitChoice &choice, int passes, int tail,
        const std::function<double(bool split, int pass)> &seconds) {
  Passes result;
  for (int pass = 0; pass < passes; ++pass) {
    const SplitChoice::Pass next = choice.next();
    if (next.timed) {
      (next.split ? result.timed_split : result.timed_alone) += 1;
      choice.record(next.split, seconds(next.split, pass));
    } else if (pass >= passes - tail && next.split) {
      ++result.untimed_split_in_tail;
    }
  }
  return result;
}

TEST(SplitChoice, SettlesOnTheFasterWayOnceEachHasItsSamples) {
  struct Case {
    std::string name;
    double alone, split;
    int passes;
    bool splits;
  };
  const int learning = 2 * SplitChoice::kSamples;
  for (const Case &c : std::vector<Case>{
           {"before its samples it keeps to one thread", 1.0, 0.5, learning - 1, false},
           {"two threads faster", 2.5e-6, 1.8e-6, learning, true},
           {"one thread faster", 2.5e-6, 3.6e-6, learning, false},
           {"a tie stays on one thread", 2.5e-6, 2.5e-6, 500, false},
       }) {
    SplitChoice choice;
    run(choice, c.passes, 0, [&](bool split, int) { return split ? c.split : c.alone; });
    EXPECT_EQ(choice.splits(), c.splits) << c.name;
  }
}

TEST(SplitChoice, TimesOnePassEachWayPerCheckAndRunsTheRestTheChosenWay) {
  SplitChoice choice;
  const int learning = 2 * SplitChoice::kSamples;
  const int checks = 10;
  const int per_check = static_cast<int>(SplitChoice::kPassesPerCheck);
  const Passes result = run(choice, learning + checks * per_check, checks * per_check,
                         [](bool split, int) { return split ? 1e-6 : 2e-6; });
  EXPECT_EQ(result.timed_alone, SplitChoice::kSamples + checks);
  EXPECT_EQ(result.timed_split, SplitChoice::kSamples + checks);
  EXPECT_EQ(result.untimed_split_in_tail, checks * (per_check - 2));
}

TEST(SplitChoice, OneSlowPassDoesNotTurnItButAChangedMachineDoes) {
  const int per_check = static_cast<int>(SplitChoice::kPassesPerCheck);
  const int learning = 2 * SplitChoice::kSamples;
  SplitChoice choice;
  // The first split pass wakes the helper: a hundred times slower.
  bool first_split = true;
  run(choice, learning, 0, [&](bool split, int) {
    if (split && first_split) {
      first_split = false;
      return 1e-4;
    }
    return split ? 1e-6 : 2e-6;
  });
  ASSERT_TRUE(choice.splits());
  // Then the hand-off grows dear (the other core is taken): within a few
  // checks the passes stay on one thread, and go back once it is cheap again.
  run(choice, 3 * per_check, 0, [](bool split, int) { return split ? 3e-6 : 2e-6; });
  EXPECT_FALSE(choice.splits());
  run(choice, 3 * per_check, 0, [](bool split, int) { return split ? 1e-6 : 2e-6; });
  EXPECT_TRUE(choice.splits());
}

}  // namespace
}  // namespace brimwend
