// The kernels compiled for the avx512 instruction set (flags set in nam/CMakeLists.txt).
#include <utility>
#define NAM_SIMD_NAMESPACE avx512
#define NAM_SIMD_NAME "avx512"
#include "nam/simd/KernelsImpl.inl"
