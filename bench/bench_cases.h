// The benchmark's cases and run-wide constants. simple_bench runs them; the
// whole-run tests, the library's tests and its benchmarks take the same rows
// from here, and the scripts that check a report read this file
// (tools/report/case_table.py): keep the table's rows and the constants'
// definitions in this form.
#ifndef BENCH_CASES_H
#define BENCH_CASES_H

#include <stdint.h>

struct bench_case {
    const char *name;
    int32_t hidden_width;
    int32_t hidden_layers;
};

constexpr bench_case bench_cases[] = {
    {"S1", 64, 1},   {"S2", 128, 1},  {"S3", 256, 1},   {"M1", 256, 2},   {"M2", 384, 2},
    {"M3", 512, 2},  {"L1", 768, 3},  {"L2", 1024, 3},  {"XL1", 1536, 4}, {"XL2", 2048, 4},
};

constexpr int32_t bench_input_width = 784;
constexpr int32_t bench_output_width = 10;
constexpr int32_t bench_iterations = 100;
// The outputs of each case whose CPU and GPU values are compared.
constexpr int32_t bench_compared_outputs = 10;

#endif
