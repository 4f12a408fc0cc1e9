// Reads one number as JSON writes it, into the float nearest to its decimal
// value (ties to even): what strtof gives, never rounded through a double.
#ifndef BRIMWEND_JSON_NUMBER_H
#define BRIMWEND_JSON_NUMBER_H

namespace brimwend {

enum class NumberRead { ok, malformed, out_of_range };

// Reads the number that starts at `p` and ends before `end` or at the first
// byte that cannot continue it. On `ok`, `p` moves past the number and
// `value` holds it; `out_of_range` is a number that rounds beyond float's
// largest value. Forms JSON does not allow (`+1`, `.5`, `1.`, `01`, `nan`,
// hexadecimal, ...) are `malformed`.
NumberRead read_json_number(const char *&p, const char *end, float &value);

}  // namespace brimwend

#endif
