// The kernels compiled for the baseline instruction set (flags set in nam/CMakeLists.txt).
#include <utility>
#define NAM_SIMD_NAMESPACE baseline
#define NAM_SIMD_NAME "baseline"
#include "nam/simd/KernelsImpl.inl"
