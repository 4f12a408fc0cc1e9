// One chosen allocation of simple_bench fails; the run must go on through
// every case, print "(null)" where a copy is missing, exit 0 and, under
// memcheck, neither touch bad memory nor leak.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "bench_cases.h"
#include "child_process.h"

namespace {

struct outcome {
    std::string report;
    int exit_status = -1;
    std::string calls;
};

outcome run_with_failure(int fail_at) {
    std::string dir = DOUBLE_DIR;
    std::string log = dir + "/calls_fail_" + std::to_string(fail_at) + ".log";
    child_run run = run_child("FAKE_SCENARIO=ok FAKE_LOG=" + log + " FAIL_MALLOC_AT=" + std::to_string(fail_at) +
                              " " VALGRIND " --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all"
                              " --errors-for-leak-kinds=all " + dir + "/simple_bench_failing_malloc");
    return {run.output, run.exit_status, read_file(log)};
}

size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// The program's allocations in the first case, in order: 1 layer list,
// 2 activation list, 3 flag list, 4 creation reply copy, 5 perturbation reply
// copy, 6 input sample, 7 CPU switch reply copy, 8-117 forward reply copies,
// 118 CPU output copy.
struct failure_row {
    int fail_at;
    const char *what;
    const char *seen_in_report;  // or in the library's call log, when it starts with "log:"
};

class AllocationFailure : public ::testing::TestWithParam<failure_row> {};

TEST_P(AllocationFailure, RunGoesOnWithoutCrashOrLeak) {
    const failure_row &row = GetParam();
    outcome run = run_with_failure(row.fail_at);
    EXPECT_EQ(run.exit_status, 0) << row.what << "\n" << run.report;
    EXPECT_EQ(count_of(run.report, "=== Case: "), std::size(bench_cases)) << row.what;
    EXPECT_EQ(count_of(run.report, "Match within 1e-4: "), std::size(bench_cases)) << row.what;
    std::string seen = row.seen_in_report;
    if (seen.rfind("log:", 0) == 0) {
        EXPECT_NE(run.calls.find(seen.substr(4)), std::string::npos) << row.what;
    } else {
        EXPECT_NE(run.report.find(seen), std::string::npos) << row.what;
    }
}

void PrintTo(const failure_row &row, std::ostream *out) { *out << row.what; }

const failure_row rows[] = {
    {1, "layer list", "log:New (null) [\"relu\",\"relu\",\"relu\"] [true,true,true] 1 0\n"},
    {2, "activation list", "log:New [{\"Width\":784,\"Height\":1},{\"Width\":64,\"Height\":1},{\"Width\":10,\"Height\":1}] (null) [true"},
    {3, "flag list", "log:[\"relu\",\"relu\",\"relu\"] (null) 1 0\n"},
    {4, "creation reply copy", "NewNetwork → (null)\nPerturbWeights"},
    {5, "perturbation reply copy", "PerturbWeights → (null)\n"},
    {6, "input sample", "log:Forward 42 cbf29ce484222325\n"},  // the hash of an empty text
    {7, "CPU switch reply copy", "DisableGPU → (null)\n"},
    {118, "CPU output copy", "  0 |   0.00000 |   0.50000 |   0.50000\n"},
};

INSTANTIATE_TEST_SUITE_P(OneAllocation, AllocationFailure, ::testing::ValuesIn(rows));

}  // namespace
