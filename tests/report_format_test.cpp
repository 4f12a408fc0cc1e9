/*
 * Checks how numbers and missing texts are spelled in the report, including NaN, whose sign must
 * not show, and infinity, whose sign must.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "report_format.h"

namespace {

std::string formatted(double value, int width, int precision) {
    // The result is returned as a std::string of its own because this buffer ends with the call.
    char out[NUMBER_TEXT_SIZE];
    return format_number(out, value, width, precision);
}

TEST(FormatNumber, MatchesPrintfForFiniteAndOneSpellingForTheRest) {
    struct row { double value; int width, precision; const char *text; };
    // Width is a minimum: 123456 with five decimals takes 12 characters in a width of 9. The last
    // row needs 317 characters plus the terminator, which NUMBER_TEXT_SIZE must hold.
    const row rows[] = {
        {1.5, 9, 5, "  1.50000"},
        {-0.000123456, 9, 5, " -0.00012"},
        {123456.0, 9, 5, "123456.00000"},
        {0.0123456789, 0, 6, "0.012346"},
        {2.0 / 3.0, 0, 2, "0.67"},
        {std::nan(""), 9, 5, "      nan"},
        {-std::nan(""), 9, 5, "      nan"},
        {-std::nan(""), 0, 2, "nan"},
        {INFINITY, 9, 5, "      inf"},
        {-INFINITY, 9, 5, "     -inf"},
        {INFINITY, 0, 1, "inf"},
        {-1.7976931348623157e308, 0, 6, "-" "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000"},
    };
    for (const row &r : rows) EXPECT_EQ(formatted(r.value, r.width, r.precision), r.text) << r.value;
}

TEST(ShownText, MissingTextShowsAsNull) {
    EXPECT_STREQ(shown_text(nullptr), "(null)");
    const char *text = "{\"handle\":1}";
    // Compares addresses: a text that is present comes back as the same pointer, not as a copy.
    EXPECT_EQ(shown_text(text), text);
}

}  // namespace
