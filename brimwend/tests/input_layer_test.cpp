// The first layer summed input by input in parts: the kernel's order of
// summation, Forward's text read part by part giving the same bits as the
// floats the reader makes of it (or, for anything but one valid row, the
// reader's own reply), and the same bits under any thread timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "cpu/cpu_paths.h"
#include "cpu/dense_kernel.h"
#include "cpu/input_layer.h"
#include "model/network.h"
#include "network_library.h"
#include "reference.h"
#include "text/matrix_json.h"

namespace brimwend {
namespace {

using testing::sample_input;
using testing::seeded_values;

std::string take(char *reply) {
  std::string copy = reply == nullptr ? "(null)" : reply;
  Velmora_FreeCString(reply);
  return copy;
}

std::string json_list(std::size_t count, const std::string &item) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
  return text + "]";
}

// A network through the C functions and its twin built directly, same seed.
struct Twins {
  Twins(const std::vector<std::size_t> &sizes, Activation input_activation, int threads)
      : network(shape(sizes, input_activation), 1, static_cast<std::size_t>(threads)) {
    std::string layers = "[";
    for (std::size_t size : sizes) {
      layers += (layers.size() > 1 ? "," : "") + std::string("{\"Width\":") +
                std::to_string(size) + ",\"Height\":1}";
    }
    std::string activations = "[\"" + std::string(activation_name(input_activation)) + "\"";
    for (std::size_t l = 1; l < sizes.size(); ++l) activations += ",\"tanh\"";
    const std::string reply =
        take(Velmora_NewNetworkFloat32((layers + "]").c_str(), (activations + "]").c_str(),
                                       json_list(sizes.size(), "true").c_str(), 1, threads));
    handle = std::atoll(reply.c_str() + reply.find(':') + 1);
  }
  ~Twins() { Velmora_Free(handle); }

  static NetworkShape shape(const std::vector<std::size_t> &sizes, Activation input) {
    NetworkShape shape{sizes, std::vector<Activation>(sizes.size(), Activation::tanh)};
    shape.activations[0] = input;
    return shape;
  }

  // The reply to Forward, and the outputs it left, read back exactly.
  std::string forward(const std::string &text, std::vector<float> &outputs) const {
    const std::string reply = take(Velmora_Call(handle, "Forward", text.c_str()));
    outputs.clear();
    const std::string extracted = take(Velmora_Call(handle, "ExtractOutput", "[]"));
    const std::size_t start = extracted.find("[[");
    if (start == std::string::npos) return reply;
    for (const char *p = extracted.c_str() + start + 2; *p != '}' && *p != '\0';) {
      char *after = nullptr;
      outputs.push_back(std::strtof(p, &after));
      for (p = after; *p == ',' || *p == ']' || *p == '['; ++p) {
      }
    }
    return reply;
  }

