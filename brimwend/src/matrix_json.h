// Reads the argument list of a forward pass: [[[v,v,...],[v,...],...]], one
// argument, a matrix whose rows each hold the input layer's values. Built
// with simdjson where it is installed, else with RapidJSON (header-only,
// for the Windows build).
#ifndef BRIMWEND_MATRIX_JSON_H
#define BRIMWEND_MATRIX_JSON_H

#include <cstddef>
#include <memory>
#include <vector>

namespace brimwend {

struct InputBatch {
  std::vector<float> values;  // rows x width, row-major
  std::size_t rows = 0;
};

// Keeps the parser's buffers between calls; one per network, used under its lock.
class MatrixReader {
 public:
  MatrixReader();
  ~MatrixReader();
  MatrixReader(const MatrixReader &) = delete;
  MatrixReader &operator=(const MatrixReader &) = delete;

  // Throws Error saying what is wrong and where (args[0][row][column]).
  void read(const char *args, std::size_t width, InputBatch &batch);

  // "simdjson" or "rapidjson".
  static const char *parser_name();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace brimwend

#endif
