// Arbitrary method names and argument texts sent to a small network, on the
// CPU: every call answered, nothing read or written out of bounds, no leak.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_input.h"
#include "network_library.h"
#include "reply_texts.h"

static void answered(char *reply) {
    if (!reply) abort();
    Velmora_FreeCString(reply);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int64_t handle = [] {
        char *reply = Velmora_NewNetworkFloat32(
            "[{\"Width\":4,\"Height\":1},{\"Width\":3,\"Height\":1},{\"Width\":2,\"Height\":1}]",
            "[\"linear\",\"tanh\",\"softmax\"]", "[true,true,true]", 1, 0);
        int64_t h = parse_handle(reply);
        Velmora_FreeCString(reply);
        return h;
    }();
    std::vector<std::string> texts = split_texts(data, size, 2);
    answered(Velmora_Call(handle, texts[0].c_str(), texts[1].c_str()));
    answered(Velmora_Call(handle, "ExtractOutput", "[]"));
    return 0;
}
