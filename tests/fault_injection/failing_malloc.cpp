// Linked into a copy of simple_bench with -Wl,--wrap=malloc, so that only the
// program's own allocations pass through here (not the library's, not the C++
// runtime's). FAIL_MALLOC_AT=k makes the k-th of them fail, once.
#include <cstddef>
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_malloc(size_t size) {
    static const long fail_at = [] {
        const char *setting = std::getenv("FAIL_MALLOC_AT");
        return setting ? std::atol(setting) : 0L;
    }();
    static long count = 0;
    if (++count == fail_at) return nullptr;
    return __real_malloc(size);
}
