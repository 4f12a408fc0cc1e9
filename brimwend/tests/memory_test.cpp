// Forward calls take no memory for good: the bytes in use stay the same over
// many calls, and a text above 1 MB, read or refused, leaves no buffer of
// its size behind. Counted with glibc's allocator statistics, so Linux only,
// and not under a sanitizer, whose allocator keeps freed memory aside.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "c_api_support.h"
#include "pass_checks.h"

#if defined(__SANITIZE_ADDRESS__)
#define BRIMWEND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define BRIMWEND_SANITIZED 1
#endif
#endif

namespace brimwend::testing {
namespace {

#if defined(__GLIBC__) && !defined(BRIMWEND_SANITIZED)

std::size_t bytes_in_use() { return mallinfo2().uordblks; }

void forward(int64_t network, const std::string &text) {
  Velmora_FreeCString(Velmora_Call(network, "Forward", text.c_str()));
}

TEST(Memory, StaysFlatOverAHundredThousandForwardCalls) {
  const int64_t network = create_network({784, 64, 10});
  ASSERT_GE(network, 1);
  const std::string input = input_text(784, {1});
  for (int i = 0; i < 1000; ++i) forward(network, input);
  const std::size_t in_use = bytes_in_use();
  const std::size_t resident = resident_bytes();
  for (int i = 0; i < 100000; ++i) forward(network, input);
  EXPECT_LE(bytes_in_use(), in_use + 4096);
  EXPECT_LE(resident_bytes(), resident + (std::size_t{1} << 20));
  Velmora_Free(network);
}

// Rows of four values, about `bytes` long, with `tail` before the closing brackets.
std::string large_text(std::size_t bytes, const std::string &tail) {
  std::string text = "[[[0.5,0.25,0.125,1]";
  while (text.size() < bytes) text += ",[0.5,0.25,0.125,1]";
  return text + tail + "]]";
}

TEST(Memory, ALargeTextReadOrRefusedLeavesNoBufferBehind) {
  const int64_t network = create_network({4, 3, 2});
  ASSERT_GE(network, 1);
  const std::string small = input_text(4, {1});
  forward(network, small);
  const std::size_t in_use = bytes_in_use();
  const std::size_t megabytes = std::size_t{3} << 19;
  for (const char *tail : {"", ",[1,2,3]", ",[1,2,3,true]"}) {
    forward(network, large_text(megabytes, tail));
    forward(network, small);
    EXPECT_LE(bytes_in_use(), in_use + 16384) << "after a large text ending " << tail;
  }
  Velmora_Free(network);
}

TEST(Memory, AManyRowPassLeavesOnlyWhatOneRowPassesNeed) {
  expect_many_rows_leave_one_row_buffers([](int64_t) {});
}

// The process's peak resident bytes since the last reset, which starts it
// again from the bytes resident now.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_peak_resident_bytes() { std::ofstream("/proc/self/clear_refs") << "5"; }

// While it runs, a pass holds the buffers of the layers it has: one of
// R x 4096 for the hidden layer of 1 -> 4096 -> 1, none for 1 -> 4096, whose
// one layer writes the output.
TEST(Memory, APassHoldsOnlyTheBuffersItsLayersUse) {
  constexpr std::size_t kRows = 16384;
  const std::string many = "[" + repeated("[0.5]", kRows) + "]";
  const struct {
    std::vector<int> widths;
    std::size_t floats_per_row;  // hidden buffers and output
  } cases[] = {{{1, 4096, 1}, 4096 + 1}, {{1, 4096}, 4096}};
  for (const auto &c : cases) {
    SCOPED_TRACE("widths ending " + std::to_string(c.widths.back()));
    const int64_t network = create_network(c.widths, "linear");
    take(Velmora_Call(network, "Forward", "[[[0.5]]]"));
    reset_peak_resident_bytes();
    const std::size_t start = peak_resident_bytes();
    ASSERT_TRUE(Json(take(Velmora_Call(network, "Forward", many.c_str()))).has("rows"));
    const std::size_t needed = kRows * c.floats_per_row * sizeof(float);
    EXPECT_LE(peak_resident_bytes(), start + needed + (std::size_t{16} << 20));
    Velmora_Free(network);
  }
}

// `rows` rows of `width` zeros: the shortest text of that many values.
std::string zero_rows(std::size_t rows, std::size_t width) {
  std::string row = "[0";
  for (std::size_t i = 1; i < width; ++i) row += ",0";
  row += "]";
  std::string text = "[[";
  text.reserve(rows * (row.size() + 1) + 4);
  for (std::size_t r = 0; r < rows; ++r) text.append(r ? "," : "").append(row);
  return text + "]]";
}

// A network of 4096 -> 4096, relu, whose pass cap is 16,384 rows; its
// one-row buffers are in place.
class CapMemory : public ::testing::Test {
 protected:
  static constexpr std::size_t kWidth = 4096, kCapRows = 16384;
  void SetUp() override {
    network_ = create_network({int(kWidth), int(kWidth)});
    ASSERT_GE(network_, 1);
    take(Velmora_Call(network_, "Forward", zero_rows(1, kWidth).c_str()));
  }
  void TearDown() override { Velmora_Free(network_); }

