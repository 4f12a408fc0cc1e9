// Calls through the C functions with the reply copied and handed back at once,
// as a program using the library does.
#ifndef BRIMWEND_TESTS_C_API_SUPPORT_H
#define BRIMWEND_TESTS_C_API_SUPPORT_H

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network_library.h"
#include "network_texts.h"

namespace brimwend::testing {

inline std::string take(char *reply) {
  if (reply == nullptr) return "(null)";
  std::string copy = reply;
  Velmora_FreeCString(reply);
  return copy;
}

struct Json {
  explicit Json(const std::string &text) { document.Parse(text.c_str()); }
  bool valid() const { return !document.HasParseError() && document.IsObject(); }
  bool has(const char *key) const { return valid() && document.HasMember(key); }
  rapidjson::Document document;
};

// The handle of a creation reply, or 0 when it holds none.
inline int64_t handle_of(const std::string &reply) {
  const Json json(reply);
  return json.has("handle") && json.document["handle"].IsInt64() ? json.document["handle"].GetInt64()
                                                                 : 0;
}

// A network with the given widths, activation list and initialisation seed;
// returns its handle, or 0.
inline int64_t create_network_with(const std::vector<int> &widths, const std::string &activations,
                                   int32_t seed) {
  const std::string reply = take(Velmora_NewNetworkFloat32(
      layers_text(widths).c_str(), activations.c_str(), repeated("true", widths.size()).c_str(),
      seed, 0));
  return handle_of(reply);
}

// The same activation on every layer, seed 1.
inline int64_t create_network(const std::vector<int> &widths,
                              const std::string &activation = "relu") {
  return create_network_with(widths, repeated("\"" + activation + "\"", widths.size()), 1);
}

using Rows = std::vector<std::vector<float>>;

// The rows of an ExtractOutput reply (NaN and infinities included); none when
// it holds no output.
inline Rows rows_of_output(const std::string &reply) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseNanAndInfFlag>(reply.c_str());
  Rows rows;
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("output")) return rows;
  for (const auto &row : document["output"].GetArray()) {
    rows.emplace_back();
    for (const auto &value : row.GetArray()) rows.back().push_back(value.GetFloat());
  }
  return rows;
}

// The rows of the latest forward pass.
inline Rows output_rows(int64_t handle) {
  return rows_of_output(take(Velmora_Call(handle, "ExtractOutput", "[]")));
}

// [[[...]]] with one row of `width` values per seed in `rows`.
inline std::string input_text(std::size_t width, std::initializer_list<int> rows) {
  std::string text = "[[";
  for (int seed : rows) {
    if (text.size() > 2) text += ",";
    text += "[";
    for (std::size_t i = 0; i < width; ++i) {
      text += (i ? "," : "") + std::to_string(((seed + 1) * 7919 * (i + 1)) % 1000 / 1000.0);
    }
    text += "]";
  }
  return text + "]]";
}

}  // namespace brimwend::testing

#endif
