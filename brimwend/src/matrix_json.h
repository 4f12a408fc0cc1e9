// Reads the argument list of a forward pass: [[[v,v,...],[v,...],...]], one
// argument, a matrix whose rows each hold the input layer's values. The same
// reader in every build: strict JSON, each number the float nearest to its
// decimal value.
#ifndef BRIMWEND_MATRIX_JSON_H
#define BRIMWEND_MATRIX_JSON_H

#include <cstddef>
#include <vector>

namespace brimwend {

struct InputBatch {
  std::vector<float> values;  // rows x width, row-major; kept between calls
  std::size_t rows = 0;
};

class MatrixReader {
 public:
  // Reads short decimals four at once where this build and the processor
  // allow it, unless `four_at_once` is false (the tests' plain path).
  explicit MatrixReader(bool four_at_once = true);

  // Throws Error saying what is wrong and where (args[0][row][column]).
  // The batch grows to fit the rows and never beyond what the text can hold.
  void read(const char *args, std::size_t width, InputBatch &batch);

  // The length of the latest text, read or refused.
  std::size_t last_length() const { return last_length_; }
  bool reads_four_at_once() const { return four_at_once_; }

 private:
  bool four_at_once_;
  std::size_t last_length_ = 0;
};

}  // namespace brimwend

#endif
