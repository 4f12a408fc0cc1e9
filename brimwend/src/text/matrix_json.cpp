#include "text/matrix_json.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/pass_cap.h"
#include "core/platform.h"
#include "text/json_number.h"
#include "text/short_decimals.h"

namespace brimwend {
namespace {

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
// The first byte of a JSON value that is not a number.
inline bool starts_other_value(char c) { return c != '\0' && std::strchr("\"{[tfn", c); }

std::string at(std::size_t row) { return "args[0][" + std::to_string(row) + "]"; }
std::string at(std::size_t row, std::size_t column) {
  return at(row) + "[" + std::to_string(column) + "]";
}

// The one way both readers take a list of numbers, a step at a time: eight
// or four short decimals at once where allowed and they fit, else one
// number, in the same floats wherever the list is read.
class NumberSteps {
 public:
  // `count` values are wanted; several at once are tried only where a step
  // stays within them.
  NumberSteps(DecimalSteps steps, std::size_t count) : steps_(steps), count_(count) {}

  // Reads at p into out[column...] (nothing is stored without `out`, or
  // past `count`) and returns how many values were read: 0 at a fault,
  // which `fault` names, with p where the number began.
  std::size_t step(const char *&p, const char *end, float *out, std::size_t column,
                   NumberRead &fault) {
    if (steps_ != DecimalSteps::one && out != nullptr && column >= next_try_ &&
        column + 4 <= count_) {
      const std::size_t read =
          read_short_decimals(p, end, out + column, (count_ - column) / 4 * 4, steps_);
      if (read > 0) return read;
      // After a miss, a few numbers go the plain way before the next try.
      next_try_ = column + 4;
    }
    float value = 0;
    fault = read_json_number(p, end, value);
    if (fault != NumberRead::ok) return 0;
    if (out != nullptr && column < count_) out[column] = value;
    only_short_ = false;
    return 1;
  }

  // Whether every value so far came in a step of several: short decimals,
  // finite and +0 or more.
  bool only_short_decimals() const { return only_short_; }

 private:
  DecimalSteps steps_;
  std::size_t count_;
  bool only_short_ = true;
  std::size_t next_try_ = 0;
};

// One pass over a NUL-terminated text; throws at the first fault.
// Its rows go to the batch unless it only `checks` the text; past the rows a
// pass of a network whose widest layer is `widest` may hold, it refuses the
// text.
class MatrixParser {
 public:
  MatrixParser(const char *text, std::size_t length, std::size_t width, std::size_t widest,
               DecimalSteps steps, InputBatch &batch, bool checks = false)
      : text_(text), p_(text), end_(text + length), width_(width), widest_(widest),
        max_rows_(max_pass_rows(widest)), steps_(steps), batch_(batch), checks_(checks) {}

  void read_args() {
    skip_space();
    if (*p_ != '[') {
      if (p_ == end_) ended_early("args");
      throw Error("args must be a JSON array");
    }
    ++p_;
    skip_space();
    if (*p_ == ']') throw Error("takes one argument, a matrix; args is empty");
    read_matrix();
    skip_space();
    if (*p_ == ',') throw Error("takes one argument, a matrix; args holds more");
    close("args");
    skip_space();
    if (p_ != end_) throw Error("args is not valid JSON: text follows the closing ]");
  }

 private:
  void skip_space() {
    while (is_space(*p_)) ++p_;
  }

  [[noreturn]] void ended_early(const std::string &where) {
    throw Error("args is not valid JSON: the text ended early, inside " + where);
  }
  [[noreturn]] void malformed(const std::string &where, const char *what) {
    throw Error("args is not valid JSON at " + where + " (byte " + std::to_string(p_ - text_) +
                "): " + what);
  }

  // The `]` that closes `where`.
  void close(const std::string &where) {
    if (*p_ == ']') {
      ++p_;
      return;
    }
    if (p_ == end_) ended_early(where);
    malformed(where, "expected , or ]");
  }

