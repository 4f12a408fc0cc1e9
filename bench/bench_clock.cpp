/*
 * Turns a platform tick count into seconds; the count starts at an arbitrary point, so only the
 * difference between two calls means anything.
 */
#include "bench_clock.h"

#if defined(_WIN32)
#include <windows.h>

double now_sec(void) {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>

double now_sec(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}
#endif
