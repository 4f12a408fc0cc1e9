#ifndef BENCH_CLOCK_H
#define BENCH_CLOCK_H

// Seconds on the platform's high-resolution monotonic clock.
double now_sec(void);

#endif
