// The kernels compiled for the avx2 instruction set (flags set in nam/CMakeLists.txt).
#include <utility>
#define NAM_SIMD_NAMESPACE avx2
#define NAM_SIMD_NAME "avx2"
#include "nam/simd/KernelsImpl.inl"
