// Whole runs of the real simple_bench against a scripted library (see
// fake_library/): the exact report on every path, and the calls it makes.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "child_process.h"
#include "request_texts.h"
#include "text_hash.h"

namespace {

struct run_result {
    std::string report;
    int exit_status = -1;
    std::vector<std::string> calls;  // the double's log, one line per call
};

// Runs the program in DOUBLE_DIR under one scenario, which it receives through environment
// variables set for that command alone. The name goes unquoted into a shell command and a file
// name, so it must be a plain word. The log is read after run_child has waited for the child, when
// its calls are all made.
run_result run_bench(const std::string &scenario) {
    std::string log_path = std::string(DOUBLE_DIR) + "/calls_" + scenario + ".log";
    child_run run = run_child("FAKE_SCENARIO=" + scenario + " FAKE_LOG=" + log_path + " " + DOUBLE_DIR +
                              "/simple_bench some ignored arguments");
    run_result result;
    result.report = run.output;
    result.exit_status = run.exit_status;
    // A log that cannot be read comes back empty, so calls stays empty and the comparison in the
    // test reports it.
    std::istringstream log(read_file(log_path));
    for (std::string line; std::getline(log, line);) result.calls.push_back(line);
    return result;
}

// Text that is not a number gives 0, so the checks in mask_timings can carry on after is_fixed has
// reported a malformed figure.
double to_number(const std::string &text) { return std::strtod(text.c_str(), nullptr); }

// True for digits, a point and exactly `decimals` digits, as "%.Nf" prints a
// finite non-negative number.
bool is_fixed(const std::string &text, size_t decimals) {
    size_t point = text.find('.');
    // Needs at least one digit before the point, so ".50" is refused.
    if (point == std::string::npos || point == 0 || text.size() - point - 1 != decimals) return false;
    for (size_t i = 0; i < text.size(); i++) {
        // The exemption covers the first point alone, so a second one fails, as do a sign, a
        // space, "nan" and "inf".
        if (i != point && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// The text between prefix and suffix when line is exactly prefix + text + suffix.
bool between(const std::string &line, const std::string &prefix, const std::string &suffix, std::string *inner) {
    // The length test comes first so that prefix and suffix cannot overlap in a short line and the
    // subtractions below cannot wrap around.
    if (line.size() < prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    *inner = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return true;
}

// Replaces the figures of the time and speed-up lines by <T>, <R> and <S> after
// checking them: throughput = 100 / time, speed-up = CPU time / GPU time, both
// within what the printed precision allows.
std::string mask_timings(const std::string &report) {
    std::istringstream lines(report);
    std::string masked, line, inner;
    // Collects the times in printed order, so at a speed-up line the last two are the CPU time and
    // the GPU time of the same case.
    std::vector<double> times;
    while (std::getline(lines, line)) {
        if (between(line, "  time  ", " inf/s)", &inner)) {
            // If the separator is missing, time_text takes the whole inner text and rate_text
            // stays empty, which fails is_fixed. The 4 is the length of the separator.
            size_t gap = inner.find("s  (");
            std::string time_text = inner.substr(0, gap), rate_text = gap == std::string::npos ? "" : inner.substr(gap + 4);
            EXPECT_TRUE(is_fixed(time_text, 6) && is_fixed(rate_text, 1)) << line;
            double t = to_number(time_text), rate = to_number(rate_text);
            EXPECT_GT(t, 0.0) << line;
            // A time printed with six decimals may be off by 5e-7, and a rate with one decimal by
            // 0.05. For 0.010000s the rate may therefore lie between about 9999.45 and 10000.55.
            EXPECT_GE(rate, 100.0 / (t + 5e-7) - 0.05) << line;
            EXPECT_LE(rate, 100.0 / (t - 5e-7) + 0.05) << line;
            times.push_back(t);
            // The line is masked even when a check above failed, so a wrong figure is reported
            // there and not again as a difference in the report.
            line = "  time  <T>s  (<R> inf/s)";
        } else if (between(line, "  speed-up ", "x", &inner)) {
            EXPECT_TRUE(is_fixed(inner, 2)) << line;
            EXPECT_GE(times.size(), 2u);
            // EXPECT_GE does not stop the function, so this guards the index into times.
            if (times.size() >= 2) {
                double cpu = times[times.size() - 2], gpu = times.back(), s = to_number(inner);
                // The lowest quotient pairs the smallest possible CPU time with the largest
                // possible GPU time, and the upper bound does the reverse; 0.005 allows for the
                // two printed decimals.
                EXPECT_GE(s, (cpu - 5e-7) / (gpu + 5e-7) - 0.005) << line;
                EXPECT_LE(s, (cpu + 5e-7) / (gpu - 5e-7) + 0.005) << line;
            }
            line = "  speed-up <S>x";
        }
        masked += line + "\n";
    }
    return masked;
}

// The shape line of a case; its weight estimate is checked against fixed
// figures in request_texts_test.
std::string shape_line(const bench_case &c) {
    std::string line = "Shape: " + std::to_string(bench_input_width) + " →";
    for (int i = 0; i < c.hidden_layers; i++) line += " " + std::to_string(c.hidden_width) + " →";
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.2f",
                  est_vram_mb_fc(bench_input_width, c.hidden_width, c.hidden_layers, bench_output_width));
    return line + " " + std::to_string(bench_output_width) + "   (~weights " + mb + " MB)";
}

const char banner[] =
    "Simple Velmora CPU vs GPU Benchmark (portable)\n"
    "==============================================\n";

// The banner, then each case's heading and shape line followed by its body;
// "{H}" in the body stands for the handle the double gives that case (42, 43, ...).
std::string expected_report(const std::string &body) {
    std::string report = banner;
    // Counts up once per case in table order. expected_calls starts from the same number, so the
    // two must change together.
    int handle = 42;
    for (const bench_case &c : bench_cases) {
        std::string text = body;
        // Ends because the digits put in never contain "{H}" again; a body without the mark stays
        // as it is.
        for (size_t at; (at = text.find("{H}")) != std::string::npos;) text.replace(at, 3, std::to_string(handle));
        report += std::string("\n=== Case: ") + c.name + " ===\n" + shape_line(c) + "\n" + text;
        handle++;
    }
    return report;
}

// Holds the masked form of the time line, so it matches a report only after mask_timings has run.
const char cpu_phase[] =
    "\nCPU:\n"
    "DisableGPU → {\"device\":\"cpu\"}\n"
    "  time  <T>s  (<R> inf/s)\n";
// With handle 42 the first line becomes {"handle": 42}, keeping the space that the double's reply
// has after the colon.
const char created[] =
    "NewNetwork → {\"handle\": {H}}\n"
    "PerturbWeights → {\"perturbed\":100}\n";
const char gpu_phase[] =
    "\nGPU:\n"
    "EnableGPU → {\"device\":\"gpu\"}\n"
    "  time  <T>s  (<R> inf/s)\n"
    "  speed-up <S>x\n"
    "\nIdx |    CPU     |    GPU     | Δ\n"
    "----+-----------+-----------+-----------\n";

// The double's usual outputs differ by 4e-5 at index 1 (a match) and 2.1e-4 at index 2.
const char usual_table[] =
    "  0 |   0.50000 |   0.50000 |   0.00000\n"
    "  1 |  -1.24996 |  -1.25000 |   0.00004\n"
    "  2 |   2.00000 |   2.00021 |   0.00021\n"
    "  3 |   0.12500 |   0.12500 |   0.00000\n"
    "  4 |   3.50000 |   3.50000 |   0.00000\n"
    "  5 |  -0.75000 |  -0.75000 |   0.00000\n"
    "  6 |   0.00100 |   0.00100 |   0.00000\n"
    "  7 |   4.25000 |   4.25000 |   0.00000\n"
    "  8 |  -2.50000 |  -2.50000 |   0.00000\n"
    "  9 |   0.06250 |   0.06250 |   0.00000\n"
    "\nMatch within 1e-4: 9/10\n";

// The body is what follows the shape line, and it is the same for each case of the run apart from
// the handle.
struct scenario_row { const char *scenario; std::string body; };
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// scenario_row. It makes a failure show the scenario's name.
void PrintTo(const scenario_row &row, std::ostream *out) { *out << row.scenario; }

// An error from NewNetwork, PerturbWeights or EnableGPU ends the case, while one from DisableGPU
// is printed and the case goes on. In special_values, infinity minus infinity is NaN, which never
// counts as a match, and row 4 prints 0.00010 without counting, so rows 5, 6 and 7 make 3/10. In
// list_lengths the CPU list ends after three values and the rest stay 0. With null_replies both
// sides are all zeros, hence 10/10.
const scenario_row scenarios[] = {
    {"create_error", "NewNetwork → {\"error\":\"cannot create network\"}\n"},
    {"perturb_error", "NewNetwork → {\"handle\": {H}}\nPerturbWeights → {\"error\":\"weights locked\"}\n"},
    {"gpu_error", std::string(created) + cpu_phase + "\nGPU:\nEnableGPU → {\"error\":\"no accelerator\"}\n"},
    {"ok", std::string(created) + cpu_phase + gpu_phase + usual_table},
    {"cpu_error", std::string(created) +
                      "\nCPU:\nDisableGPU → {\"error\":\"cpu switch refused\"}\n  time  <T>s  (<R> inf/s)\n" +
                      gpu_phase + usual_table},
    {"special_values", std::string(created) + cpu_phase + gpu_phase +
                           "  0 |       nan |       nan |       nan\n"
                           "  1 |       nan |   1.00000 |       nan\n"
                           "  2 |       inf |       inf |       nan\n"
                           "  3 |      -inf |      -inf |       nan\n"
                           "  4 |   0.00000 |   0.00010 |   0.00010\n"
                           "  5 |   1.00000 |   1.00000 |   0.00000\n"
                           "  6 |   2.00000 |   2.00005 |   0.00005\n"
                           "  7 |   0.25000 |   0.25000 |   0.00000\n"
                           "  8 |       nan |   3.00000 |       nan\n"
                           "  9 |   5.00000 |  -5.00000 |  10.00000\n"
                           "\nMatch within 1e-4: 3/10\n"},
    {"list_lengths", std::string(created) + cpu_phase + gpu_phase +
                         "  0 |   1.50000 |   1.00000 |   0.50000\n"
                         "  1 |   2.50000 |   2.00000 |   0.50000\n"
                         "  2 |   3.50000 |   3.00000 |   0.50000\n"
                         "  3 |   0.00000 |   4.00000 |   4.00000\n"
                         "  4 |   0.00000 |   5.00000 |   5.00000\n"
                         "  5 |   0.00000 |   6.00000 |   6.00000\n"
                         "  6 |   0.00000 |   7.00000 |   7.00000\n"
                         "  7 |   0.00000 |   8.00000 |   8.00000\n"
                         "  8 |   0.00000 |   9.00000 |   9.00000\n"
                         "  9 |   0.00000 |  10.00000 |  10.00000\n"
                         "\nMatch within 1e-4: 0/10\n"},
    {"null_replies", std::string("NewNetwork → (null)\nPerturbWeights → (null)\n") +
                         "\nCPU:\nDisableGPU → (null)\n  time  <T>s  (<R> inf/s)\n" +
                         "\nGPU:\nEnableGPU → (null)\n  time  <T>s  (<R> inf/s)\n  speed-up <S>x\n" +
                         "\nIdx |    CPU     |    GPU     | Δ\n----+-----------+-----------+-----------\n" +
                         "  0 |   0.00000 |   0.00000 |   0.00000\n"
                         "  1 |   0.00000 |   0.00000 |   0.00000\n"
                         "  2 |   0.00000 |   0.00000 |   0.00000\n"
                         "  3 |   0.00000 |   0.00000 |   0.00000\n"
                         "  4 |   0.00000 |   0.00000 |   0.00000\n"
                         "  5 |   0.00000 |   0.00000 |   0.00000\n"
                         "  6 |   0.00000 |   0.00000 |   0.00000\n"
                         "  7 |   0.00000 |   0.00000 |   0.00000\n"
                         "  8 |   0.00000 |   0.00000 |   0.00000\n"
                         "  9 |   0.00000 |   0.00000 |   0.00000\n"
                         "\nMatch within 1e-4: 10/10\n"},
};

// The library calls one case must make, given how far it gets.
enum class reach { created, perturbed, gpu_refused, complete };

// Builds the log in the order the program must call the library. The request texts come from the
// same builders that request_texts_test checks against fixed strings.
std::vector<std::string> expected_calls(reach how_far, bool handles_given) {
    char *input = make_input(bench_input_width);
    uint64_t hash = fnv1a(input);
    std::free(input);
    char forward_suffix[32];
    // A space, 16 hex digits and the terminator take 18 of the 32 bytes. The cast makes the
    // argument match %llx whatever type uint64_t is.
    std::snprintf(forward_suffix, sizeof forward_suffix, " %016llx", static_cast<unsigned long long>(hash));

    // Untimed and timed passes leave identical log lines, so their sum is what can be checked.
    const int passes = 10 + bench_iterations;  // untimed, then timed
    std::vector<std::string> calls;
    int handle = 42;
    for (const bench_case &c : bench_cases) {
        // Without a handle in the reply, the program must go on with 0 in each later call.
        std::string h = std::to_string(handles_given ? handle++ : 0);
        char *layers = build_layers_json(bench_input_width, c.hidden_width, c.hidden_layers,
                                         bench_output_width);
        // Activations and flags count the input and output layers too: one hidden layer needs
        // three entries, as many as the layer list holds.
        char *activations = build_activ_json(c.hidden_layers + 2);
        char *fully = build_fully_json(c.hidden_layers + 2);
        calls.push_back(std::string("New ") + layers + " " + activations + " " + fully + " 1 0");
        std::free(layers);
        std::free(activations);
        std::free(fully);
        // After a failed creation there is no network, so neither a perturb nor a free call may
        // follow.
        if (how_far == reach::created) continue;
        calls.push_back("Perturb " + h + " 0.1 42");
        if (how_far != reach::perturbed) {
            calls.push_back("Disable " + h);
            for (int i = 0; i < passes; i++) calls.push_back("Forward " + h + forward_suffix);
            calls.push_back("Call " + h + " ExtractOutput []");
            calls.push_back("Enable " + h);
            // When the GPU is refused, the Enable call is still logged, but no GPU passes or
            // second output call follow it.
            if (how_far == reach::complete) {
                for (int i = 0; i < passes; i++) calls.push_back("Forward " + h + forward_suffix);
                calls.push_back("Call " + h + " ExtractOutput []");
            }
        }
        // Reached on each path past creation: a case that stops early must still free its network,
        // and so must one running with handle 0.
        calls.push_back("Free " + h);
    }
    return calls;
}

// A name not listed counts as a complete run, which is right for cpu_error as its case goes on. A
// new scenario that stops early needs its own line here.
reach reach_of(const std::string &scenario) {
    if (scenario == "create_error") return reach::created;
    if (scenario == "perturb_error") return reach::perturbed;
    if (scenario == "gpu_error") return reach::gpu_refused;
    return reach::complete;
}

class WholeRun : public ::testing::TestWithParam<scenario_row> {};

TEST_P(WholeRun, PrintsTheReportAndMakesTheCalls) {
    const scenario_row &row = GetParam();
    run_result run = run_bench(row.scenario);
    // An error reply ends a case but not the program, which must still exit with 0.
    EXPECT_EQ(run.exit_status, 0);
    // Timings differ from run to run, so they are checked and masked before the exact comparison.
    EXPECT_EQ(mask_timings(run.report), expected_report(row.body));
    // The null_replies scenario is the one that creates networks without returning a handle.
    bool handles_given = std::string(row.scenario) != "null_replies";
    EXPECT_EQ(run.calls, expected_calls(reach_of(row.scenario), handles_given));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeRun, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<scenario_row> &info) {
                             // The scenario becomes part of the test's name, so it must be unique
                             // and use letters, digits and underscores.
                             return std::string(info.param.scenario);
                         });

TEST(WholeRunTimings, MaskCatchesAWrongThroughput) {
    // The checks inside mask_timings must be able to fail.
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // At 0.010000s the rate should be about 10000, so 5000.0 fails the lower bound. The second
        // line is right, since 100 / 0.005 = 20000. The times give a speed-up of 2, so 3.00 fails
        // the upper bound, which makes two failures.
        mask_timings("  time  0.010000s  (5000.0 inf/s)\n  time  0.005000s  (20000.0 inf/s)\n  speed-up 3.00x\n");
    }
    // Stands outside the inner block because the reporter there would also catch a failure of this
    // check and keep it from being reported.
    EXPECT_EQ(failures.size(), 2);
}

}  // namespace
