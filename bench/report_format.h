// Number and text formatting for the report that prints the same on every C
// runtime: a not-a-number is "nan" whatever its sign bit, infinities are "inf"
// and "-inf", each right-aligned in its field like any number.
#ifndef REPORT_FORMAT_H
#define REPORT_FORMAT_H

#include <stddef.h>

enum { NUMBER_TEXT_SIZE = 352 };

// Writes value as printf's "%<width>.<precision>f" would for a finite value into
// out (NUMBER_TEXT_SIZE bytes: room for the widest double) and returns out.
const char *format_number(char *out, double value, int width, int precision);

// The text itself, or "(null)" for a missing reply copy.
const char *shown_text(const char *text);

#endif
