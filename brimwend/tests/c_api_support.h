// Calls through the C functions with the reply copied and handed back at once,
// as a program using the library does.
#ifndef BRIMWEND_TESTS_C_API_SUPPORT_H
#define BRIMWEND_TESTS_C_API_SUPPORT_H

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "network_library.h"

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

inline std::string layers_text(std::initializer_list<int> widths) {
  std::string text = "[";
  for (int width : widths) {
    if (text.size() > 1) text += ",";
    text += "{\"Width\":" + std::to_string(width) + ",\"Height\":1}";
  }
  return text + "]";
}

inline std::string repeated(const std::string &item, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
  return text + "]";
}

// A relu network with the given widths; returns its handle, or 0.
inline int64_t create_network(std::initializer_list<int> widths) {
  const std::string reply =
      take(Velmora_NewNetworkFloat32(layers_text(widths).c_str(),
                                     repeated("\"relu\"", widths.size()).c_str(),
                                     repeated("true", widths.size()).c_str(), 1, 0));
  Json json(reply);
  return json.has("handle") ? json.document["handle"].GetInt64() : 0;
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
