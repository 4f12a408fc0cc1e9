// A scripted stand-in for the network library, loaded by a copy of simple_bench
// in its own folder. FAKE_SCENARIO picks how it answers; every call is written
// to the file FAKE_LOG, and so is every misuse of the reply texts it hands out.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "network_library.h"
#include "text_hash.h"

namespace {

// One instance serves the whole process. The environment is read once, at construction; without
// FAKE_LOG nothing is written, but replies are still scripted and tracked.
struct fake_state {
    std::string scenario;
    FILE *log = nullptr;
    std::set<char *> outstanding;  // replies not yet handed back
    int64_t next_handle = 41;

    fake_state() {
        const char *s = std::getenv("FAKE_SCENARIO");
        scenario = s ? s : "ok";
        const char *path = std::getenv("FAKE_LOG");
        if (path) log = std::fopen(path, "w");
    }
    // Leftover replies are counted before the log closes, otherwise the note would be lost.
    ~fake_state() {
        if (!outstanding.empty()) note("VIOLATION %zu replies never handed back", outstanding.size());
        for (char *reply : outstanding) std::free(reply);
        if (log) std::fclose(log);
    }
    __attribute__((format(printf, 2, 3))) void note(const char *format, ...) {
        if (!log) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(log, format, args);
        va_end(args);
        std::fputc('\n', log);
    }
};

// Built on the first library call that needs it and destroyed at normal exit, which is when
// replies still held are reported.
fake_state &state() {
    static fake_state s;
    return s;
}

bool scenario_is(const char *name) { return state().scenario == name; }

// Every call but FreeCString must find all earlier replies handed back.
void begin_call() {
    if (!state().outstanding.empty()) state().note("VIOLATION reply still held at next call");
}

// Replies are heap copies because some callers pass a local buffer. Each copy is entered in
// outstanding, where begin_call and Velmora_FreeCString look for it; the null of "null_replies" is
// never entered, so it does not count as held.
char *reply(const char *text) {
    if (scenario_is("null_replies")) return nullptr;
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    state().outstanding.insert(copy);
    return copy;
}

// Gives the timed loop something to measure, so the time lines carry real figures.
void spin_for_microseconds(int micros) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Shared by every handle, not kept per network. It selects both the output list and the length of
// a forward pass.
bool on_gpu = false;

// By default the two devices differ in two entries: -1.25 against -1.24996 is 0.00004 apart,
// inside a tolerance of 1e-4, while 2.00021 against 2 is 0.00021 apart, outside it. "list_lengths"
// gives twelve entries on the GPU and three on the CPU, so a reader wanting ten meets both a
// surplus and a shortage.
const char *output_reply() {
    if (scenario_is("special_values")) {
        return on_gpu ? "{\"output\":[[nan,1,inf,-inf,0.0001,1,2.00005,0.25,3,-5]]}"
                      : "{\"output\":[[nan,-nan,inf,-inf,0,1,2,0.25,nan,5]]}";
    }
    if (scenario_is("list_lengths")) {
        return on_gpu ? "{\"output\":[[1,2,3,4,5,6,7,8,9,10,11,12]]}" : "{\"output\":[[1.5,2.5,3.5]]}";
    }
    return on_gpu ? "{\"output\":[[0.5,-1.25,2.00021,0.125,3.5,-0.75,0.001,4.25,-2.5,0.0625]]}"
                  : "{\"output\":[[0.5,-1.24996,2,0.125,3.5,-0.75,0.001,4.25,-2.5,0.0625]]}";
}

}  // namespace

extern "C" {

char *Velmora_NewNetworkFloat32(const char *layers, const char *activations, const char *fully,
                                int32_t init_seed, int32_t cpu_threads) {
    begin_call();
    state().note("New %s %s %s %d %d", layers, activations, fully, init_seed, cpu_threads);
    if (scenario_is("create_error")) return reply("{\"error\":\"cannot create network\"}");
    char text[64];
    // The counter is raised before use, so the first network gets handle 42 and the next 43.
    // "create_error" returns earlier and uses up no number.
    std::snprintf(text, sizeof text, "{\"handle\": %lld}", static_cast<long long>(++state().next_handle));
    return reply(text);
}

char *Velmora_PerturbWeights(int64_t handle, double scale, int32_t seed) {
    begin_call();
    state().note("Perturb %lld %g %d", static_cast<long long>(handle), scale, seed);
    if (scenario_is("perturb_error")) return reply("{\"error\":\"weights locked\"}");
    return reply("{\"perturbed\":100}");
}

char *Velmora_DisableGPU(int64_t handle) {
    begin_call();
    state().note("Disable %lld", static_cast<long long>(handle));
    // Cleared before the scenario is checked, so later passes count as CPU passes even when the
    // reply is an error.
    on_gpu = false;
    if (scenario_is("cpu_error")) return reply("{\"error\":\"cpu switch refused\"}");
    return reply("{\"device\":\"cpu\"}");
}

char *Velmora_EnableGPU(int64_t handle) {
    begin_call();
    state().note("Enable %lld", static_cast<long long>(handle));
    // A refusal returns before on_gpu is set, so passes after it keep the device they had.
    if (scenario_is("gpu_error")) return reply("{\"error\":\"no accelerator\"}");
    on_gpu = true;
    return reply("{\"device\":\"gpu\"}");
}

char *Velmora_Call(int64_t handle, const char *method, const char *args) {
    begin_call();
    if (method && std::strcmp(method, "Forward") == 0) {
        // The input is logged as a hash, which keeps each line short yet still shows whether two
        // passes received the same text.
        state().note("Forward %lld %016llx", static_cast<long long>(handle),
                     static_cast<unsigned long long>(fnv1a(args)));
        // The spin alone caps the rate at 20,000 passes per second on the CPU and 50,000 on the
        // GPU, so the GPU comes out up to 2.5 times as fast.
        spin_for_microseconds(on_gpu ? 20 : 50);
        return reply("{\"forward\":\"done\"}");
    }
    // Every method other than "Forward", a null one included, is answered with the current
    // device's output list.
    state().note("Call %lld %s %s", static_cast<long long>(handle), method ? method : "(null)",
                 args ? args : "(null)");
    return reply(output_reply());
}

void Velmora_Free(int64_t handle) {
    begin_call();
    state().note("Free %lld", static_cast<long long>(handle));
}

void Velmora_FreeCString(char *text) {
    // The entry is erased before the memory is freed, so handing the same text back twice is noted
    // instead of freed twice. A null text is noted as well, so callers must keep null replies away
    // from here, as steal does.
    if (state().outstanding.erase(text) == 0) {
        state().note("VIOLATION FreeCString of a text not outstanding");
        return;
    }
    std::free(text);
}

}  // extern "C"
