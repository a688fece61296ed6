/*
 * Picks the fastest kernel table the processor supports, by index: 0 is baseline, 1 is avx2 and 2
 * is avx512. An atomic override set by forceKernels takes precedence over that choice, and null
 * restores automatic selection.
 */
#include "nam/simd/Kernels.h"

#include <atomic>

namespace nam::simd
{
namespace
{
bool supportsAvx2() { return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"); }

bool supportsAvx512()
{
    // The avx512 table also needs avx2 with FMA.
    return supportsAvx2() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
           && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq");
}

std::atomic<const KernelTable*> forced { nullptr };
} // namespace

int availableKernelCount()
{
    // Initialises the processor feature data that the supports queries read.
    __builtin_cpu_init();
    return supportsAvx512() ? 3 : (supportsAvx2() ? 2 : 1);
}

const KernelTable& availableKernels (int index)
{
    switch (index)
    {
        case 2: return avx512::table;
        case 1: return avx2::table;
        default: return baseline::table;
    }
}

const KernelTable& activeKernels()
{
    if (const KernelTable* table = forced.load())
        return *table;
    return availableKernels (availableKernelCount() - 1);
}

void forceKernels (const KernelTable* table) { forced.store (table); }

} // namespace nam::simd
