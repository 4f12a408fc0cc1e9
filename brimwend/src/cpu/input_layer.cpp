#include "cpu/input_layer.h"

#include <algorithm>

namespace brimwend {

static_assert(kInputParts == 4, "finish_input_layer adds four parts as two pairs");

std::size_t input_part_start(std::size_t inputs, std::size_t part) {
  return part >= kInputParts ? inputs : inputs * part / kInputParts / 8 * 8;
}

void prepare_input_layer(const Layer &first, CpuWorkspace &workspace) {
  for (std::vector<float> &partial : workspace.partial_sums) partial.resize(first.outputs);
}

void sum_outputs_by_input(ByInputKernel kernel, const Layer &layer, const float *weights_by_input,
                          const float *x, std::size_t first, std::size_t last, float *y) {
  std::fill(y + first, y + last, 0.0f);
  kernel(x, weights_by_input + first * layer.inputs, 0, layer.inputs, layer.inputs, last - first,
         y + first);
  for (std::size_t o = first; o < last; ++o) y[o] = layer.biases[o] + y[o];
}

void sum_input_part(ByInputKernel kernel, const Layer &first, CpuWorkspace &workspace,
                    const float *x, std::size_t part) {
  float *sums = workspace.partial_sums[part].data();
  std::fill(sums, sums + first.outputs, 0.0f);
  kernel(x, workspace.weight_copies.front().data(), input_part_start(first.inputs, part),
         input_part_start(first.inputs, part + 1), first.inputs, first.outputs, sums);
}

namespace {

// Whether the part's columns may be read by `reading`: its values need no
// activation, it fills a whole panel, and the reader may take steps of eight.
bool reads_while_summing(ReadingByInputKernel reading, const Layer &first, const TextPart &text,
                         std::size_t begin, std::size_t end) {
  return reading != nullptr && text.steps == DecimalSteps::eight &&
         keeps_non_negative_values(text.activation) && first.outputs >= kByInputPanel &&
         begin < end;
}

// Columns [begin, end) of the row into text.values, activated where they
// need it; false unless read_row_columns takes them.
bool read_text_columns(const TextPart &text, std::size_t width, std::size_t begin,
                       std::size_t end, const char *before, ColumnsRead &read) {
  if (!read_row_columns(*text.row, begin, end, width, text.steps, text.values, read, before)) {
    return false;
  }
  if (!(read.only_short_decimals && keeps_non_negative_values(text.activation))) {
    apply_activation(text.activation, text.values + begin, 1, end - begin, 0, end - begin);
  }
  return true;
}

}  // namespace

bool sum_text_part(ByInputKernel kernel, ReadingByInputKernel reading, const Layer &first,
                   CpuWorkspace &workspace, const TextPart &text, std::size_t part,
                   const char *before, ColumnsRead &read) {
  const std::size_t width = first.inputs;
  const std::size_t begin = input_part_start(width, part);
  const std::size_t end = input_part_start(width, part + 1);
  if (!reads_while_summing(reading, first, text, begin, end)) {
    if (!read_text_columns(text, width, begin, end, before, read)) return false;
    sum_input_part(kernel, first, workspace, text.values, part);
    return true;
  }
  float *sums = workspace.partial_sums[part].data();
  std::fill(sums, sums + first.outputs, 0.0f);
  const float *weights = workspace.weight_copies.front().data();
  const char *start = column_separator(*text.row, begin, width, before);
  if (start == nullptr) return false;
  const char *p = start + 1;
  // Columns [begin, done) are read and in the first panel's sums; the rest
  // the reader's way.
  const std::size_t done = begin + reading(p, text.row->end, weights, begin, end, text.values, sums);
  if (done == end) {
    read = ColumnsRead{start, p, true};
    if (!ends_columns(*text.row, end, width, p)) return false;
  } else {
    // The rest follows a comma: a row's ] may not end an eight that more follow.
    if (done > begin && *p != ',') return false;
    if (!read_text_columns(text, width, done, end, done > begin ? p : start, read)) return false;
    read.before = start;
    kernel(text.values, weights, done, end, width, kByInputPanel, sums);
  }
  // The other panels, whole.
  if (first.outputs > kByInputPanel) {
    kernel(text.values, weights + kByInputPanel * width, begin, end, width,
           first.outputs - kByInputPanel, sums + kByInputPanel);
  }
  return true;
}

void finish_input_layer(const Layer &first, const CpuWorkspace &workspace, float *y) {
  const std::vector<float> *sums = workspace.partial_sums;
  for (std::size_t o = 0; o < first.outputs; ++o) {
    y[o] = ((sums[0][o] + sums[1][o]) + (sums[2][o] + sums[3][o])) + first.biases[o];
  }
  apply_activation(first.activation, y, 1, first.outputs, 0, first.outputs);
}

}  // namespace brimwend
