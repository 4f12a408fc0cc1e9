// The seven operations of the network library that simple_bench drives.
// They are a stable interface: any library that exports them may stand in for
// brimwend, which is one implementation of it.
// Everything crosses as NUL-terminated text; every reply text belongs to the
// library and goes back to it through Velmora_FreeCString.
#ifndef NETWORK_LIBRARY_H
#define NETWORK_LIBRARY_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(BRIMWEND_BUILDING)
#    define VELMORA_API __declspec(dllexport)
#  else
#    define VELMORA_API __declspec(dllimport)
#  endif
#else
#  define VELMORA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Creates a network from its layer, activation and fully-connected lists.
// init_seed seeds its initial weights; cpu_threads is how many threads its CPU
// passes may use: 0 lets the library decide, n >= 1 allows at most n (and no
// more than the CPUs the process may use); a negative count is refused.
// Success: a reply holding "handle"; failure: a reply holding "error".
VELMORA_API char *Velmora_NewNetworkFloat32(const char *layers, const char *activations,
                                            const char *fully_connected, int32_t init_seed,
                                            int32_t cpu_threads);

// Adds seeded noise of the given relative scale to the network's weights.
VELMORA_API char *Velmora_PerturbWeights(int64_t handle, double scale, int32_t seed);

// Later forward passes run on the CPU.
VELMORA_API char *Velmora_DisableGPU(int64_t handle);

// Later forward passes run on the GPU; a reply holding "error" means it cannot be used.
VELMORA_API char *Velmora_EnableGPU(int64_t handle);

// Runs a named method ("Forward", "ExtractOutput") with a JSON argument list.
VELMORA_API char *Velmora_Call(int64_t handle, const char *method, const char *args);

// Releases a network; an unknown handle is ignored.
VELMORA_API void Velmora_Free(int64_t handle);

// Hands a reply text back to the library that allocated it.
VELMORA_API void Velmora_FreeCString(char *text);

#ifdef __cplusplus
}
#endif

#endif
