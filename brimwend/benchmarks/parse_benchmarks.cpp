// The benchmark's input row read into floats: the library's
// reader on both of its paths, against simdjson, RapidJSON (its pool cleared
// each call), and the number conversions alone (fast_float, std::from_chars)
// over the same text, which find no structure and check no grammar.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark_shapes.h"
#include "text/matrix_json.h"

namespace brimwend::benchmarks {
namespace {

const std::size_t kWidth = std::size_t(benchmark_shapes().input_width);

const std::string &sample() { return benchmark_shapes().input_text; }

// Throughput counts the whole text, brackets and commas too, so the readers' rates compare
// directly: 784 values of nine characters each, separator included, make 3 + 7056 + 2 = 7061 bytes
// a pass.
void finish(benchmark::State &state, std::size_t values_read) {
  if (values_read != kWidth) state.SkipWithError("the sample was not read whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}

void library_reader(benchmark::State &state, DecimalSteps steps) {
  MatrixReader reader(steps);
  // A reader may settle on other steps than those asked for. The skip keeps the timed loop from
  // running, so another path's time is not reported under this name.
  if (reader.steps() != steps) state.SkipWithError("no AVX2 here");
  InputBatch batch;
  for (auto _ : state) {
    reader.read(sample().c_str(), kWidth, batch);
    benchmark::DoNotOptimize(batch.values.data());
  }
  finish(state, batch.values.size());
}

void simdjson_reader(benchmark::State &state) {
  simdjson::ondemand::parser parser;
  // simdjson may read past the end of the text, so it needs a padded copy; made once here, the
  // copy stays out of the timing.
  const simdjson::padded_string padded(sample());
  std::vector<float> values(kWidth);
  for (auto _ : state) {
    simdjson::ondemand::document document = parser.iterate(padded);
    std::size_t i = 0;
    // The on-demand document is parsed as it is walked, so this loop is the parse itself and each
    // pass needs a fresh iterate.
    for (double value : document.get_array().at(0).get_array().at(0).get_array()) {
      if (i < kWidth) values[i++] = static_cast<float>(value);
    }
    benchmark::DoNotOptimize(values.data());
  }
  finish(state, values.size());
}

void rapidjson_reader(benchmark::State &state) {
  rapidjson::MemoryPoolAllocator<> pool;
  std::vector<float> values(kWidth);
  for (auto _ : state) {
    rapidjson::Document document(&pool);
    document.Parse(sample().c_str());
    const rapidjson::Value &row = document[0][0];
    for (rapidjson::SizeType i = 0; i < row.Size() && i < kWidth; ++i) {
      values[i] = row[i].GetFloat();
    }
    benchmark::DoNotOptimize(values.data());
    // The document's values live in the pool, so it is cleared only after the last read of row;
    // without this, memory would grow with every pass.
    pool.Clear();
  }
  finish(state, values.size());
}

// Converts the numbers between the brackets, one after the other.
template <typename Convert>
void conversion_alone(benchmark::State &state, Convert convert) {
  std::vector<float> values(kWidth);
  const char *end = sample().data() + sample().size();
  for (auto _ : state) {
    const char *p = sample().data() + 3;
    // The converter returns the end of the number and the 1 steps over its separator: from
    // "0.250000,0.5" it stops at offset 8 and resumes at 9. The text must hold no spaces between
    // values.
    for (std::size_t i = 0; i < kWidth; ++i) p = convert(p, end, values[i]) + 1;
    benchmark::DoNotOptimize(values.data());
  }
  finish(state, values.size());
}

void fast_float_alone(benchmark::State &state) {
  conversion_alone(state, [](const char *p, const char *end, float &value) {
    return fast_float::from_chars(p, end, value).ptr;
  });
}

void from_chars_alone(benchmark::State &state) {
  // Converts straight to float, whereas simdjson_reader goes through double and then narrows.
  conversion_alone(state, [](const char *p, const char *end, float &value) {
    return std::from_chars(p, end, value).ptr;
  });
}

BENCHMARK_CAPTURE(library_reader, eight_at_once, DecimalSteps::eight)
    ->Name("Parse/brimwend_eight_at_once");
BENCHMARK_CAPTURE(library_reader, four_at_once, DecimalSteps::four)
    ->Name("Parse/brimwend_four_at_once");
BENCHMARK_CAPTURE(library_reader, plain, DecimalSteps::one)->Name("Parse/brimwend_plain");
BENCHMARK(simdjson_reader)->Name("Parse/simdjson");
BENCHMARK(rapidjson_reader)->Name("Parse/rapidjson");
BENCHMARK(fast_float_alone)->Name("Parse/fast_float_alone");
BENCHMARK(from_chars_alone)->Name("Parse/std_from_chars_alone");

}  // namespace
}  // namespace brimwend::benchmarks
