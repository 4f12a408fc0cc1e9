// The networks of simple_bench's cases and its input sample, from the texts
// the benchmark sends.
#ifndef BRIMWEND_TESTS_CASE_NETWORK_H
#define BRIMWEND_TESTS_CASE_NETWORK_H

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_cases.h"
#include "description_json.h"
#include "network.h"
#include "request_texts.h"

namespace brimwend::testing {

using HeapText = std::unique_ptr<char, decltype(&std::free)>;

// The three description texts simple_bench sends for the case.
struct CaseTexts {
  HeapText layers, activations, fully;
};

inline CaseTexts case_texts(const bench_case &c) {
  const int32_t layer_count = c.hidden_layers + 2;
  return {HeapText(build_layers_json(bench_input_width, c.hidden_width, c.hidden_layers,
                                     bench_output_width),
                   &std::free),
          HeapText(build_activ_json(layer_count), &std::free),
          HeapText(build_fully_json(layer_count), &std::free)};
}

// The input sample simple_bench sends with every forward pass.
inline std::string input_sample_text() {
  const HeapText text(make_input(bench_input_width), &std::free);
  return text ? text.get() : "";
}

inline NetworkShape case_network(const bench_case &c) {
  const CaseTexts texts = case_texts(c);
  return read_network_description(texts.layers.get(), texts.activations.get(), texts.fully.get());
}

}  // namespace brimwend::testing

#endif
