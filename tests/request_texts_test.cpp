/*
 * Checks the JSON texts sent to the library and the weight estimate shown in the report. The
 * builders return heap texts, which pass through take so that they are freed and can be compared
 * as strings. Exact texts matter here because the whole-run test uses the same builders to work
 * out the calls it expects, so a mistake in a builder would not show there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "request_texts.h"

namespace {

// Takes a heap text from a builder; fails the test on null.
std::string take(char *text) {
    // An ASSERT cannot be used in a function that returns a value, so a null is reported and the
    // test goes on with an empty string.
    EXPECT_NE(text, nullptr);
    std::string copy = text ? text : "";
    std::free(text);
    return copy;
}

TEST(LayerList, HoldsInputHiddenAndOutputLayersWithoutSpaces) {
    struct row { int hidden_layers; const char *expected; };
    // The count covers hidden layers alone, so 0 still gives two entries, input and output.
    const row rows[] = {
        {0, "[{\"Width\":784,\"Height\":1},{\"Width\":10,\"Height\":1}]"},
        {1, "[{\"Width\":784,\"Height\":1},{\"Width\":64,\"Height\":1},{\"Width\":10,\"Height\":1}]"},
        {2, "[{\"Width\":784,\"Height\":1},{\"Width\":64,\"Height\":1},{\"Width\":64,\"Height\":1},"
            "{\"Width\":10,\"Height\":1}]"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(take(build_layers_json(784, 64, r.hidden_layers, 10)), r.expected)
            << r.hidden_layers << " hidden layers";
    }
}

TEST(LayerList, WidestWidthsFitTheBuffer) {
    // The smallest int has the longest spelling, 11 characters. It is written as a subtraction
    // because 2147483648 does not fit in an int.
    std::string text = take(build_layers_json(-2147483647 - 1, 2147483647, 4, -2147483647 - 1));
    // The closing entry with its bracket is 33 characters long, so finding it at size - 33 shows
    // that the end of the text was not cut off.
    EXPECT_EQ(text.rfind("{\"Width\":-2147483648,\"Height\":1}]"), text.size() - 33);
    EXPECT_EQ(text.find("[{\"Width\":-2147483648,\"Height\":1},{\"Width\":2147483647,"), 0u);
}

TEST(ActivationAndFlagLists, OneEntryPerLayer) {
    struct row { int layers; const char *activations; const char *flags; };
    const row rows[] = {
        {0, "[]", "[]"},
        {1, "[\"relu\"]", "[true]"},
        {3, "[\"relu\",\"relu\",\"relu\"]", "[true,true,true]"},
        {4, "[\"relu\",\"relu\",\"relu\",\"relu\"]", "[true,true,true,true]"},
        {6, "[\"relu\",\"relu\",\"relu\",\"relu\",\"relu\",\"relu\"]", "[true,true,true,true,true,true]"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(take(build_activ_json(r.layers)), r.activations) << r.layers << " layers";
        EXPECT_EQ(take(build_fully_json(r.layers)), r.flags) << r.layers << " layers";
    }
}

TEST(WeightEstimate, PrintsAsTheCaseTableExpects) {
    // In the case table's order.
    const char *const printed_mb[] = {"0.19", "0.39", "0.78", "1.03", "1.73",
                                      "2.55", "6.83", "11.11", "31.68", "54.23"};
    // A case added to the table without its printed figure stops the build here instead of reading
    // past the array.
    static_assert(sizeof printed_mb / sizeof *printed_mb == sizeof bench_cases / sizeof *bench_cases);
    for (size_t i = 0; i < sizeof bench_cases / sizeof *bench_cases; i++) {
        const bench_case &c = bench_cases[i];
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.2f",
                      est_vram_mb_fc(bench_input_width, c.hidden_width, c.hidden_layers, bench_output_width));
        EXPECT_STREQ(printed, printed_mb[i]) << c.name;
    }
}

TEST(WeightEstimate, OneHiddenLayerHasNoHiddenToHiddenTerm) {
    // Four bytes for each weight and bias: 50176 + 640 + 74 = 50890 values, or 203560 bytes, which
    // is about 0.19 MB. The second check adds the 256 * 256 term between two hidden layers.
    EXPECT_DOUBLE_EQ(est_vram_mb_fc(784, 64, 1, 10), 4.0 * (784 * 64 + 10 * 64 + (10 + 64)) / 1048576.0);
    EXPECT_DOUBLE_EQ(est_vram_mb_fc(784, 256, 2, 10),
                     4.0 * (256 * 784 + 256 * 256 + 10 * 256 + (10 + 2 * 256)) / 1048576.0);
}

// Splits at commas and keeps empty entries, so "1," gives "1" and "", and a stray comma shows up
// in the caller's checks. An empty text gives no values at all.
std::vector<std::string> split_values(const std::string &inner) {
    std::vector<std::string> values;
    size_t start = 0;
    while (start <= inner.size() && !inner.empty()) {
        size_t comma = inner.find(',', start);
        // Without a further comma the length is huge, and substr cuts it to the rest of the text.
        values.push_back(inner.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

TEST(InputSample, StartsWithTheFixedSequenceFromSeed42) {
    std::string text = take(make_input(784));
    ASSERT_EQ(text.compare(0, 3, "[[["), 0);
    ASSERT_EQ(text.compare(text.size() - 3, 3, "]]]"), 0);
    std::vector<std::string> values = split_values(text.substr(3, text.size() - 6));
    ASSERT_EQ(values.size(), 784u);
    const char *first[] = {"0.005341", "0.012207", "0.545335", "0.917264", "0.490829"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(values[i], first[i]) << "value " << i;
    for (const std::string &v : values) {
        ASSERT_EQ(v.size(), 8u) << v;  // six decimals, no white space, no empty entry
        double number = std::strtod(v.c_str(), nullptr);
        EXPECT_GE(number, 0.0);
        // The bound includes 1 because a value just below it can round to 1.000000 at six
        // decimals.
        EXPECT_LE(number, 1.0);
    }
}

TEST(InputSample, EveryCallSendsTheSameText) {
    // No generator state may carry over between calls: expected_calls hashes one input text and
    // expects that hash for each forward pass.
    EXPECT_EQ(take(make_input(784)), take(make_input(784)));
}

TEST(InputSample, SmallWidths) {
    EXPECT_EQ(take(make_input(0)), "[[[]]]");
    EXPECT_EQ(take(make_input(1)), "[[[0.005341]]]");
    EXPECT_EQ(take(make_input(2)), "[[[0.005341,0.012207]]]");
}

}  // namespace
