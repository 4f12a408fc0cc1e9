/*
 * Reads the matrix by parsing the whole text into a document tree and then walking it row by row
 * into the batch. A syntax error anywhere is therefore reported before a wrong shape or value.
 * Refusing a text midway leaves the rows stored so far in the batch.
 */
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <string>

#include "matrix_json_common.h"

namespace brimwend {

using namespace matrix_json;

struct MatrixReader::Parser {
  rapidjson::Document document;

  void read_row(const rapidjson::Value &row, std::size_t r, std::size_t width,
                InputBatch &batch) {
    if (!row.IsArray()) throw Error(at(r) + " must be an array of numbers");
    // Checked before any value is stored. With a width of 3, a row of 5 is reported as "more than
    // 3" and a row of 2 as "2".
    if (row.Size() != width) wrong_width(r, std::min<std::size_t>(row.Size(), width), width, row.Size() > width);
    for (rapidjson::SizeType c = 0; c < row.Size(); ++c) {
      if (!row[c].IsNumber()) throw Error(at(r, c) + " is not a number");
      store(batch, r, c, width, row[c].GetDouble());
    }
  }

  void read(const char *args, std::size_t width, InputBatch &batch) {
    // The iterative flag keeps deep nesting off the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(args);
    if (document.HasParseError()) {
      throw Error(std::string("args is not valid JSON: ") +
                  rapidjson::GetParseError_En(document.GetParseError()) + " (at byte " +
                  std::to_string(document.GetErrorOffset()) + ")");
    }
    if (!document.IsArray()) throw Error("args must be a JSON array");
    if (document.Empty()) throw Error("takes one argument, a matrix; args is empty");
    if (document.Size() > 1) throw Error("takes one argument, a matrix; args holds more");
    const rapidjson::Value &matrix = document[0];
    if (!matrix.IsArray()) throw Error("args[0] must be a matrix: an array of rows");
    for (rapidjson::SizeType r = 0; r < matrix.Size(); ++r) {
      // The row needs its room first, because store writes by index and does not append.
      grow(batch, width);
      read_row(matrix[r], r, width, batch);
    }
  }
};

MatrixReader::MatrixReader() : parser_(std::make_unique<Parser>()) {}
MatrixReader::~MatrixReader() = default;

void MatrixReader::read(const char *args, std::size_t width, InputBatch &batch) {
  if (args == nullptr) throw Error("args text is null");
  batch.rows = 0;
  parser_->read(args, width, batch);
  check_rows(batch);
  batch.values.resize(batch.rows * width);
}

const char *MatrixReader::parser_name() { return "rapidjson"; }

}  // namespace brimwend
