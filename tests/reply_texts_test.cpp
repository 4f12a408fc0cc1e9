/*
 * Checks the helpers that copy and read the library's replies, mostly by running tables of texts
 * against the result expected for each. The test program supplies its own Velmora_FreeCString, so
 * a reply that steal gives back lands in handed_back instead of in the library. That vector is
 * shared by the whole program, so each Steal test clears it before calling steal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network_library.h"
#include "reply_texts.h"

// steal hands replies back here; the test counts what arrives.
static std::vector<char *> handed_back;
// Has C linkage to match the library's declaration. The pointer is recorded before it is freed;
// afterwards it serves for comparing addresses, since the text behind it is gone.
extern "C" void Velmora_FreeCString(char *text) {
    handed_back.push_back(text);
    std::free(text);
}

namespace {

// Allocates with malloc because Velmora_FreeCString above releases the reply with std::free.
char *library_text(const char *text) {
    char *reply = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    std::strcpy(reply, text);
    return reply;
}

TEST(Steal, CopiesTheReplyAndHandsItBackOnce) {
    handed_back.clear();
    char *reply = library_text("{\"handle\":3}");
    char *copy = steal(reply);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, reply);
    // The expected text is written out again because steal has already had reply freed, so it can
    // no longer be read.
    EXPECT_STREQ(copy, "{\"handle\":3}");
    ASSERT_EQ(handed_back.size(), 1u);
    EXPECT_EQ(handed_back[0], reply);
    std::free(copy);
}

TEST(Steal, NullReplyCallsNothingInTheLibrary) {
    handed_back.clear();
    EXPECT_EQ(steal(nullptr), nullptr);
    EXPECT_TRUE(handed_back.empty());
    EXPECT_EQ(xstrdup(nullptr), nullptr);
}

TEST(IsError, LooksForTheQuotedWordAnywhere) {
    struct row { const char *text; bool error; };
    // The quotes belong to the match and case counts: "error" is found as a key or as a value,
    // while the bare word inside a message and "Error" are not.
    const row rows[] = {
        {"{\"error\":\"bad layer\"}", true},
        {"{\"status\":\"error\"}", true},
        {"prefix\"error\"suffix", true},
        {"{\"message\":\"an error happened\"}", false},
        {"{\"Error\":1}", false},
        {"", false},
        {nullptr, false},
    };
    for (const row &r : rows) EXPECT_EQ(is_error(r.text), r.error) << (r.text ? r.text : "null");
}

TEST(ParseHandle, ReadsTheIntegerAfterTheKey) {
    struct row { const char *text; int64_t handle; };
    // A result of 0 stands for no integer right after the key, so a quoted "7" gives 0. Numbers
    // beyond 64 bits stop at INT64_MAX.
    const row rows[] = {
        {"{\"handle\":7}", 7},
        {"{\"handle\": 12}", 12},
        {"{\"handle\":\t 5}", 5},
        {"{\"handle\": -3}", -3},
        {"{\"id\":1,\"handle\":9223372036854775807}", INT64_MAX},
        {"{\"handle\":99999999999999999999}", INT64_MAX},
        {"{\"handle\":\"7\"}", 0},
        {"{\"id\":7}", 0},
        {"{\"handle\"}", 0},
        {nullptr, 0},
    };
    for (const row &r : rows) EXPECT_EQ(parse_handle(r.text), r.handle) << (r.text ? r.text : "null");
}

// Runs extract_first_n(text, ..., 10) over an array pre-filled with -7.
std::vector<float> first_ten(const char *text) {
    std::vector<float> values(10, -7.0f);
    extract_first_n(text, values.data(), 10);
    return values;
}

TEST(ExtractFirstN, ReadsTheListThatOpensWithTwoBrackets) {
    struct row { const char *text; std::vector<float> expected; };
    const float k = -7.0f;  // left as the caller filled it
    // In the row with "o" and "n", 1 and 2 come from the list. The next comma is followed by
    // "n":[3, which does not start with a number, and the one after by x, so both store 0; the
    // last comma gives 4. The 3 is never stored because no comma stands directly before it.
    const row rows[] = {
        {"{\"shape\":[1,10],\"output\":[[1,2,3,4,5,6,7,8,9,10]]}", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"[[ 0.5, -1e-3 ,2.25]]", {0.5f, -1e-3f, 2.25f, k, k, k, k, k, k, k}},
        {"[[1,2,3,4,5,6,7,8,9,10,11,12]]", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"[[1,2,3,4,5,6,7,8,9,10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // commas after the list keep the reading going, one entry per comma
        {"{\"o\":[[1,2]],\"n\":[3,x,4]}", {1, 2, 0, 0, 4, k, k, k, k, k}},
        {"{\"output\":[1,2,3]}", {k, k, k, k, k, k, k, k, k, k}},
        {nullptr, {k, k, k, k, k, k, k, k, k, k}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(first_ten(r.text), r.expected) << (r.text ? r.text : "null");
    }
}

TEST(ExtractFirstN, ReadsNonFiniteNumbers) {
    std::vector<float> values = first_ten("[[nan,-inf,inf,1]]");
    // NaN compares unequal to itself, so this case cannot go through the table of expected vectors
    // above.
    EXPECT_TRUE(std::isnan(values[0]));
    EXPECT_EQ(values[1], -INFINITY);
    EXPECT_EQ(values[2], INFINITY);
    EXPECT_EQ(values[3], 1.0f);
}

}  // namespace
