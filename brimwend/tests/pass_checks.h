// Checks of what a pass leaves behind, shared by the CPU tests and the
// accelerator's: run them after switching the network to the device at hand.
#ifndef BRIMWEND_TESTS_PASS_CHECKS_H
#define BRIMWEND_TESTS_PASS_CHECKS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "c_api_support.h"

namespace brimwend::testing {

// Passes the library refuses, each after a good one on the same network.
struct RefusedPass {
  const char *name;
  std::vector<int> widths;
  std::string text;
};

inline std::vector<RefusedPass> refused_passes() {
  return {{"bad JSON", {1, 8, 1}, "[[[0.5]"},
          {"wrong width", {1, 8, 1}, "[[[0.5,0.5]]]"},
          {"beyond float range", {1, 8, 1}, "[[[1e39]]]"},
          {"too many rows", {1, 1 << 20, 1}, "[" + repeated("[0.5]", 65) + "]"}};
}

// After each refused pass ExtractOutput answers an error saying so, never the
// output of the pass before; a good pass afterwards is read as usual.
// `to_device` moves a fresh network to the device under test.
inline void expect_refused_passes_leave_no_output(const std::function<void(int64_t)> &to_device) {
  for (const RefusedPass &refused : refused_passes()) {
    SCOPED_TRACE(refused.name);
    const int64_t network = create_network(refused.widths);
    ASSERT_GE(network, 1);
    to_device(network);
    const std::string good = take(Velmora_Call(network, "Forward", "[[[0.5]]]"));
    ASSERT_TRUE(Json(good).has("rows")) << good;
    ASSERT_EQ(output_rows(network).size(), 1u);
    const std::string refusal = take(Velmora_Call(network, "Forward", refused.text.c_str()));
    ASSERT_TRUE(Json(refusal).has("error")) << refusal;
    const std::string extracted = take(Velmora_Call(network, "ExtractOutput", "[]"));
    EXPECT_NE(extracted.find("\"error\":\"ExtractOutput: the last forward pass was refused"),
              std::string::npos)
        << extracted;
    take(Velmora_Call(network, "Forward", "[[[0.5]]]"));
    EXPECT_EQ(output_rows(network).size(), 1u);
    Velmora_Free(network);
  }
}

inline std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<std::size_t>(resident) * 4096;
}

// One pass of 16,384 one-value rows through a 4096-wide layer holds hundreds
// of MB while it runs; afterwards the network may keep its output (until the
// next pass) and what one-row passes need, a few MB at most.
inline void expect_many_rows_leave_one_row_buffers(const std::function<void(int64_t)> &to_device) {
  constexpr std::size_t kRows = 16384;
  // Wide enough for what the process itself may map meanwhile (an OpenCL
  // driver's threads and arenas under a loaded machine), far below the
  // 256 MB a pass of these rows holds in any one of its buffers.
  constexpr std::size_t kSlack = std::size_t{32} << 20;
  const std::string many = "[" + repeated("[0.5]", kRows) + "]";
  for (const std::vector<int> &widths : {std::vector<int>{1, 4096, 1}, std::vector<int>{1, 4096}}) {
    SCOPED_TRACE("widths ending " + std::to_string(widths.back()));
    const int64_t network = create_network(widths, "linear");
    ASSERT_GE(network, 1);
    to_device(network);
    take(Velmora_Call(network, "Forward", "[[[0.5]]]"));
    const std::size_t before = resident_bytes();
    const std::string reply = take(Velmora_Call(network, "Forward", many.c_str()));
    ASSERT_TRUE(Json(reply).has("rows")) << reply;
    const std::size_t output_bytes = kRows * std::size_t(widths.back()) * sizeof(float);
    EXPECT_LE(resident_bytes(), before + output_bytes + kSlack) << "after the pass";
    for (int i = 0; i < 100; ++i) take(Velmora_Call(network, "Forward", "[[[0.25]]]"));
    EXPECT_LE(resident_bytes(), before + kSlack) << "after 100 one-row passes";
    EXPECT_EQ(output_rows(network).size(), 1u);
    Velmora_Free(network);
  }
}

}  // namespace brimwend::testing

#endif
