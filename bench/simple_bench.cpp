// simple_bench: times the same forward pass of ten fully connected networks on
// the CPU and on the GPU through the network library, and compares the outputs.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "bench_cases.h"
#include "bench_clock.h"
#include "network_library.h"
#include "program_case.h"
#include "reply_texts.h"
#include "report_format.h"
#include "request_texts.h"

// Everything one device phase leaves behind for the comparison.
struct phase_result {
    // Seconds for all the timed passes together, without the warm-up.
    double elapsed;
    char *output;  // reply copy of "ExtractOutput", freed by run_devices
};

static void forward_passes(int64_t handle, const char *input, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        // Each reply is freed inside the loop, so a time taken around this function covers the
        // whole call with its reply text, not the arithmetic alone.
        free(steal(Velmora_Call(handle, "Forward", input)));
    }
}

// Switches the device, warms up, times the passes and fetches the output.
// Returns false, with nothing timed, when the switch to the GPU fails.
static bool run_device_phase(int64_t handle, const char *input, int32_t iterations, bool gpu,
                             phase_result *result) {
    puts(gpu ? "\nGPU:" : "\nCPU:");
    char *reply = steal(gpu ? Velmora_EnableGPU(handle) : Velmora_DisableGPU(handle));
    printf("%s → %s\n", gpu ? "EnableGPU" : "DisableGPU", shown_text(reply));
    // Must be read before the reply is freed. An error from DisableGPU is printed but does not end
    // the phase.
    bool switch_failed = gpu && is_error(reply);
    free(reply);
    if (switch_failed) return false;

    forward_passes(handle, input, case_warmup_passes);
    // The clock starts after the warm-up passes and is read again before ExtractOutput, so neither
    // counts towards elapsed.
    double start = now_sec();
    forward_passes(handle, input, iterations);
    result->elapsed = now_sec() - start;
    result->output = steal(Velmora_Call(handle, "ExtractOutput", "[]"));

    char time_text[NUMBER_TEXT_SIZE], rate_text[NUMBER_TEXT_SIZE];
    // Each number needs its own buffer, since one printf reads both pointers. With 100 passes in
    // 0.5 s the rate prints as 200.0.
    printf("  time  %ss  (%s inf/s)\n", format_number(time_text, result->elapsed, 0, 6),
           format_number(rate_text, (double)iterations / result->elapsed, 0, 1));
    return true;
}

static void print_comparison(const char *cpu_output, const char *gpu_output) {
    const float threshold = 1e-4f;
    // Zeroed first, so a slot that extract_first_n leaves unwritten is compared as 0 and not as an
    // indeterminate value.
    float cpu[bench_compared_outputs] = {0}, gpu[bench_compared_outputs] = {0};
    extract_first_n(cpu_output, cpu, bench_compared_outputs);
    extract_first_n(gpu_output, gpu, bench_compared_outputs);

    puts("\nIdx |    CPU     |    GPU     | Δ");
    puts("----+-----------+-----------+-----------");
    int matches = 0;
    for (int i = 0; i < bench_compared_outputs; i++) {
        float difference = fabsf(cpu[i] - gpu[i]);
        char c[NUMBER_TEXT_SIZE], g[NUMBER_TEXT_SIZE], d[NUMBER_TEXT_SIZE];
        printf("%3d | %s | %s | %s\n", i, format_number(c, cpu[i], 9, 5),
               format_number(g, gpu[i], 9, 5), format_number(d, difference, 9, 5));
        // The bound is strict: a difference of 0.00005 matches and 0.0002 does not. A nan on
        // either side makes the difference nan, which compares false and so never counts as a
        // match.
        if (difference < threshold) matches++;
    }
    printf("\nMatch within 1e-4: %d/%d\n", matches, (int)bench_compared_outputs);
}

// Input sample, both device phases and the comparison; frees what it made.
static void run_devices(int64_t handle, int32_t input_width, int32_t iterations) {
    char *input = make_input(input_width);
    // The outputs start as NULL because a failed GPU switch returns before setting one, and the
    // free calls below then do nothing.
    phase_result cpu = {0.0, NULL}, gpu = {0.0, NULL};
    run_device_phase(handle, input, iterations, false, &cpu);
    if (run_device_phase(handle, input, iterations, true, &gpu)) {
        char speedup_text[NUMBER_TEXT_SIZE];
        // CPU time over GPU time, so above 1 the GPU is faster: 0.5 s against 0.1 s prints 5.00x.
        printf("  speed-up %sx\n", format_number(speedup_text, cpu.elapsed / gpu.elapsed, 0, 2));
        print_comparison(cpu.output, gpu.output);
    }
    free(gpu.output);
    free(cpu.output);
    free(input);
}

static void print_shape(int32_t input_width, int32_t hidden_width, int32_t hidden_layers,
                        int32_t output_width, double weights_mb) {
    printf("Shape: %d →", input_width);
    // One entry per hidden layer, all of the same width: M1 prints 784 → 256 → 256 → 10.
    for (int32_t i = 0; i < hidden_layers; i++) printf(" %d →", hidden_width);
    char mb_text[NUMBER_TEXT_SIZE];
    printf(" %d   (~weights %s MB)\n", output_width, format_number(mb_text, weights_mb, 0, 2));
}

// Creates the network; false when the library answers with an error.
static bool create_network(const bench_case &c, int64_t *handle) {
    char *reply = steal(new_case_network(c));
    printf("NewNetwork → %s\n", shown_text(reply));
    bool created = !is_error(reply);
    // Written only on success; run_case uses the handle only when this function returns true.
    if (created) *handle = parse_handle(reply);
    free(reply);
    return created;
}

static bool perturb_network(int64_t handle) {
    char *reply = steal(perturb_case_network(handle));
    printf("PerturbWeights → %s\n", shown_text(reply));
    bool perturbed = !is_error(reply);
    free(reply);
    return perturbed;
}

static void run_case(const bench_case &c) {
    double weights_mb =
        est_vram_mb_fc(bench_input_width, c.hidden_width, c.hidden_layers, bench_output_width);

    printf("\n=== Case: %s ===\n", c.name);
    print_shape(bench_input_width, c.hidden_width, c.hidden_layers, bench_output_width, weights_mb);

    int64_t handle = 0;
    if (create_network(c, &handle)) {
        if (perturb_network(handle)) run_devices(handle, bench_input_width, bench_iterations);
        // Reached whether or not the perturbation succeeded, since the network exists by then and
        // would otherwise leak.
        Velmora_Free(handle);
    }
}

int main() {
    puts("Simple Velmora CPU vs GPU Benchmark (portable)");
    puts("==============================================");
    // Each case frees its network before the next begins, so two are never held at once. A case
    // that fails prints its reply and the loop goes on.
    for (const bench_case &c : bench_cases) run_case(c);
    return 0;
}
