// Arbitrary method names and argument texts sent to three small networks,
// on the CPU: every call answered, nothing read or written out of bounds, no
// leak. The second and third are wide enough (32 inputs) that a one-row
// Forward text is read in parts by the first layer's by-input sums; the
// third's first layer is a whole panel of 64 outputs, which a path may read
// from the text as it sums it.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_input.h"
#include "network_library.h"
#include "reply_texts.h"

static void answered(char *reply) {
    if (!reply) abort();
    Velmora_FreeCString(reply);
}

static int64_t create(const char *layers, const char *activations, int32_t threads) {
    char *reply = Velmora_NewNetworkFloat32(layers, activations, "[true,true,true]", 1, threads);
    int64_t h = parse_handle(reply);
    Velmora_FreeCString(reply);
    return h;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int64_t handles[] = {
        create("[{\"Width\":4,\"Height\":1},{\"Width\":3,\"Height\":1},{\"Width\":2,\"Height\":1}]",
               "[\"linear\",\"tanh\",\"softmax\"]", 0),
        create("[{\"Width\":32,\"Height\":1},{\"Width\":9,\"Height\":1},{\"Width\":2,\"Height\":1}]",
               "[\"relu\",\"sigmoid\",\"linear\"]", 2),
        create("[{\"Width\":32,\"Height\":1},{\"Width\":64,\"Height\":1},{\"Width\":2,\"Height\":1}]",
               "[\"relu\",\"relu\",\"linear\"]", 1),
    };
    std::vector<std::string> texts = split_texts(data, size, 2);
    for (int64_t handle : handles) {
        answered(Velmora_Call(handle, texts[0].c_str(), texts[1].c_str()));
        answered(Velmora_Call(handle, "ExtractOutput", "[]"));
    }
    return 0;
}
