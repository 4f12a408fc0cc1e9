// The accelerator backend of a build that has none.
#include "accelerator.h"

#include "error.h"
#include "network.h"

namespace brimwend {

// Stands in for a device backend: enabling, running a pass and reading output each throw Error, so
// nothing here creates a state.
class AcceleratorState {};

// Deleting needs the complete type, which the empty class above provides; a null pointer is
// harmless.
void AcceleratorStateDeleter::operator()(AcceleratorState *state) const { delete state; }

std::string accelerator_enable(Network &) {
  throw Error("no accelerator backend is available in this build; "
              "forward passes stay on the CPU");
}

void accelerator_forward(Network &, const float *, std::size_t) {
  throw Error("no accelerator backend is available in this build");
}

std::vector<float> accelerator_read_output(const AcceleratorState &) {
  throw Error("no accelerator backend is available in this build");
}

}  // namespace brimwend
