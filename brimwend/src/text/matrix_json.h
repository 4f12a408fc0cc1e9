// Reads the argument list of a forward pass: [[[v,v,...],[v,...],...]], one
// argument, a matrix whose rows each hold the input layer's values. The same
// reader in every build: strict JSON, each number the float nearest to its
// decimal value.
#ifndef BRIMWEND_MATRIX_JSON_H
#define BRIMWEND_MATRIX_JSON_H

#include <cstddef>

#include "core/aligned_floats.h"
#include "text/short_decimals.h"

namespace brimwend {

struct InputBatch {
  // rows x width, row-major; kept between calls. Aligned as an accelerator
  // that works in the host's memory reads a large pass's rows where they are.
  AlignedFloats values;
  std::size_t rows = 0;
};

class MatrixReader {
 public:
  // Reads short decimals several at once, up to `widest` and as far as this
  // build and the processor allow (the tests ask for narrower steps).
  explicit MatrixReader(DecimalSteps widest = DecimalSteps::eight);

  // Throws Error saying what is wrong and where (args[0][row][column]), or
  // that the text holds more rows than a pass of a network whose widest
  // layer has `widest` values may (at the first row beyond them, and
  // before any room is taken for the rows of such a text). The batch grows
  // to fit the rows and never beyond what the text can hold.
  void read(const char *args, std::size_t length, std::size_t width, std::size_t widest,
            InputBatch &batch) const;
  // A text not yet measured, for a network of no layer wider than its input.
  void read(const char *args, std::size_t width, InputBatch &batch) const;

  // Finds the length of a text before it is read (`length` above, or read a
  // faster way);
  // throws Error for a null text.
  std::size_t measure(const char *args) const;
  DecimalSteps steps() const { return steps_; }

 private:
  DecimalSteps steps_;
};

// A text holding exactly one row, [[[v,...]]] with any whitespace JSON
// allows, read a stretch of columns at a time: the CPU pass reads the parts
// of such a row on the threads that sum them. Nothing here names a fault: on
// `false`, MatrixReader::read gives the text's reply.
struct LoneRow {
  const char *begin;  // just past the row's [
  const char *close;  // at the row's ]
  const char *end;    // the text's terminating NUL
};

// False unless the text opens with three [ and ends with three ] (between
// those, read_row_columns checks the rest).
bool find_lone_row(const char *text, std::size_t length, LoneRow &row);

// What read_row_columns found of a stretch it read.
struct ColumnsRead {
  const char *before = nullptr;  // the byte before the stretch
  const char *after = nullptr;   // the separator after it
  // Every value came as a short decimal: finite and +0 or more.
  bool only_short_decimals = false;
};

// Reads columns [first, last) of a row `width` wide into out[first, last),
// true only if they are JSON numbers within float's range, separated by
// commas, and the last is followed by a comma or, at the row's end, by its ].
// The stretch's start is found by counting commas from the nearer end of the
// row, which only a row of exactly `width` values makes the same place from
// both: the caller checks that the stretches it read meet (`read`'s before
// and after). A caller that has just read the columns before `first` passes
// the separator after them (their `after`) as `before`, and no commas are
// counted.
bool read_row_columns(const LoneRow &row, std::size_t first, std::size_t last, std::size_t width,
                      DecimalSteps widest, float *out, ColumnsRead &read,
                      const char *before = nullptr);

// The separator before column `first` as read_row_columns finds it (the
// row's [ for column 0, else `before` when given, else by counting commas),
// or null.
const char *column_separator(const LoneRow &row, std::size_t first, std::size_t width,
                             const char *before);
// Whether p, just past the value of column last - 1 (and its whitespace), is
// where that column may end: at the row's ] for the last column, else at a
// comma.
bool ends_columns(const LoneRow &row, std::size_t last, std::size_t width, const char *p);

}  // namespace brimwend

#endif
