/*
 * Runs a single delay line whose output passes a high-pass and then a low-pass, is mixed into the
 * buffer, and is fed back into the line together with the input. The line is allocated only in the
 * constructor and in prepare(). process() reads and writes it in place, clear() zeroes it and
 * isStateFinite() scans all of it.
 */
#include "engine/MonoDelay.h"
#include "engine/RingPosition.h"

#include <algorithm>
#include <cmath>

namespace
{
bool hasFiniteState (const OnePoleFilter& filter) noexcept
{
    return std::isfinite (filter.x1) && std::isfinite (filter.y1);
}
} // namespace

// At 48000 Hz, 3 s is 144000 samples. A negative product gives an empty line, which process() then
// skips because maxDelay is below 1.
MonoDelay::MonoDelay (double rate)
    : maxDelay ((int) (3.0 * rate)), line ((size_t) std::max (maxDelay, 0), 0.0f), sampleRate (rate)
{
    tuneFilters();
}

void MonoDelay::prepare (double rate)
{
    read = write = 0;
    maxDelay = (int) (3.0 * rate);
    line.resize ((size_t) std::max (maxDelay, 0), 0.0f);
    sampleRate = rate;
    tuneFilters();
}

void MonoDelay::tuneFilters() noexcept
{
    highPass.setHighPass (150.0f, sampleRate);
    lowPass.setLowPass (5000.0f, sampleRate);
    highPass.resetState();
    lowPass.resetState();
}

void MonoDelay::clear() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    highPass.resetState();
    lowPass.resetState();
}

bool MonoDelay::isStateFinite() const noexcept
{
    return std::all_of (line.begin(), line.end(), [] (float x) { return std::isfinite (x); })
           && hasFiniteState (highPass) && hasFiniteState (lowPass);
}

void MonoDelay::process (float* buffer, int n, int delaySamples, float wet) noexcept
{
    if (delaySamples < 1 || maxDelay < 1)
        return;
    const int length = std::min (delaySamples, maxDelay);

    for (int i = 0; i < n; ++i)
    {
        const float x = buffer[i];
        // read and write start equal and advance by the same step, so each slot is read before it
        // is overwritten. The echo is what was written to that slot on the previous pass.
        const float echo = lowPass.process (highPass.process (line[(size_t) read]));
        // Example: wet 0.5, x 1, echo 0.2 and outputGain 1 give 0.5·0.2 + 0.5·1 = 0.6.
        buffer[i] = wet * (echo * outputGain) + (1.0f - wet) * x;
        line[(size_t) write] = x + echo * feedback;
        read = nextRingPosition (read, length);
        write = nextRingPosition (write, length);
    }
}
