#include "request_texts.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// A heap buffer whose size each builder fixes up front, filled piece by piece.
struct text_buffer {
    char *data;
    size_t size;
    size_t length;
};

static bool open_buffer(text_buffer *buffer, int64_t size) {
    buffer->data = size > 0 ? (char *)malloc((size_t)size) : NULL;
    buffer->size = buffer->data ? (size_t)size : 0;
    buffer->length = 0;
    if (buffer->data) buffer->data[0] = '\0';
    return buffer->data != NULL;
}

// Bounded formatted write at the running length. A piece that would not fit is
// cut at the buffer's end and the length stops there, so a size formula that
// falls short can never write or read past the buffer.
__attribute__((format(printf, 2, 3)))
static void append(text_buffer *buffer, const char *format, ...) {
    if (buffer->length + 1 >= buffer->size) return;
    size_t room = buffer->size - buffer->length;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer->data + buffer->length, room, format, args);
    va_end(args);
    if (written < 0) return;
    buffer->length += (size_t)written < room ? (size_t)written : room - 1;
}

char *build_layers_json(int32_t input_width, int32_t hidden_width, int32_t hidden_layers,
                        int32_t output_width) {
    text_buffer text;
    if (!open_buffer(&text, ((int64_t)hidden_layers + 2) * 40 + 64)) return NULL;
    append(&text, "[");
    append(&text, "{\"Width\":%d,\"Height\":1},", input_width);
    for (int32_t i = 0; i < hidden_layers; i++) {
        append(&text, "{\"Width\":%d,\"Height\":1},", hidden_width);
    }
    // The output layer's piece brings its own leading comma.
    if (text.length > 0 && text.data[text.length - 1] == ',') text.length--;
    append(&text, ",{\"Width\":%d,\"Height\":1}]", output_width);
    return text.data;
}

static char *build_repeated_list(int64_t size, int32_t count, const char *piece) {
    text_buffer text;
    if (!open_buffer(&text, size)) return NULL;
    append(&text, "[");
    for (int32_t i = 0; i < count; i++) {
        append(&text, i + 1 < count ? "%s," : "%s", piece);
    }
    append(&text, "]");
    return text.data;
}

char *build_activ_json(int32_t layer_count) {
    return build_repeated_list(((int64_t)layer_count + 4) * 8, layer_count, "\"relu\"");
}

char *build_fully_json(int32_t layer_count) {
    return build_repeated_list((int64_t)layer_count * 6 + 32, layer_count, "true");
}

double est_vram_mb_fc(int32_t input_width, int32_t hidden_width, int32_t hidden_layers,
                      int32_t output_width) {
    double in = input_width, hidden = hidden_width, layers = hidden_layers, out = output_width;
    double sum = hidden * in;
    if (hidden_layers > 1) sum += hidden * ((layers - 1) * hidden);
    sum += out * hidden;
    sum += out + layers * hidden;
    return 4.0 * sum / 1048576.0;
}

// The input sample must be the same on every platform. Windows' C runtime rand()
// is the reference; elsewhere the same linear congruential sequence is rebuilt.
#if defined(_WIN32)
static void seed_draws(uint32_t *, uint32_t seed) { srand(seed); }
static int draw(uint32_t *) { return rand(); }
#else
static void seed_draws(uint32_t *state, uint32_t seed) { *state = seed; }
static int draw(uint32_t *state) {
    *state = *state * 214013u + 2531011u;
    return (int)((*state >> 16) & 0x7fff);
}
#endif

char *make_input(int32_t input_width) {
    uint32_t state = 0;
    seed_draws(&state, 42);
    text_buffer text;
    if (!open_buffer(&text, (int64_t)input_width * 12 + 16)) return NULL;
    append(&text, "[[[");
    for (int32_t i = 0; i < input_width; i++) {
        float value = (float)draw(&state) / 32767.0f;
        append(&text, i + 1 < input_width ? "%.6f," : "%.6f", (double)value);
    }
    append(&text, "]]]");
    return text.data;
}
