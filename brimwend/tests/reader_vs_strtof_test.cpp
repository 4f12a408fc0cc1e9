// The reader of Forward's input against strtof, bit for bit, on the plain
// path and with steps of four and of eight: every short decimal d.dddddd, halfway
// points between floats and a hair either side, the ends of float's range,
// long fractions and long exponents. And what JSON forbids is refused.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "text/matrix_json.h"

namespace brimwend {
namespace {

uint32_t bits(float value) {
  uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

float strtof_of(const std::string &number) { return std::strtof(number.c_str(), nullptr); }

// The plain reader, and the wider steps where the processor has them.
std::vector<MatrixReader> readers() {
  std::vector<MatrixReader> all;
  for (DecimalSteps steps : {DecimalSteps::one, DecimalSteps::four, DecimalSteps::eight}) {
    if (all.empty() || MatrixReader(steps).steps() == steps) all.emplace_back(steps);
  }
  return all;
}

std::string row_text(const std::vector<std::string> &numbers, const char *separator = ",") {
  std::string text = "[[[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += separator;
    text += numbers[i];
  }
  return text + "]]]";
}

// Reads the numbers as one row with every reader; each float must be
// strtof's, and a number strtof takes to infinity is refused, naming it.
void expect_strtof(const std::vector<std::string> &numbers, const char *separator = ",") {
  std::vector<std::string> finite;
  for (const std::string &number : numbers) {
    if (!std::isinf(strtof_of(number))) {
      finite.push_back(number);
      continue;
    }
    for (MatrixReader &reader : readers()) {
      InputBatch batch;
      try {
        reader.read(("[[[0," + number + "]]]").c_str(), 2, batch);
        ADD_FAILURE() << number << " was read, strtof overflows";
      } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "args[0][0][1] is outside the range of a float") << number;
      }
    }
  }
  if (finite.empty()) return;
  const std::string text = row_text(finite, separator);
  for (MatrixReader &reader : readers()) {
    InputBatch batch;
    reader.read(text.c_str(), finite.size(), batch);
    ASSERT_EQ(batch.values.size(), finite.size());
    int failures = 0;
    for (std::size_t i = 0; i < finite.size() && failures < 10; ++i) {
      const float want = strtof_of(finite[i]);
      if (bits(batch.values[i]) != bits(want)) {
        ++failures;
        ADD_FAILURE() << finite[i] << " read as " << batch.values[i] << " (bits " << std::hex
                      << bits(batch.values[i]) << "), strtof gives " << want << " (bits "
                      << bits(want) << ")" << std::dec
                      << ", " << decimal_steps_name(reader.steps());
      }
    }
  }
}

// The exact decimal expansion of a double (glibc prints every digit).
std::string exact(double value) {
  char text[1100];
  std::snprintf(text, sizeof text, "%.760e", value);
  return text;
}

// Halfway between a float and the next one up, exactly, and a hair either
// side: the next doubles, and the exact text with a 1 past its last digit.
void add_halfway_points(float f, std::vector<std::string> &out) {
  const double low = f;
  const double high = std::nextafter(f, std::numeric_limits<float>::infinity());
  const double middle = (low + high) / 2;  // exact: a float's midpoint has 25 bits
  out.push_back(exact(middle));
  out.push_back(exact(std::nextafter(middle, 0.0)));
  out.push_back(exact(std::nextafter(middle, 2 * middle)));
  std::string above = exact(middle);
  above.insert(above.find('e'), "1");
  out.push_back(above);
}

TEST(ReaderAgainstStrtof, EveryShortDecimal) {
  // d.dddddd for every d and dddddd, in rows of 100000, as %.6f writes them.
  std::vector<std::string> numbers;
  for (int whole = 0; whole < 10; ++whole) {
    for (int start = 0; start < 1000000; start += 100000) {
      numbers.clear();
      for (int fraction = start; fraction < start + 100000; ++fraction) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%06d", whole, fraction);
        numbers.push_back(text);
      }
      expect_strtof(numbers);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ReaderAgainstStrtof, ShorterAndSignedDecimals) {
  // d.d to d.ddddd in full, negatives and longer integer parts sampled, with
  // the separators the wider steps must also see through.
  std::vector<std::string> numbers;
  for (int digits = 1; digits <= 5; ++digits) {
    const int count = static_cast<int>(std::pow(10, digits));
    for (int whole = 0; whole < 10; ++whole) {
      for (int fraction = 0; fraction < count; ++fraction) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%0*d", whole, digits, fraction);
        numbers.push_back(text);
      }
    }
  }
  expect_strtof(numbers);
  std::mt19937 random(7);
  numbers.clear();
  for (int i = 0; i < 200000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%u.%0*u", random() % 3 ? "" : "-",
                  static_cast<unsigned>(random() % (random() % 2 ? 10 : 100000)),
                  static_cast<int>(1 + random() % 7), static_cast<unsigned>(random() % 10000000));
    numbers.push_back(text);
  }
  expect_strtof(numbers);
  expect_strtof(numbers, " , ");
  expect_strtof(numbers, ",\n");
}

