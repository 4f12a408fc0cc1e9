// The description texts of a network as a caller writes them, for any widths,
// the unusual ones included.
#ifndef BRIMWEND_TESTS_NETWORK_TEXTS_H
#define BRIMWEND_TESTS_NETWORK_TEXTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace brimwend::testing {

inline std::string layers_text(const std::vector<int> &widths) {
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

}  // namespace brimwend::testing

#endif
