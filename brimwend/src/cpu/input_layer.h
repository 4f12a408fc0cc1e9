// The layers of a one-row pass summed input by input from an input-major
// copy of their weights. The first layer goes in parts of the row whose
// partial sums meet at the end: each part needs only its own stretch of the
// input and of the weights, so threads share the layer without any waiting
// for another's values, and each part of a text can be read by the thread
// that sums it. A caller whose workers have not come (a busy machine) takes
// the parts they have not, and waits for one part at most. The parts are
// fixed by the shape and added in a fixed order, so a row's sums are the same bits whichever thread ran which part, and whether
// the row came as text or as floats. Which layers are summed so, and on how
// many threads, is the plan's (cpu_plan.h).
#ifndef BRIMWEND_INPUT_LAYER_H
#define BRIMWEND_INPUT_LAYER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/layer.h"
#include "cpu/cpu_plan.h"
#include "cpu/cpu_workspace.h"
#include "cpu/dense_kernel.h"
#include "text/matrix_json.h"

namespace brimwend {

// The first column of part p (of kInputParts); part kInputParts starts at
// the row's end. Multiples of eight, so a part keeps whole vectors of input.
std::size_t input_part_start(std::size_t inputs, std::size_t part);

// Sizes the first layer's partial sums.
void prepare_input_layer(const Layer &first, CpuWorkspace &workspace);

// y[o] = b[o] + the fused chain of x[i] * w[o][i] in input order, for the
// outputs [first, last) of a layer summed by input: first a multiple of
// kByInputPanel, and last too unless it is the layer's end. Activation not
// applied.
void sum_outputs_by_input(ByInputKernel kernel, const Layer &layer, const float *weights_by_input,
                          const float *x, std::size_t first, std::size_t last, float *y);
// The part's partial sums of the activated row x (read only in the part's columns).
void sum_input_part(ByInputKernel kernel, const Layer &first, CpuWorkspace &workspace,
                    const float *x, std::size_t part);

// Where a one-row text's values are and how sum_text_part reads them.
struct TextPart {
  const LoneRow *row;
  DecimalSteps steps;     // the widest steps the reader may take
  Activation activation;  // the input layer's, applied to the values before they are summed
  float *values;          // the row's values, each read into its column
};
// sum_input_part for the part's columns read from the text, as
// read_row_columns reads them (`before` and `read` are its own), activated
// first where they need it (never softmax, which needs the whole row).
// Where the path has a reading kernel, the values it can read go straight
// into the first panel's sums and the rest, if any, the reader's way. False
// when the columns are not what read_row_columns takes.
bool sum_text_part(ByInputKernel kernel, ReadingByInputKernel reading, const Layer &first,
                   CpuWorkspace &workspace, const TextPart &text, std::size_t part,
                   const char *before, ColumnsRead &read);
// y = ((sums 0 + sums 1) + (sums 2 + sums 3)) + bias, then the layer's activation.
void finish_input_layer(const Layer &first, const CpuWorkspace &workspace, float *y);

}  // namespace brimwend

#endif