  // The peak resident growth of one Forward call.
  std::size_t forward_growth(const std::string &text, std::string &reply) const {
    reset_peak_resident_bytes();
    const std::size_t start = peak_resident_bytes();
    reply = take(Velmora_Call(network_, "Forward", text.c_str()));
    return peak_resident_bytes() - start;
  }
  int64_t network_ = 0;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Refused before their rows take room, whatever their size: for the row
// beyond the cap, or for a fault before it, which is named as it is today.
TEST_F(CapMemory, ATextBeyondThePassCapGrowsByAtMostSixtyFourMebibytes) {
  const std::string beyond =
      "Forward: more than 16384 rows of up to 4096 values exceed the 67108864 values a pass may "
      "hold";
  std::string faulty = zero_rows(kCapRows + 1, kWidth);
  faulty[2 + 100 * (2 * kWidth + 2) + 1] = 't';
  const struct {
    const char *name;
    std::string text;
    std::string reply;
  } cases[] = {
      {"one row beyond", zero_rows(kCapRows + 1, kWidth), beyond},
      {"four times the cap", zero_rows(4 * kCapRows, kWidth), beyond},
      {"a fault at row 100", std::move(faulty), "Forward: args[0][100][0] is not a number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    const std::size_t growth = forward_growth(c.text, reply);
    EXPECT_EQ(reply, "{\"error\":\"" + c.reply + "\"}");
    EXPECT_LE(growth, 64 * kMiB);
    std::printf("%s: grew by %zu MiB for a text of %zu MiB\n", c.name, growth / kMiB,
                c.text.size() / kMiB);
  }
}

// Its rows once, activated where they are, and its output: at most a tenth
// more than those floats.
TEST_F(CapMemory, APassAtTheCapGrowsByAtMostATenthBeyondItsInputAndOutput) {
  std::string reply;
  const std::size_t growth = forward_growth(zero_rows(kCapRows, kWidth), reply);
  EXPECT_TRUE(Json(reply).has("rows")) << reply;
  const std::size_t floats = kCapRows * (kWidth + kWidth) * sizeof(float);
  EXPECT_LE(growth, floats + floats / 10) << "grew by " << growth / kMiB << " MiB";
  std::printf("a pass of %zu x %zu grew by %zu MiB for %zu MiB of input and output\n", kCapRows,
              kWidth, growth / kMiB, floats / kMiB);
}

struct LargeText {
  const char *name;
  std::function<std::string(const std::string &text)> call;
  std::string piece;  // repeated to 64 MB
  const char *before = "";
  const char *after = "";
};

std::string create_with(const char *layers, const char *activations) {
  return take(Velmora_NewNetworkFloat32(layers, activations, "[true,true]", 1, 0));
}

// Creation and ExtractOutput texts of 64 MB, each refused, may take memory
// while being read, but no more than twice their own size.
TEST(Memory, CreationAndExtractOutputTextsPeakWithinTwiceTheirSize) {
  const int64_t network = create_network({3, 2});
  ASSERT_GE(network, 1);
  take(Velmora_Call(network, "Forward", input_text(3, {1}).c_str()));
  const auto extract = [network](const std::string &text) {
    return take(Velmora_Call(network, "ExtractOutput", text.c_str()));
  };
  const std::string two_layers = layers_text({2, 1});
  const std::vector<LargeText> texts = {
      {"ExtractOutput, opening brackets", extract, "["},
      {"ExtractOutput, valid nested arrays", extract, "[[]],", "[", "[]]"},
      {"layers, opening brackets",
       [](const std::string &text) { return create_with(text.c_str(), "[\"relu\",\"relu\"]"); },
       "["},
      {"layers, valid nested arrays",
       [](const std::string &text) { return create_with(text.c_str(), "[\"relu\",\"relu\"]"); },
       "[[[]]],", "[", "[]]"},
      {"layers, one object of many keys",
       [](const std::string &text) { return create_with(text.c_str(), "[\"relu\",\"relu\"]"); },
       "\"k\":[0],", "[{", "\"Width\":1}]"},
      {"activations, many numbers",
       [&](const std::string &text) { return create_with(two_layers.c_str(), text.c_str()); },
       "0,", "[", "0]"},
  };
  constexpr std::size_t kTextBytes = std::size_t{64} << 20;
  for (const LargeText &large : texts) {
    SCOPED_TRACE(large.name);
    std::string text = large.before;
    text.reserve(kTextBytes + 64);
    while (text.size() < kTextBytes) text += large.piece;
    text += large.after;
    reset_peak_resident_bytes();
    const std::size_t start = peak_resident_bytes();
    const std::string reply = large.call(text);
    const std::size_t peak = peak_resident_bytes();
    EXPECT_TRUE(Json(reply).has("error")) << reply.substr(0, 200);
    EXPECT_LE(peak, start + 2 * text.size()) << "grew by " << (peak - start) / 1024 / 1024 << " MB";
  }
  Velmora_Free(network);
}

#else

TEST(Memory, StaysFlatOverAHundredThousandForwardCalls) {
  GTEST_SKIP() << "needs glibc's allocator statistics, without a sanitizer";
}

#endif

}  // namespace
}  // namespace brimwend::testing
