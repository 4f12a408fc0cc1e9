// Three arbitrary texts as a network's layer, activation and flag lists: the
// library must answer every one with a reply and never crash or leak.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_input.h"
#include "network_library.h"
#include "reply_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> texts = split_texts(data, size, 3);
    char *reply = Velmora_NewNetworkFloat32(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), 1, 0);
    if (!reply) abort();  // every call must be answered
    int64_t handle = is_error(reply) ? 0 : parse_handle(reply);
    Velmora_FreeCString(reply);
    if (handle != 0) Velmora_Free(handle);
    return 0;
}
