// The timed choice between one thread and two for a small first layer, fed
// made-up pass times: which way it settles on, when it times a pass, and how
// it follows a machine whose answer changes.
#include "cpu/split_choice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brimwend {
namespace {

struct Passes {
  std::vector<int> timed_split_at;  // pass numbers, counted from the run's start
  int timed_alone = 0;
  int untimed_the_other_way = 0;  // untimed passes that went against the choice
};

// Runs `passes` passes, each timed one taking seconds(split, pass).
Passes run(SplitChoice &choice, int passes,
           const std::function<double(bool split, int pass)> &seconds) {
  Passes result;
  for (int pass = 0; pass < passes; ++pass) {
    const SplitChoice::Pass next = choice.next();
    if (next.timed) {
      if (next.split) {
        result.timed_split_at.push_back(pass);
      } else {
        ++result.timed_alone;
      }
      choice.record(next.split, seconds(next.split, pass));
    } else if (next.split != choice.splits()) {
      ++result.untimed_the_other_way;
    }
  }
  return result;
}

constexpr int kLearning = static_cast<int>(SplitChoice::kLearningPasses);

TEST(SplitChoice, SettlesOnTheFasterWayOnceEachHasItsSamples) {
  struct Case {
    std::string name;
    double alone, split;
    int passes;
    bool splits;
  };
  for (const Case &c : std::vector<Case>{
           {"before its samples it keeps to one thread", 1.0, 0.5, kLearning - 1, false},
           {"two threads faster", 2.5e-6, 1.8e-6, kLearning, true},
           {"one thread faster", 2.5e-6, 3.6e-6, kLearning, false},
           {"a tie stays on one thread", 2.5e-6, 2.5e-6, 5000, false},
       }) {
    SplitChoice choice;
    run(choice, c.passes, [&](bool split, int) { return split ? c.split : c.alone; });
    EXPECT_EQ(choice.splits(), c.splits) << c.name;
  }
}

TEST(SplitChoice, TheWarmingPassesAreNotTimed) {
  SplitChoice choice;
  // Each way's first pass is a thousand times slower, as if caches were cold:
  // left out, it cannot turn the choice.
  const Passes result = run(choice, kLearning, [](bool split, int pass) {
    return pass < 2 ? 1e-3 : split ? 1e-6 : 2e-6;
  });
  EXPECT_TRUE(choice.splits());
  EXPECT_EQ(result.timed_alone, SplitChoice::kSamples);
  EXPECT_EQ(result.timed_split_at.size(), std::size_t(SplitChoice::kSamples));
  EXPECT_EQ(result.timed_split_at.front(), 3);
}

TEST(SplitChoice, ChecksGrowRarerWhileTheAnswerHoldsAndRunTheRestTheChosenWay) {
  SplitChoice choice;
  const uint64_t most = SplitChoice::kPassesPerCheck << SplitChoice::kMostDoublings;
  const auto split_faster = [](bool split, int) { return split ? 1e-6 : 2e-6; };
  const Passes learning = run(choice, kLearning, split_faster);
  const Passes result = run(choice, 10 * static_cast<int>(most), split_faster);
  EXPECT_EQ(result.untimed_the_other_way, 0);
  // Pass numbers from the learning's last split pass.
  std::vector<int> gaps;
  int last = learning.timed_split_at.back() - kLearning;
  for (int at : result.timed_split_at) {
    gaps.push_back(at - last);
    last = at;
  }
  ASSERT_GE(gaps.size(), std::size_t(SplitChoice::kMostDoublings + 3));
  // The first check comes kPassesPerCheck after the learning's last pass.
  EXPECT_EQ(gaps[0], int(SplitChoice::kPassesPerCheck));
  for (std::size_t k = 1; k < gaps.size(); ++k) {
    EXPECT_EQ(gaps[k], std::min<int>(2 * gaps[k - 1], int(most))) << "check " << k;
  }
  EXPECT_EQ(result.timed_alone, int(result.timed_split_at.size()));
}

// After the learning, every check's split pass wakes a helper gone to
// sleep and gives no time: the choice stays, and checks grow rarer as when
// the answer holds.
TEST(SplitChoice, ChecksWhoseSplitGivesNoTimeGrowRarerToo) {
  SplitChoice choice;
  run(choice, kLearning, [](bool split, int) { return split ? 3e-6 : 2e-6; });
  ASSERT_FALSE(choice.splits());
  const uint64_t most = SplitChoice::kPassesPerCheck << SplitChoice::kMostDoublings;
  for (uint64_t pass = 0; pass < 4 * most; ++pass) {
    const SplitChoice::Pass next = choice.next();
    if (next.timed && next.split) {
      choice.record_untimed_split();
    } else if (next.timed) {
      choice.record(false, 2e-6);
    }
  }
  EXPECT_FALSE(choice.splits());
  EXPECT_EQ(choice.passes_per_check(), most);
}

TEST(SplitChoice, OneSlowPassDoesNotTurnItButAChangedMachineDoes) {
  SplitChoice choice;
  // The first timed split pass wakes the helper: a hundred times slower.
  run(choice, kLearning, [](bool split, int pass) {
    return split && pass == 3 ? 1e-4 : split ? 1e-6 : 2e-6;
  });
  ASSERT_TRUE(choice.splits());
  // Checks have grown rare when the hand-off grows dear (the other core is
  // taken): within a few checks the passes stay on one thread, checks are
  // frequent again, and the passes go back once the hand-off is cheap.
  // Long enough for three checks at their rarest, wherever the run begins.
  const int long_run =
      4 * static_cast<int>(SplitChoice::kPassesPerCheck << SplitChoice::kMostDoublings);
  run(choice, long_run, [](bool split, int) { return split ? 1e-6 : 2e-6; });
  ASSERT_GT(choice.passes_per_check(), SplitChoice::kPassesPerCheck);
  int passes = 0;
  while (choice.splits() && passes++ < long_run) {
    run(choice, 1, [](bool split, int) { return split ? 3e-6 : 2e-6; });
  }
  EXPECT_FALSE(choice.splits());
  EXPECT_EQ(choice.passes_per_check(), SplitChoice::kPassesPerCheck);
  run(choice, long_run, [](bool split, int) { return split ? 1e-6 : 2e-6; });
  EXPECT_TRUE(choice.splits());
}

}  // namespace
}  // namespace brimwend
