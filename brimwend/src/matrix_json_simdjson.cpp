/*
 * Reads the matrix in one forward walk over the text, with values parsed only as the loops reach
 * them. Faults therefore surface in reading order: a short row is reported before a malformed
 * number further on. The walk reads from the padded copy, which must stay unchanged until it ends.
 */
#include <simdjson.h>

#include <cstring>
#include <string>

#include "matrix_json_common.h"

namespace brimwend {

using namespace matrix_json;
namespace od = simdjson::ondemand;

struct MatrixReader::Parser {
  od::parser parser;
  std::string padded;  // the text and the zero bytes simdjson may read past its end

  [[noreturn]] void malformed(simdjson::error_code code, const std::string &where) {
    throw Error("args is not valid JSON at " + where + ": " + simdjson::error_message(code));
  }

  void read_row(od::array row, std::size_t r, std::size_t width, InputBatch &batch) {
    std::size_t column = 0;
    for (auto element : row) {
      double value = 0;
      const simdjson::error_code code = element.get_double().get(value);
      // A well-formed value of another type, such as a string, gets its own message. Other codes
      // mean the text itself is broken, for instance a malformed number.
      if (code == simdjson::INCORRECT_TYPE) throw Error(at(r, column) + " is not a number");
      if (code != simdjson::SUCCESS) malformed(code, at(r, column));
      // The row's length is unknown until its end, so the check comes before each store. With a
      // width of 3, a fourth value would land at row * 3 + 3, past the room made for this row.
      if (column == width) wrong_width(r, width, width, true);
      store(batch, r, column, width, value);
      ++column;
    }
    if (column != width) wrong_width(r, column, width, false);
  }

  void read_matrix(od::value matrix, std::size_t width, InputBatch &batch) {
    od::array rows;
    if (matrix.get_array().get(rows) != simdjson::SUCCESS) {
      throw Error("args[0] must be a matrix: an array of rows");
    }
    for (auto element : rows) {
      // The row count before grow is this row's index. Growing waits until the element is known to
      // be an array.
      const std::size_t r = batch.rows;
      od::array row;
      const simdjson::error_code code = element.get_array().get(row);
      if (code == simdjson::INCORRECT_TYPE) throw Error(at(r) + " must be an array of numbers");
      if (code != simdjson::SUCCESS) malformed(code, at(r));
      grow(batch, width);
      read_row(row, r, width, batch);
    }
  }

  void read(const char *args, std::size_t width, InputBatch &batch) {
    const std::size_t length = std::strlen(args);
    // The buffer only grows, so a shorter text reuses it and may leave bytes of an earlier text
    // behind. The length passed to iterate marks where the current text stops.
    if (padded.size() < length + simdjson::SIMDJSON_PADDING) {
      padded.assign(length + simdjson::SIMDJSON_PADDING, '\0');
    }
    std::memcpy(padded.data(), args, length);
    od::document document;
    simdjson::error_code code = parser.iterate(padded.data(), length, padded.size()).get(document);
    if (code != simdjson::SUCCESS) malformed(code, "the start");
    od::array list;
    code = document.get_array().get(list);
    if (code == simdjson::INCORRECT_TYPE) throw Error("args must be a JSON array");
    if (code != simdjson::SUCCESS) malformed(code, "the start");
    std::size_t count = 0;
    for (auto element : list) {
      od::value argument;
      code = element.get(argument);
      if (code != simdjson::SUCCESS) malformed(code, "args[" + std::to_string(count) + "]");
      // Raised on reaching a second element, by which time the first matrix has been read in full,
      // so a fault in that matrix is reported first.
      if (count > 0) throw Error("takes one argument, a matrix; args holds more");
      read_matrix(argument, width, batch);
      ++count;
    }
    if (count == 0) throw Error("takes one argument, a matrix; args is empty");
    // Past the last token the location is out of bounds; anything else is a
    // token after the closing bracket.
    const char *rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) {
      throw Error("args is not valid JSON: text follows the closing ]");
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

const char *MatrixReader::parser_name() { return "simdjson"; }

}  // namespace brimwend
