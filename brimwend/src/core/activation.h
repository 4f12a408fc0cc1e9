// The activations a layer's values pass through. The accelerator's kernel text
// takes its activation codes from this enum (its ACT_<NAME> definitions are
// generated from kAllActivations), so a backend passes them on unchanged.
// BRIMWEND_ACTIVATIONS is their one list: each entry's name is both the
// enumerator and the name a description text uses.
#ifndef BRIMWEND_ACTIVATION_H
#define BRIMWEND_ACTIVATION_H

#include <cstddef>
#include <string>
#include <string_view>

namespace brimwend {

// softmax is taken over all values of one row of the layer.
#define BRIMWEND_ACTIVATIONS(X) X(linear) X(relu) X(sigmoid) X(tanh) X(leaky_relu) X(softmax)

#define BRIMWEND_ACTIVATION_ENUMERATOR(name) name,
enum class Activation : int { BRIMWEND_ACTIVATIONS(BRIMWEND_ACTIVATION_ENUMERATOR) };
#undef BRIMWEND_ACTIVATION_ENUMERATOR

#define BRIMWEND_ACTIVATION_VALUE(name) Activation::name,
constexpr Activation kAllActivations[] = {BRIMWEND_ACTIVATIONS(BRIMWEND_ACTIVATION_VALUE)};
#undef BRIMWEND_ACTIVATION_VALUE

constexpr float kLeakyReluSlope = 0.01f;
// Past this magnitude tanh is 1 in single precision; the limit is taken
// directly, so that no library's tanh can answer NaN or the wrong sign there.
constexpr float kTanhSaturation = 10.0f;

// False when the name is none of the activations'.
bool activation_from_name(std::string_view name, Activation &activation);
const char *activation_name(Activation activation);
// Every name, in the list's order, separated by ", ".
std::string activation_names();

// Whether the activation leaves every finite value of +0 or more as it is.
bool keeps_non_negative_values(Activation activation);

// In place, on the columns [first, last) of `rows` rows of `width` values.
// Softmax needs whole rows: it ignores the column range. NaN stays NaN (a NaN
// anywhere in a softmax row makes the whole row NaN), tanh and sigmoid reach
// their limits for large magnitudes; the README states the whole rule, which
// the accelerator kernels follow too.
void apply_activation(Activation activation, float *values, std::size_t rows, std::size_t width,
                      std::size_t first, std::size_t last);

// `rows` rows of `width` values from `in` to `out`, activated on the way.
void activate_into(Activation activation, const float *in, float *out, std::size_t rows,
                   std::size_t width);

}  // namespace brimwend

#endif
