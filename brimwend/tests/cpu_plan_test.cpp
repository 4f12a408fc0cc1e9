// The plan's contracts: what the creation call's thread count allows, how
// many threads layers of a few sizes get and how the replies say so, and the
// busy machine's spells alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu_plan.h"
#include "model/network.h"

namespace brimwend {
namespace {

TEST(ThreadCap, ZeroIsEveryCpuAndALimitNeverExceedsThem) {
  struct Case {
    std::size_t requested, cpus, cap;
  };
  for (const Case &c : std::vector<Case>{
           {0, 15, 15}, {0, 2, 2}, {1, 15, 1}, {3, 15, 3}, {8, 2, 2}, {100, 15, 15}, {0, 0, 1}}) {
    EXPECT_EQ(thread_cap(c.requested, c.cpus), c.cap) << c.requested << " of " << c.cpus;
  }
}

NetworkShape relu_shape(const std::vector<std::size_t> &sizes) {
  NetworkShape shape;
  shape.sizes = sizes;
  shape.activations.assign(sizes.size(), Activation::relu);
  return shape;
}

// 784 x 1024 (3.1 MiB) and 1024 x 1024 (4 MiB) get a thread each 128 KiB, up to
// the cap and their chunks (22 of 48 rows, 32 of 32); 1024 x 10 stays on the
// caller; a cap of 1 keeps every layer there.
TEST(Plan, LayersGetTheThreadsTheirWeightsPayForUpToTheCap) {
  const Network network(relu_shape({784, 1024, 1024, 10}), 1, 1, *available_cpu_paths().back());
  const std::vector<Layer> &layers = network.layers();
  struct Case {
    std::size_t cap;
    std::string one_row;
  };
  for (const Case &c : std::vector<Case>{{1, "1"},
                                         {3, "3 (layers 1-2), 1 (layer 3)"},
                                         {15, "15 (layers 1-2), 1 (layer 3)"},
                                         {64, "22 (layer 1), 32 (layer 2), 1 (layer 3)"}}) {
    const CpuPlan plan = plan_cpu_passes(*available_cpu_paths().back(), layers, c.cap);
    // "one row ...; batches ..." where batches differ, else the one list.
    std::string one_row = describe_threads(plan);
    if (one_row.rfind("one row ", 0) == 0) one_row = one_row.substr(8, one_row.find(';') - 8);
    EXPECT_EQ(one_row, c.one_row) << "cap " << c.cap;
  }
}

// A miss keeps the workers off for 2^25 ticks, each further miss in a row
// doubles the spell up to 2^32, and a pass on several threads without a
// miss ends the row.
TEST(BusyMachinePolicy, SpellsAloneDoubleWithMissesInARow) {
  BusyMachinePolicy policy;
  uint64_t now = 1000;
  EXPECT_TRUE(policy.allows_workers(now));
  std::vector<uint64_t> spells;
  for (int miss = 0; miss < 10; ++miss) {
    policy.record(true, now);
    uint64_t spell = 1;
    while (!policy.allows_workers(now + spell)) spell <<= 1;
    EXPECT_FALSE(policy.allows_workers(now + spell - 1));
    spells.push_back(spell);
    now += spell;
  }
  std::vector<uint64_t> expected;
  for (unsigned doubling = 0; doubling < 10; ++doubling) {
    expected.push_back(uint64_t{1} << (25 + std::min(doubling, 7u)));
  }
  EXPECT_EQ(spells, expected);
  policy.record(false, now);
  policy.record(true, now);
  EXPECT_TRUE(policy.allows_workers(now + (uint64_t{1} << 25)));
  EXPECT_FALSE(policy.allows_workers(now + (uint64_t{1} << 25) - 1));
}

}  // namespace
}  // namespace brimwend