  Network network;
  int64_t handle = 0;
};

std::vector<float> twin_outputs(Network &network, const std::vector<float> &input) {
  network.forward(input.data(), input.size() / network.input_size());
  return {network.output().begin(), network.output().end()};
}

// The values written in many of the forms JSON allows, with whitespace of
// every kind here and there.
std::string varied_values_text(const std::vector<float> &values) {
  static const char *const kFormats[] = {"%.6f", "%.9g", "%g", "%.3e", "%.8E", "%.1f"};
  static const char *const kSpaces[] = {"", " ", "\n", "\t ", "\r\n"};
  std::string text;
  char number[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = (i % 3 == 0 ? -1.0f : 1.0f) * values[i] * (i % 7 == 0 ? 1e3f : 1.0f);
    std::snprintf(number, sizeof number, kFormats[i % 6], static_cast<double>(v));
    text += std::string(i ? "," : "") + kSpaces[i % 5] + number + kSpaces[(i / 5) % 5];
  }
  return text;
}

std::string varied_row_text(const std::vector<float> &values) {
  return " [ [[" + varied_values_text(values) + "] ]\n]\t";
}

std::vector<float> read_floats(const std::string &text, std::size_t width) {
  InputBatch batch;
  MatrixReader(DecimalSteps::one).read(text.c_str(), width, batch);
  return {batch.values.begin(), batch.values.end()};
}

// Every path's by-input kernel, where it has one.
TEST(AccumulateByInput, EachOutputIsOneFusedChainInInputOrder) {
  std::size_t kernels = 0;
  for (const CpuPath *path : available_cpu_paths()) {
    if (path->by_input == nullptr) continue;
    ++kernels;
  for (std::size_t outputs : {1, 7, 8, 9, 63, 64, 65, 130}) {
    const std::size_t inputs = 37;
    const std::vector<float> x = seeded_values(inputs, 3.0f, 1);
    const std::vector<float> w = seeded_values(inputs * outputs, 1.0f, 2);
    const std::vector<float> start = seeded_values(outputs, 1.0f, 3);
    for (auto [first, last] : {std::pair<std::size_t, std::size_t>{0, 37}, {5, 20}, {20, 20}}) {
      std::vector<float> sums = start;
      path->by_input(x.data(), w.data(), first, last, inputs, outputs, sums.data());
      for (std::size_t o = 0; o < outputs; ++o) {
        float expected = start[o];
        for (std::size_t i = first; i < last; ++i) {
          expected = std::fma(x[i], w[by_input_index(o, i, inputs, outputs)], expected);
        }
        ASSERT_EQ(sums[o], expected) << path->name << ": " << outputs << " outputs, output " << o
                                     << " of [" << first << ", " << last << ")";
      }
    }
  }
  }
  if (kernels == 0) GTEST_SKIP() << "no path with by-input sums here";
}

// Values as %.6f writes them, below 10, each followed by a comma; the
// last by `]`.
std::string nine_byte_values(const std::vector<float> &values) {
  std::string text;
  char number[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(number, sizeof number, "%.6f", static_cast<double>(values[i]) * 9.0);
    text += number;
    text += i + 1 < values.size() ? "," : "]";
  }
  return text;
}

// Every path's reading kernel, where it has one: what it reads must be
// strtof's floats, summed as the path's by-input kernel sums them, and it
// must stop just before any eight numbers not all of nine bytes.
TEST(ReadingByInput, ReadsStrtofsValuesAndSumsThemAsTheByInputKernel) {
  const std::size_t inputs = 60, outputs = 70;  // a full panel, then six outputs
  const std::vector<float> w = seeded_values(inputs * outputs, 1.0f, 2);
  const std::vector<float> start = seeded_values(outputs, 1.0f, 3);
  const std::string valid = nine_byte_values(sample_input(1, inputs, 4)) + "]]" + std::string(80, ' ');
  struct Case {
    const char *what;
    std::size_t first, last;
    std::ptrdiff_t damage_at;  // a byte of the text from column `first` on, or -1
    char byte;
    std::size_t end_cut;       // bytes taken off the text's end
    std::size_t expected;      // columns read
  };
  const Case cases[] = {
      {"all, last eight ending at ]", 4, 60, -1, 0, 0, 56},
      {"a part, ending at a comma", 8, 44, -1, 0, 0, 32},
      {"a digit damaged in the third eight", 0, 60, 2 * 72 + 40, 'x', 0, 16},
      {"a point missing in the first", 0, 60, 10, '5', 0, 0},
      {"a separator made ] in the second", 0, 60, 72 + 71, ']', 0, 16},
      {"a separator made ] inside an eight", 0, 60, 72 + 35, ']', 0, 8},
      {"a space before a comma", 0, 60, 3 * 72 + 71, ' ', 0, 24},
      {"a minus sign", 0, 60, 4 * 72 + 9, '-', 0, 32},
      {"the text ending within a step", 0, 60, -1, 0, 80 + 3 + 9 * 8, 48},
  };
  std::size_t paths = 0;
  for (const CpuPath *path : available_cpu_paths()) {
    if (path->reads_by_input == nullptr) continue;
    ++paths;
    for (const Case &c : cases) {
      std::string text = valid;
      const char *column = text.c_str();
      for (std::size_t i = 0; i < c.first; ++i) column = std::strchr(column, ',') + 1;
      const std::size_t offset = static_cast<std::size_t>(column - text.c_str());
      if (c.damage_at >= 0) text[offset + static_cast<std::size_t>(c.damage_at)] = c.byte;
      text.resize(text.size() - c.end_cut);
      const char *p = text.c_str() + offset;
      std::vector<float> x(inputs, -1.0f);
      std::vector<float> sums = start;
      const std::size_t read = path->reads_by_input(p, text.c_str() + text.size(), w.data(),
                                                    c.first, c.last, x.data(), sums.data());
      ASSERT_EQ(read, c.expected) << path->name << ": " << c.what;
      std::vector<float> expected_sums = start;
      const char *q = text.c_str() + offset;
      for (std::size_t i = c.first; i < c.first + read; ++i) {
        char *after = nullptr;
        ASSERT_EQ(x[i], std::strtof(q, &after)) << path->name << ": " << c.what << ", column " << i;
        q = after + 1;
      }
      EXPECT_EQ(p, read > 0 ? q - 1 : text.c_str() + offset)
          << path->name << ": " << c.what << ": p at the last one's separator, or where it was";
      for (std::size_t i = c.first + read; i < inputs; ++i) EXPECT_EQ(x[i], -1.0f) << c.what;
      path->by_input(x.data(), w.data(), c.first, c.first + read, inputs, kByInputPanel,
                     expected_sums.data());
      EXPECT_EQ(sums, expected_sums) << path->name << ": " << c.what;
    }
  }
  if (paths == 0) GTEST_SKIP() << "no path with a reading kernel here";
}

TEST(ForwardText, SameBitsAsTheReadersFloatsForEveryInputActivationAndThreadMode) {
  const std::vector<std::size_t> sizes = {83, 70, 5};  // ragged: a tail of six outputs
  const std::vector<float> values = sample_input(1, 83, 5);
  const std::string text = varied_row_text(values);
  const std::vector<float> floats = read_floats(text, 83);
  const std::string body = varied_values_text(values);
  const std::vector<float> batch = read_floats("[[[" + body + "],[" + body + "]]]", 83);
  for (Activation input : {Activation::linear, Activation::relu, Activation::sigmoid,
                           Activation::tanh, Activation::leaky_relu, Activation::softmax}) {
    std::vector<float> first_mode;
    for (int threads : {0, 1, 2}) {
      Twins twins(sizes, input, threads);
      std::vector<float> outputs;
      ASSERT_EQ(twins.forward(text, outputs),
                "{\"forward\":\"done\",\"rows\":1,\"outputs\":5,\"device\":\"cpu\"}");
      EXPECT_EQ(outputs, twin_outputs(twins.network, floats))
          << activation_name(input) << " threads " << threads;
      // The text is read in parts, not handed to the reader (softmax needs
      // the whole row first).
      InputBatch read_batch;
      EXPECT_EQ(twins.network.forward_text(text.c_str(), text.size(), DecimalSteps::eight, read_batch),
                input != Activation::softmax)
          << activation_name(input);
      if (threads == 0) first_mode = outputs;
      EXPECT_EQ(outputs, first_mode) << activation_name(input) << " threads " << threads;
      // The row-major kernels (a batch) agree within rounding.
      const std::vector<float> both = twin_outputs(twins.network, batch);
      for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(both[i], outputs[i % 5], 1e-5);
    }
  }
}

// A row as simple_bench writes it, %.6f values below 10, is read in steps of
// eight, whose values need no relu; one negative value in any place must
// still go through the input activation.
TEST(ForwardText, ShortDecimalRowsWithANegativeValueAnywhere) {
  const std::size_t width = 83;  // parts of 16, 24, 16 and 27 columns
  const std::vector<float> values = sample_input(1, width, 9);
  for (Activation input : {Activation::linear, Activation::relu, Activation::leaky_relu}) {
    for (int threads : {0, 2}) {
      Twins twins({width, 70, 5}, input, threads);
      for (int negative : {-1, 0, 7, 8, 15, 16, 39, 40, 55, 56, 75, 82}) {
        std::string text = "[[[";
        char number[32];
        for (std::size_t i = 0; i < width; ++i) {
          const double value = std::fabs(values[i]) * 9.0;
          std::snprintf(number, sizeof number, "%s%.6f", i == std::size_t(negative) ? "-" : "",
                        value);
          text += std::string(i ? "," : "") + number;
        }
        text += "]]]";
        std::vector<float> outputs;
        ASSERT_EQ(twins.forward(text, outputs),
                  "{\"forward\":\"done\",\"rows\":1,\"outputs\":5,\"device\":\"cpu\"}");
        EXPECT_EQ(outputs, twin_outputs(twins.network, read_floats(text, width)))
            << activation_name(input) << " threads " << threads << " negative at " << negative;
      }
    }
  }
}

// Each byte of a valid row from `from` on replaced by each of `bytes`: the
// reply and output must be what the reader's path gives. Returns how many
// were refused.
std::size_t damage_every_byte(Twins &twins, const std::string &valid, std::size_t width,
                              std::size_t from, const std::vector<char> &bytes) {
  std::size_t refused = 0;
  for (std::size_t at = from; at < valid.size(); ++at) {
    for (char byte : bytes) {
      std::string text = valid;
      text[at] = byte;
      text = text.c_str();  // a NUL ends the text early
      std::vector<float> outputs;
      const std::string reply = twins.forward(text, outputs);
      try {
        const std::vector<float> floats = read_floats(text, width);
        EXPECT_EQ(outputs, twin_outputs(twins.network, floats)) << text;
        EXPECT_NE(reply.find("\"forward\":\"done\""), std::string::npos) << text;
      } catch (const Error &error) {
        ++refused;
        EXPECT_EQ(reply, "{\"error\":\"Forward: " + std::string(error.what()) + "\"}") << text;
      }
    }
  }
  return refused;
}

// In every part of a row of many forms.
TEST(ForwardText, EveryDamagedRowAnswersAsTheReaderDoes) {
  const std::size_t width = 40;
  const std::string valid = varied_row_text(sample_input(1, width, 8));
  Twins twins({width, 9, 3}, Activation::relu, 2);
  const std::size_t refused =
      damage_every_byte(twins, valid, width, 0, {'x', ',', ']', '[', ' ', '-', '.', 'e', '"', '0', '\0'});
  EXPECT_GT(refused, valid.size());  // most damage is refused
}

// In a row as simple_bench writes it, whose first layer a path may read and
// sum at once: on one thread and on two, a first layer of two whole panels
// and a narrower one.
TEST(ForwardText, EveryDamagedNineByteRowAnswersAsTheReaderDoes) {
  const std::size_t width = 83;  // parts of 16, 24, 16 and 27 columns
  const std::string valid = "[[[" + nine_byte_values(sample_input(1, width, 6)) + "]]";
  for (int threads : {1, 2}) {
    Twins twins({width, 2 * kByInputPanel + 2, 3}, Activation::relu, threads);
    const std::size_t refused =
        damage_every_byte(twins, valid, width, 3, {'x', ',', ']', ' ', '-', '5', '\0'});
    EXPECT_GT(refused, valid.size()) << "threads " << threads;
  }
}

TEST(ForwardText, RowsOfABatchAndOddTextsGoTheReadersWay) {
  Twins twins({40, 16, 4}, Activation::linear, 0);
  const std::vector<float> values = sample_input(2, 40, 3);
  std::string row[2];
  for (int r = 0; r < 2; ++r) {
    for (std::size_t i = 0; i < 40; ++i) row[r] += (i ? "," : "") + std::to_string(values[r * 40 + i]);
  }
  std::vector<float> outputs;
  EXPECT_EQ(twins.forward("[[[" + row[0] + "],[" + row[1] + "]]]", outputs),
            "{\"forward\":\"done\",\"rows\":2,\"outputs\":4,\"device\":\"cpu\"}");
  EXPECT_EQ(outputs.size(), 8u);
  EXPECT_EQ(twins.forward("[[[" + row[0] + "]],[[" + row[1] + "]]]", outputs),
            "{\"error\":\"Forward: takes one argument, a matrix; args holds more\"}");
  EXPECT_EQ(twins.forward("[[[" + row[0] + "," + row[1] + "]]]", outputs),
            "{\"error\":\"Forward: args[0][0] has more than 40 values; the input layer has 40\"}");
}

// Outputs must not depend on which thread summed which part, or when.
TEST(ForwardText, SameBitsOverManyPassesBesideCompetingThreads) {
  Twins twins({784, 64, 10}, Activation::relu, 0);
  const std::string text = varied_row_text(sample_input(1, 784, 2));
  std::vector<float> first;
  twins.forward(text, first);
  std::atomic<bool> stop{false};
  std::vector<std::thread> competitors;
  for (int t = 0; t < 2; ++t) {
    competitors.emplace_back([&] {
      volatile unsigned spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  std::vector<float> outputs;
  std::size_t differing = 0;
  for (int pass = 0; pass < 3000; ++pass) {
    twins.forward(text, outputs);
    differing += outputs != first ? 1 : 0;
  }
  stop = true;
  for (std::thread &competitor : competitors) competitor.join();
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace brimwend
