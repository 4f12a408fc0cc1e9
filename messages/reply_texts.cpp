/*
 * Carries the library's replies over into memory and values the program owns. A reply is copied
 * and handed back in one step, and the searches then run on plain text; a null reply or failed
 * copy passes through them as null, false, 0 or untouched values.
 */
#include "reply_texts.h"

#include <stdlib.h>
#include <string.h>

#include "network_library.h"

char *xstrdup(const char *text) {
    if (!text) return NULL;
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy) memcpy(copy, text, size);
    return copy;
}

char *steal(char *reply) {
    if (!reply) return NULL;
    char *copy = xstrdup(reply);
    Velmora_FreeCString(reply);
    return copy;
}

bool is_error(const char *text) {
    return text && strstr(text, "\"error\"") != NULL;
}

int64_t parse_handle(const char *text) {
    if (!text) return 0;
    const char *key = strstr(text, "\"handle\"");
    if (!key) return 0;
    const char *colon = strchr(key, ':');
    if (!colon) return 0;
    const char *value = colon + 1;
    while (*value == ' ' || *value == '\t') value++;
    return (int64_t)strtoll(value, NULL, 10);
}

void extract_first_n(const char *text, float *values, int32_t n) {
    if (!text) return;
    const char *position = strstr(text, "[[");
    if (!position) return;
    position += 2;
    for (int32_t i = 0; i < n; i++) {
        char *number_end = NULL;
        values[i] = strtof(position, &number_end);
        position = number_end;
        // The last wanted entry looks for ']', which skips any surplus entries. A short list ends
        // at the missing comma: "[[1.5,2.5,3.5]]" with n = 10 stores three values.
        const char *separator = strchr(position, i == n - 1 ? ']' : ',');
        if (!separator) return;
        position = separator + 1;
    }
}