  // The `[` that opens a matrix (row -1) or a row; any other value is refused.
  void open(std::ptrdiff_t row) {
    if (*p_ == '[') {
      ++p_;
      return;
    }
    const std::string where = row < 0 ? "args[0]" : at(static_cast<std::size_t>(row));
    if (p_ == end_) ended_early(where);
    if (starts_other_value(*p_) || *p_ == '-' || is_digit(*p_)) {
      throw Error(where + (row < 0 ? " must be a matrix: an array of rows"
                                   : " must be an array of numbers"));
    }
    malformed(where, "expected [");
  }

  void read_matrix() {
    open(-1);
    skip_space();
    if (*p_ == ']') throw Error("args[0] holds no rows");
    for (;;) {
      read_row(batch_.rows);
      skip_space();
      if (*p_ != ',') break;
      ++p_;
      skip_space();
    }
    close("args[0]");
  }

  void read_row(std::size_t row) {
    if (row == max_rows_ && *p_ == '[') refuse_pass_rows(max_rows_, widest_, true);
    open(static_cast<std::ptrdiff_t>(row));
    // A row is only given room when the rest of the text can fill it, so a
    // short text never takes memory for a wide input layer.
    float *out = nullptr;
    if (!checks_ && static_cast<std::size_t>(end_ - p_) / 2 >= width_) {
      if (batch_.values.size() < (batch_.rows + 1) * width_) {
        batch_.values.resize((batch_.rows + 1) * width_);
      }
      out = batch_.values.data() + batch_.rows * width_;
    }
    const std::size_t count = read_values(row, out);
    if (count != width_) wrong_width(row, count, false);
    batch_.rows += 1;
  }

  // Reads the values of a row up to its `]`; stores them unless `out` is null.
  std::size_t read_values(std::size_t row, float *out) {
    skip_space();
    if (*p_ == ']') {
      ++p_;
      return 0;
    }
    NumberSteps steps(steps_, width_);
    std::size_t column = 0;
    for (;;) {
      NumberRead fault = NumberRead::ok;
      const std::size_t read = steps.step(p_, end_, out, column, fault);
      if (read == 0) number_fault(fault, row, column);
      if (column == width_) wrong_width(row, width_, true);
      column += read;
      skip_space();
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      close(at(row));
      return column;
    }
  }

  [[noreturn]] void number_fault(NumberRead fault, std::size_t row, std::size_t column) {
    if (fault == NumberRead::out_of_range) {
      throw Error(at(row, column) + " is outside the range of a float");
    }
    if (p_ == end_) ended_early(at(row));
    if (starts_other_value(*p_)) throw Error(at(row, column) + " is not a number");
    malformed(at(row, column), *p_ == '-' || is_digit(*p_) ? "not a JSON number"
                                                            : "expected a number");
  }

  [[noreturn]] void wrong_width(std::size_t row, std::size_t count, bool more) {
    throw Error(at(row) + " has " + (more ? "more than " : "") + std::to_string(count) +
                " values; the input layer has " + std::to_string(width_));
  }

