// What the processor offers beyond the build's baseline, read once per
// process: every choice of a kernel or a reader asks here.
#ifndef BRIMWEND_PROCESSOR_H
#define BRIMWEND_PROCESSOR_H

namespace brimwend {

struct ProcessorFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;  // and the system saves its registers
};

const ProcessorFeatures &processor_features();

}  // namespace brimwend

#endif
