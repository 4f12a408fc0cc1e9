// The 64-bit FNV-1a hash of a text, which the scripted library logs in place
// of a long input and the whole-run tests expect.
#ifndef TEXT_HASH_H
#define TEXT_HASH_H

#include <stdint.h>

// A null text hashes as an empty one.
inline uint64_t fnv1a(const char *text) {
    uint64_t hash = 14695981039346656037ull;
    for (; text && *text; ++text) hash = (hash ^ (unsigned char)*text) * 1099511628211ull;
    return hash;
}

#endif