  const char *text_;
  const char *p_;
  const char *end_;
  std::size_t width_;
  std::size_t widest_;
  std::size_t max_rows_;
  DecimalSteps steps_;
  InputBatch &batch_;
  bool checks_;
};

// A text that may hold more rows than a pass may, or more floats than this,
// has its rows counted before they are read: the batch then takes its room
// once, with no copy of its rows as it grows and no room beyond them.
constexpr std::size_t kCountedRowsFloats = std::size_t{1} << 18;

// The [ of the text, up to `limit` of them: in a valid text its rows and two.
std::size_t count_brackets(const char *p, const char *end, std::size_t limit) {
  std::size_t count = 0;
  while (count < limit) {
    p = static_cast<const char *>(std::memchr(p, '[', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    ++count;
    ++p;
  }
  return count;
}

// Numbers separated by commas from p, exactly `count` of them (at least one),
// read as MatrixParser::read_values reads them; p stops after the last one's
// trailing whitespace. `only_short` says whether all came as short decimals.
bool read_number_list(const char *&p, const char *end, std::size_t count, DecimalSteps widest,
                      float *out, bool &only_short) {
  NumberSteps steps(widest, count);
  NumberRead fault = NumberRead::ok;
  for (std::size_t column = 0;;) {
    while (is_space(*p)) ++p;
    const std::size_t read = steps.step(p, end, out, column, fault);
    if (read == 0) return false;
    column += read;
    while (is_space(*p)) ++p;
    if (column == count) {
      only_short = steps.only_short_decimals();
      return true;
    }
    if (*p != ',') return false;
    ++p;
  }
}

// Steps over whitespace and then `c`, forwards or backwards.
bool skip_to_past(const char *&p, const char *limit, char c) {
  while (p != limit && is_space(*p)) ++p;
  if (p == limit || *p != c) return false;
  ++p;
  return true;
}
bool skip_back_to(const char *&p, const char *limit, char c) {
  while (p != limit && is_space(p[-1])) --p;
  if (p == limit || p[-1] != c) return false;
  --p;
  return true;
}

}  // namespace

bool find_lone_row(const char *text, std::size_t length, LoneRow &row) {
  const char *end = text + length;
  const char *begin = text;
  for (int i = 0; i < 3; ++i) {
    if (!skip_to_past(begin, end, '[')) return false;
  }
  const char *close = end;
  for (int i = 0; i < 3; ++i) {
    if (!skip_back_to(close, begin, ']')) return false;
  }
  row = LoneRow{begin, close, end};
  return true;
}

const char *column_separator(const LoneRow &row, std::size_t first, std::size_t width,
                             const char *before) {
  if (first == 0) return row.begin - 1;
  if (before != nullptr) return before;
  // Column `first` follows the first-th comma, which in a row of `width`
  // values is the (width - first)-th from its end.
  return first <= width / 2 ? find_nth_comma(row.begin, row.close, first)
                            : find_nth_comma_back(row.begin, row.close, width - first);
}

bool read_row_columns(const LoneRow &row, std::size_t first, std::size_t last, std::size_t width,
                      DecimalSteps widest, float *out, ColumnsRead &read, const char *before) {
  if (first >= last || last > width) return false;
  before = column_separator(row, first, width, before);
  if (before == nullptr) return false;
  const char *p = before + 1;
  if (!read_number_list(p, row.end, last - first, widest, out + first, read.only_short_decimals)) {
    return false;
  }
  read.before = before;
  read.after = p;
  return ends_columns(row, last, width, p);
}

bool ends_columns(const LoneRow &row, std::size_t last, std::size_t width, const char *p) {
  return last == width ? p == row.close : *p == ',';
}

MatrixReader::MatrixReader(DecimalSteps widest)
    : steps_(widest_decimal_steps() == DecimalSteps::one ? DecimalSteps::one : widest) {}

std::size_t MatrixReader::measure(const char *args) const {
  if (args == nullptr) throw Error("args text is null");
  return text_length(args);
}

void MatrixReader::read(const char *args, std::size_t width, InputBatch &batch) const {
  read(args, measure(args), width, width, batch);
}

// A text with more [ than a pass may hold rows and two is refused, for the
// first fault it holds or for the row beyond the cap, checked without
// taking room for its rows; any other gets room for as many rows as it has
// [ but two, and no more than its length can fill: a row takes at least two
// bytes a value.
void MatrixReader::read(const char *args, std::size_t length, std::size_t width,
                        std::size_t widest, InputBatch &batch) const {
  batch.rows = 0;
  const std::size_t max_rows = max_pass_rows(widest);
  const std::size_t fillable = length / (2 * width + 2) + 1;
  if (fillable > max_rows || fillable * width > kCountedRowsFloats) {
    const std::size_t brackets = count_brackets(args, args + length, max_rows + 3);
    if (brackets > max_rows + 2) {
      MatrixParser(args, length, width, widest, steps_, batch, true).read_args();
      batch.rows = 0;
    }
    const std::size_t rows = std::min(brackets > 2 ? brackets - 2 : 0, fillable);
    if (batch.values.capacity() < rows * width) batch.values.reserve(rows * width);
  }
  MatrixParser(args, length, width, widest, steps_, batch).read_args();
  batch.values.resize(batch.rows * width);
}

}  // namespace brimwend
