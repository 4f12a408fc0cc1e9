// What both builds of the matrix reader say about a bad value or row.
#ifndef BRIMWEND_MATRIX_JSON_COMMON_H
#define BRIMWEND_MATRIX_JSON_COMMON_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "error.h"
#include "matrix_json.h"

namespace brimwend::matrix_json {

inline std::string at(std::size_t row) { return "args[0][" + std::to_string(row) + "]"; }
inline std::string at(std::size_t row, std::size_t column) {
  return at(row) + "[" + std::to_string(column) + "]";
}

[[noreturn]] inline void wrong_width(std::size_t row, std::size_t count, std::size_t width,
                                     bool more) {
  throw Error(at(row) + " has " + (more ? "more than " : "") + std::to_string(count) +
              " values; the input layer has " + std::to_string(width));
}

// Stores one value, which must fit a float.
inline void store(InputBatch &batch, std::size_t row, std::size_t column, std::size_t width,
                  double value) {
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    throw Error(at(row, column) + " is outside the range of a float");
  }
  batch.values[row * width + column] = static_cast<float>(value);
}

// Makes room for one more row.
inline void grow(InputBatch &batch, std::size_t width) {
  batch.rows += 1;
  batch.values.resize(batch.rows * width);
}

inline void check_rows(const InputBatch &batch) {
  if (batch.rows == 0) throw Error("args[0] holds no rows");
}

}  // namespace brimwend::matrix_json

#endif
