/*
 * Streams input into a history buffer and computes each output as the dot product of one polyphase
 * table row with 2 * halfTaps consecutive history samples. prepare() builds the table, sizes the
 * history and calls reset(), which puts silence before input 0 and sets the first output's base
 * and phase. push() appends input, first sliding out samples no output still reads when room runs
 * out. pull() steps base and phase without division until the next output needs an input not yet
 * pushed.
 */
#include "dsp/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp
{
namespace
{
    // Rounds toward negative infinity, where C++ division truncates: -10 / 4 truncates to -2 with
    // remainder -2, so this returns -3.
    int64_t floorDivide (int64_t numerator, int64_t denominator) noexcept
    {
        const int64_t quotient = numerator / denominator;
        return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
    }

    double dot (const double* __restrict a, const double* __restrict b, int count) noexcept
    {
        double total = 0.0;
        int i = 0;
       #if defined(__GNUC__) || defined(__clang__)
        // Eight two-lane sums: native vectors on every x86-64 and enough independent
        // additions to hide their latency (a plain reduction loop stays scalar, as the
        // compiler may not reorder it).
        using Vector = double __attribute__ ((vector_size (16)));
        Vector sums[8] = {};
        // Sixteen samples per pass; the scalar loop below takes the rest, and all of them when no
        // vector path is compiled.
        for (; i + 16 <= count; i += 16)
            for (int v = 0; v < 8; ++v)
            {
                Vector x, y;
                std::memcpy (&x, a + i + 2 * v, sizeof x);
                std::memcpy (&y, b + i + 2 * v, sizeof y);
                sums[v] += x * y;
            }
        const Vector sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
        total = sum[0] + sum[1];
       #endif
        for (; i < count; ++i)
            total += a[i] * b[i];
        return total;
    }
} // namespace

void PolyphaseResampler::prepare (int64_t upFactor, int64_t downFactor, const WindowedSinc& kernel, int64_t delayInUpUnits, size_t maxPush)
{
    up = upFactor;
    down = downFactor;
    delay = delayInUpUnits;
    kernelHalfTaps = kernel.halfTaps;
    table = makePolyphaseTable (kernel, static_cast<int> (up));
    history.assign (maxPush + 4 * static_cast<size_t> (kernelHalfTaps) + 4, 0.0);
    reset();
}

void PolyphaseResampler::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    // Silence before the first input, as far back as the first outputs reach.
    const int64_t firstBase = floorDivide (-delay, up);
    // Never above 0, so the zeros reach the first output's leftmost tap: delay 10, up 4 and 8 half
    // taps give firstBase -3, nextPhase 2 and historyStart -10, ten zeros.
    historyStart = std::min<int64_t> (0, firstBase - kernelHalfTaps + 1);
    historySize = static_cast<size_t> (-historyStart);
    nextOutput = 0;
    nextBase = firstBase;
    nextPhase = -delay - firstBase * up;
    // down = baseStep * up + phaseStep, so each output adds both and carries one into the base
    // when the phase reaches up.
    baseStep = down / up;
    phaseStep = down % up;
}

bool PolyphaseResampler::isHistoryFinite() const noexcept
{
    return std::all_of (history.begin(), history.end(), [] (double x) { return std::isfinite (x); });
}

void PolyphaseResampler::push (const double* input, size_t numFrames) noexcept
{
    if (historySize + numFrames > history.size())
    {
        // Keep only what the next output still reads.
        const int64_t keepFrom = std::max (historyStart, nextBase - kernelHalfTaps + 1);
        const auto dropped = static_cast<size_t> (keepFrom - historyStart);
        std::memmove (history.data(), history.data() + dropped, (historySize - dropped) * sizeof (double));
        historySize -= dropped;
        historyStart = keepFrom;
    }
    numFrames = std::min (numFrames, history.size() - historySize); // only if a caller pushed beyond prepare()
    std::memcpy (history.data() + historySize, input, numFrames * sizeof (double));
    historySize += numFrames;
}

size_t PolyphaseResampler::pull (double* output, size_t maxFrames) noexcept
{
    const int taps = 2 * kernelHalfTaps;
    const int64_t lastInput = historyStart + static_cast<int64_t> (historySize) - 1;
    size_t written = 0;
    // The output's rightmost tap is input nextBase + halfTaps, which must already be in the
    // history.
    while (written < maxFrames && nextBase + kernelHalfTaps <= lastInput)
    {
        const double* row = table.data() + nextPhase * taps;
        const double* samples = history.data() + (nextBase - kernelHalfTaps + 1 - historyStart);
        output[written++] = dot (row, samples, taps);
        ++nextOutput;
        nextBase += baseStep;
        nextPhase += phaseStep;
        if (nextPhase >= up)
        {
            nextPhase -= up;
            ++nextBase;
        }
    }
    return written;
}

int64_t PolyphaseResampler::outputsAfter (int64_t numInputs) const noexcept
{
    // Output j is determined once floor((j * down - delay) / up) + halfTaps <= numInputs - 1.
    const int64_t limit = (numInputs - kernelHalfTaps) * up + delay; // j * down < limit
    // Ceiling of limit / down: limit 10 and down 3 give 4 outputs, j = 0 to 3.
    return limit <= 0 ? 0 : (limit + down - 1) / down;
}

} // namespace dsp
