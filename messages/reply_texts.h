// Reading the library's reply texts. Nothing here parses JSON: the replies are
// searched for fixed character sequences.
#ifndef REPLY_TEXTS_H
#define REPLY_TEXTS_H

#include <stdint.h>

// Heap copy of text (free with free()); null for a null text or when out of memory.
char *xstrdup(const char *text);
// Copies a library reply and hands the library's text back at once.
char *steal(char *reply);
// True when the text holds "error" between double quotes anywhere.
bool is_error(const char *text);
// The integer after "handle" and the next colon; 0 when there is none.
int64_t parse_handle(const char *text);
// Reads up to n numbers of the first list opening with "[[" into values;
// entries it does not reach keep what the caller put there.
void extract_first_n(const char *text, float *values, int32_t n);

#endif
