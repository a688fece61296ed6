/*
 * Measures single-core peak single-precision throughput by running twelve independent multiply-add
 * chains on the widest vectors the CPU reports, timing them in thread CPU time. measurePeakFlops
 * picks the instruction set, and bestOf repeats that set's loop and keeps the highest rate. The
 * empty asm hides the multiplier and addend from the optimizer, and the volatile sink keeps the
 * results live, so the loop cannot be folded away.
 */
#include "PeakThroughput.h"

#include <algorithm>
#include <time.h>

namespace
{
constexpr int chains = 12;   // independent accumulators hide the FMA latency
// Each trial counts 2 × lanes × chains × iterations FLOPs; with AVX2's 8 lanes that is 2 × 8 × 12
// × 2,000,000 = 384 million.
constexpr long iterations = 2'000'000;

// The same loop for each vector width, compiled for that instruction set.
#define ZELVO_PEAK_LOOP(BYTES)                                                                                                   \
    typedef float Vec __attribute__ ((vector_size (BYTES)));                                                                     \
    Vec acc[chains];                                                                                                             \
    for (auto& a : acc)                                                                                                          \
        a = Vec {} + 0.999f;                                                                                                     \
    Vec m = Vec {} + 0.9999f, c = Vec {} + 1e-4f;                                                                                \
    __asm__ volatile ("" : "+x"(m), "+x"(c));                                                                                    \
    const double start = threadSeconds();                                                                                        \
    for (long i = 0; i < iterations; ++i)                                                                                        \
    {                                                                                                                            \
        _Pragma ("GCC unroll 12") for (int k = 0; k < chains; ++k) acc[k] = acc[k] * m + c;                                      \
    }                                                                                                                            \
    const double seconds = threadSeconds() - start;                                                                              \
    float sum = 0.0f;                                                                                                            \
    for (auto& a : acc)                                                                                                          \
        sum += a[0];                                                                                                             \
    volatile float sink = sum;                                                                                                   \
    (void) sink;                                                                                                                 \
    return 2.0 * (BYTES / 4) * chains * (double) iterations / seconds;

// The target attribute compiles this body with AVX-512 instructions whatever the build flags are,
// so it may only run after the CPU check in measurePeakFlops.
__attribute__ ((target ("avx512f,fma"))) double peakAvx512() { ZELVO_PEAK_LOOP (64) }
__attribute__ ((target ("avx2,fma"))) double peakAvx2() { ZELVO_PEAK_LOOP (32) }
// Built with the default target, so acc * m + c stays a separate multiply and add, still counted
// as two FLOPs per lane.
double peakSse() { ZELVO_PEAK_LOOP (16) }

// With zero or fewer trials no loop runs and the result is 0.
double bestOf (double (*measure)(), int trials)
{
    // The best of several short runs: thread CPU time leaves out other processes' time
    // slices, not what they leave in the caches or a sibling hyperthread's load.
    double best = 0.0;
    // Keeps the maximum rather than the mean, since interference only ever lowers a trial's rate.
    for (int trial = 0; trial < trials; ++trial)
        best = std::max (best, measure());
    return best;
}
} // namespace

double threadSeconds()
{
    timespec now {};
    // Counts only time this thread ran, so time it spends preempted does not lower the measured
    // rate.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

double measurePeakFlops (const char** instructionSet, int trials)
{
    // Initialises the CPU feature data that the __builtin_cpu_supports checks below read.
    __builtin_cpu_init();
    // Widest first: AVX-512, then AVX2 with FMA, then SSE, and the chosen name is reported through
    // instructionSet.
    if (__builtin_cpu_supports ("avx512f"))
    {
        *instructionSet = "AVX-512 FMA";
        return bestOf (peakAvx512, trials);
    }
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
    {
        *instructionSet = "AVX2 FMA";
        return bestOf (peakAvx2, trials);
    }
    *instructionSet = "SSE mul+add";
    return bestOf (peakSse, trials);
}
