/*
 * Handles the non-finite values before snprintf can see them, because their printf spelling
 * differs between C runtimes.
 */
#include "report_format.h"

#include <math.h>
#include <stdio.h>

const char *format_number(char *out, double value, int width, int precision) {
    if (isnan(value)) {
        // Padding still applies: width 9 puts six spaces before nan.
        snprintf(out, NUMBER_TEXT_SIZE, "%*s", width, "nan");
    } else if (isinf(value)) {
        snprintf(out, NUMBER_TEXT_SIZE, "%*s", width, value < 0 ? "-inf" : "inf");
    } else {
        snprintf(out, NUMBER_TEXT_SIZE, "%*.*f", width, precision, value);
    }
    return out;
}

const char *shown_text(const char *text) { return text ? text : "(null)"; }
