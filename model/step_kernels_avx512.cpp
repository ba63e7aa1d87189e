// The model step's fused passes compiled for 512-bit vector units; chosen at run time only on
// processors that have them.
#include <cstdint>

#include "model/block.h"
#include "model/step_kernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "model/step_kernels_body.h"

namespace stepKernels {
extern const StepKernelSet stepKernelsAvx512 = makeStepKernelSet("avx512");
}  // namespace stepKernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
