// Arbitrary bytes through the readers of library replies and, read as numbers,
// through the request builders' bounded printing. Neither may read or write
// out of bounds. (The weight estimate is arithmetic alone, with nothing to find.)
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "reply_texts.h"
#include "request_texts.h"

#include "network_library.h"

// steal hands the library's text back here; the fuzzer plays the library.
extern "C" void Velmora_FreeCString(char *text) { free(text); }

static int32_t read_int(const uint8_t *data, size_t size, size_t at) {
    int32_t value = 0;
    if (size >= at + sizeof value) memcpy(&value, data + at, sizeof value);
    return value;
}

static void exercise_builders(const uint8_t *data, size_t size) {
    // Counts stay small enough to allocate; widths take any 32-bit value.
    int32_t hidden_layers = read_int(data, size, 0) % 1024;
    int32_t widths[3] = {read_int(data, size, 4), read_int(data, size, 8), read_int(data, size, 12)};
    free(build_layers_json(widths[0], widths[1], hidden_layers, widths[2]));
    free(build_activ_json(hidden_layers + 2));
    free(build_fully_json(hidden_layers + 2));
    free(make_input(hidden_layers));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size heap copy, so that reading past the NUL is caught.
    char *reply = (char *)malloc(size + 1);
    memcpy(reply, data, size);
    reply[size] = '\0';
    char *text = steal(reply);
    if (!text) return 0;

    (void)is_error(text);
    (void)parse_handle(text);
    std::vector<float> values(10, 0.0f);
    extract_first_n(text, values.data(), (int32_t)values.size());
    free(text);

    exercise_builders(data, size);
    return 0;
}