TEST(ReaderAgainstStrtof, HalfwayPointsAndAHairEitherSide) {
  std::vector<std::string> numbers;
  const float specials[] = {std::numeric_limits<float>::denorm_min(), FLT_MIN,
                            std::nextafter(FLT_MIN, 0.0f), 1.0f, 0.1f, 16777216.0f,
                            std::nextafter(FLT_MAX, 0.0f), 1e-30f, 1e30f};
  for (float f : specials) add_halfway_points(f, numbers);
  std::mt19937 random(11);
  for (int i = 0; i < 8000; ++i) {
    uint32_t b = random() & 0x7fffffffu;  // every exponent, subnormals included
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f) || f == FLT_MAX) continue;
    add_halfway_points(f, numbers);
  }
  const std::size_t positive = numbers.size();
  for (std::size_t i = 0; i < positive; ++i) numbers.push_back("-" + numbers[i]);
  expect_strtof(numbers);
}

TEST(ReaderAgainstStrtof, EndsOfTheRangeAndLongForms) {
  const double flt_max = FLT_MAX;
  const double beyond = std::ldexp(1.0, 128);
  const double overflow_point = (flt_max + beyond) / 2;  // rounds to even: infinity
  std::vector<std::string> numbers = {
      exact(flt_max), exact(std::nextafter(overflow_point, 0.0)), exact(overflow_point),
      "3.4028235e38", "3.4028236e38", "-3.4028236e38", "1e39", "1e99999999999999999999",
      exact(FLT_MIN), exact(std::numeric_limits<float>::denorm_min()),
      exact(std::numeric_limits<float>::denorm_min() / 2.0),
      exact(std::nextafter(std::numeric_limits<float>::denorm_min() / 2.0, 1.0)), "1e-46",
      "1e-45", "1.4e-45", "7e-46", "1e-99999999999999999999", "-1e-99999999999999999999",
      "0", "-0", "-0.0", "0e0", "0E+0", "0.0e-999", "1E5", "1e+5", "1e-5", "-1.5E-3",
      "16777217", "16777216", "16777218", "33554434", "9007199254740993",
      "1.00000005960464477539062500000000001", "1.000000059604644775390625",
      "0.98765432109876543210", "0.5000000000000000000001", "123456789012345678901234567890",
      "1e00000000000000000000000000000000038", "1.5e-0000000000000000000000000000045",
      "0." + std::string(60, '0') + "1e61", "0." + std::string(44, '0') + "14",
      std::string(45, '9') + "e-45",
  };
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) {
    std::string text = std::to_string(random() % 10) + ".";
    const int digits = 10 + static_cast<int>(random() % 50);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 90) - 45);
    numbers.push_back(text);
    uint32_t b = random() & 0x7f7fffffu;
    float f;
    std::memcpy(&f, &b, sizeof f);
    char printed[64];
    std::snprintf(printed, sizeof printed, random() % 2 ? "%.9g" : "%.17g", f);
    numbers.push_back(printed);
  }
  expect_strtof(numbers);
}

TEST(Reader, RefusesWhatJsonForbids) {
  const char *refused[] = {
      "+1", ".5", "-.5", "1.", "1.e5", "01", "-01", "00", "-", "--1", "- 1", "1e", "1e+",
      "1E-", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "0x10", "0x1p3", "1_0", "1.5.2",
      "1e5.5", "0.5f", "1d", "\xd9\xa1", "1\v", "\f1", "1 2", ",1", "1,", "\"1\"", "[1]", "{}",
  };
  for (MatrixReader &reader : readers()) {
    for (const char *number : refused) {
      InputBatch batch;
      const std::string text = std::string("[[[") + number + "]]]";
      EXPECT_THROW(reader.read(text.c_str(), 1, batch), Error) << number;
    }
  }
}

// A row as %.6f writes it, long enough for steps of eight, with each byte
// in turn replaced: every reader must give the plain reader's floats, or
// its refusal word for word.
TEST(Reader, EveryDamagedShortDecimalRowAsThePlainReaderReadsIt) {
  std::vector<std::string> numbers;
  std::mt19937 random(3);
  for (int i = 0; i < 20; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%06u", static_cast<unsigned>(random() % 10),
                  static_cast<unsigned>(random() % 1000000));
    numbers.push_back(text);
  }
  const std::string valid = row_text(numbers);
  const auto outcome = [](const MatrixReader &reader, const std::string &text) {
    InputBatch batch;
    try {
      reader.read(text.c_str(), 20, batch);
    } catch (const Error &error) {
      return std::string("error: ") + error.what();
    }
    std::string bits_text;
    for (float value : batch.values) bits_text += std::to_string(bits(value)) + " ";
    return bits_text;
  };
  const std::vector<MatrixReader> all = readers();
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (char byte : {'x', ',', ']', '[', ' ', '-', '+', '.', 'e', 'E', '0', '9', '\0'}) {
      std::string text = valid;
      text[at] = byte;
      text = text.c_str();  // a NUL ends the text early
      const std::string want = outcome(all.front(), text);
      for (std::size_t r = 1; r < all.size(); ++r) {
        ASSERT_EQ(outcome(all[r], text), want)
            << decimal_steps_name(all[r].steps()) << ", byte " << at << " made '" << byte << "'";
      }
    }
  }
}

TEST(Reader, UnclosedTextSaysItEndedEarly) {
  for (MatrixReader &reader : readers()) {
    for (const char *text : {"[[[1],[2]", "[[[1],[2", "[[[1],", "[[[1", "[[", ""}) {
      InputBatch batch;
      try {
        reader.read(text, 1, batch);
        ADD_FAILURE() << text << " was read";
      } catch (const Error &error) {
        EXPECT_NE(std::strstr(error.what(), "the text ended early"), nullptr)
            << text << ": " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace brimwend
