// The library's own network shapes for the tests and benchmarks that need
// realistic sizes: an input row of 784 values (an image of 28 x 28), 1 to 4
// hidden relu layers from narrow to the widest the library is tuned for, and
// 10 outputs.
#ifndef BRIMWEND_TESTS_SHAPE_FIXTURES_H
#define BRIMWEND_TESTS_SHAPE_FIXTURES_H

#include <string>
#include <vector>

#include "model/network.h"
#include "network_texts.h"
#include "text/description_json.h"

namespace brimwend::testing {

struct ShapeFixture {
  std::string name;
  std::vector<int> widths;  // the input layer's first
};

inline const std::vector<ShapeFixture> &shape_fixtures() {
  static const std::vector<ShapeFixture> shapes = {
      {"narrow", {784, 64, 10}},
      {"middle", {784, 256, 256, 10}},
      {"deep", {784, 768, 768, 768, 10}},
      {"widest", {784, 2048, 2048, 2048, 2048, 10}},
  };
  return shapes;
}

// Relu on every layer, fully connected, read from the texts a caller sends.
inline NetworkShape relu_network(const std::vector<int> &widths) {
  return read_network_description(layers_text(widths).c_str(),
                                  repeated("\"relu\"", widths.size()).c_str(),
                                  repeated("true", widths.size()).c_str());
}

}  // namespace brimwend::testing

#endif
