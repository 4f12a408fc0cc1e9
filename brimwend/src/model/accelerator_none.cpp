// The accelerator backend of a build that has none.
#include "model/accelerator.h"

#include "core/error.h"

namespace brimwend {

void gate_a_driver_the_program_holds() {}

std::unique_ptr<Accelerator> make_accelerator(Activation, const SharedLayers &) {
  throw Error("no accelerator backend is available in this build; "
              "forward passes stay on the CPU");
}

}  // namespace brimwend
