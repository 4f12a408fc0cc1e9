// Splits a fuzzer's bytes into NUL-terminated texts at each 0xFF byte.
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<std::string> split_texts(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> texts(count);
    size_t index = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFF && index + 1 < count) {
            index++;
        } else {
            texts[index].push_back(static_cast<char>(data[i]));
        }
    }
    return texts;
}

#endif
