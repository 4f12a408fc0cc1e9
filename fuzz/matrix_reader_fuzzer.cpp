// Forward's input reader against references of its own: the floats it reads
// must be strtof's bit for bit, and it must accept exactly the texts that a
// small grammar check below accepts (one matrix of rows of JSON numbers, each
// row as wide as the input layer, every number within float's range). Both
// the plain path and the steps of four and of eight are checked.
//
// The first byte picks the form: even, the rest is the text as it is; odd,
// the rest is a list of number texts, ';' between numbers and '|' between
// rows, put inside [[[...]]] with commas.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "text/matrix_json.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// number = -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool json_number(const std::string &s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > first;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// ws [ ws [ ws row (ws , ws row)* ws ] ws ] ws, row = [ ws (number (ws , ws number)*)? ws ]
struct Grammar {
  const std::string &t;
  std::size_t i = 0;
  void space() {
    while (i < t.size() && is_space(t[i])) ++i;
  }
  bool take(char c) {
    space();
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool number(std::vector<std::string> &row) {
    space();
    const std::size_t first = i;
    while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != ']') ++i;
    row.push_back(t.substr(first, i - first));
    return json_number(row.back());
  }
  bool row(Rows &rows) {
    if (!take('[')) return false;
    rows.emplace_back();
    if (take(']')) return true;
    do {
      if (!number(rows.back())) return false;
    } while (take(','));
    return take(']');
  }
  bool text(Rows &rows) {
    if (!take('[') || !take('[')) return false;
    do {
      if (!row(rows)) return false;
    } while (take(','));
    if (!take(']') || !take(']')) return false;
    space();
    return i == t.size();
  }
};

std::string build_text(const uint8_t *data, std::size_t size) {
  std::string text;
  if (data[0] % 2 == 0) {
    text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  } else {
    text = "[[[";
    for (std::size_t i = 1; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      text += c == ';' ? "," : c == '|' ? "],[" : std::string(1, c);
    }
    text += "]]]";
  }
  return text.substr(0, text.find('\0'));  // the library gets a C string
}

uint32_t bits(float value) {
  uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

void check(brimwend::MatrixReader &reader, const std::string &text, std::size_t width,
           bool valid, const Rows &rows) {
  brimwend::InputBatch batch;
  bool accepted = true;
  try {
    reader.read(text.c_str(), width, batch);
  } catch (const brimwend::Error &) {
    accepted = false;
  }
  bool expected = valid && !rows.empty();
  for (const auto &row : rows) {
    expected = expected && row.size() == width;
    for (const std::string &number : row) {
      expected = expected && !std::isinf(std::strtof(number.c_str(), nullptr));
    }
  }
  if (accepted != expected) std::abort();
  if (!accepted) return;
  if (batch.rows != rows.size() || batch.values.size() != rows.size() * width) std::abort();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      const float want = std::strtof(rows[r][c].c_str(), nullptr);
      if (bits(batch.values[r * width + c]) != bits(want)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text = build_text(data, size);
  Rows rows;
  Grammar grammar{text};
  const bool valid = grammar.text(rows);
  const std::size_t width =
      valid && !rows.empty() && !rows[0].empty() ? rows[0].size() : 1 + data[0] / 2 % 4;
  using brimwend::DecimalSteps;
  static brimwend::MatrixReader plain(DecimalSteps::one);
  static brimwend::MatrixReader four_at_once(DecimalSteps::four);
  static brimwend::MatrixReader eight_at_once(DecimalSteps::eight);
  check(plain, text, width, valid, rows);
  check(four_at_once, text, width, valid, rows);
  check(eight_at_once, text, width, valid, rows);
  return 0;
}
