/*
 * Runs two delay lines in which new input enters only the left line and each line's echo feeds the
 * other, so successive echoes alternate sides. Each line has its own high-pass and low-pass.
 * prepare() reallocates and zeroes both lines, clear() zeroes them without allocating, and
 * process() works in place on the two buffers.
 */
#include "engine/PingPongDelay.h"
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

PingPongDelay::PingPongDelay (double rate)
    : maxDelay ((int) (3.0 * rate)), sampleRate (rate)
{
    lineL.assign ((size_t) std::max (maxDelay, 0), 0.0f);
    lineR.assign ((size_t) std::max (maxDelay, 0), 0.0f);
    tuneFilters();
}

void PingPongDelay::prepare (double rate)
{
    readL = writeL = readR = writeR = 0;
    maxDelay = (int) (3.0 * rate);
    // Clearing before resizing makes every slot zero, not just the added ones, so nothing kept at
    // the old rate survives.
    lineL.clear();
    lineR.clear();
    lineL.resize ((size_t) std::max (maxDelay, 0), 0.0f);
    lineR.resize ((size_t) std::max (maxDelay, 0), 0.0f);
    sampleRate = rate;
    tuneFilters();
}

void PingPongDelay::tuneFilters() noexcept
{
    for (auto* filter : { &highPassL, &highPassR })
    {
        filter->setHighPass (150.0f, sampleRate);
        filter->resetState();
    }
    for (auto* filter : { &lowPassL, &lowPassR })
    {
        filter->setLowPass (5000.0f, sampleRate);
        filter->resetState();
    }
}

void PingPongDelay::clear() noexcept
{
    std::fill (lineL.begin(), lineL.end(), 0.0f);
    std::fill (lineR.begin(), lineR.end(), 0.0f);
    for (auto* filter : { &highPassL, &lowPassL, &highPassR, &lowPassR })
        filter->resetState();
}

bool PingPongDelay::isStateFinite() const noexcept
{
    const auto isFinite = [] (float x) { return std::isfinite (x); };
    return std::all_of (lineL.begin(), lineL.end(), isFinite) && std::all_of (lineR.begin(), lineR.end(), isFinite)
           && hasFiniteState (highPassL) && hasFiniteState (lowPassL) && hasFiniteState (highPassR)
           && hasFiniteState (lowPassR);
}

void PingPongDelay::process (float* left, float* right, int n, int delaySamples, float wet, float feedback) noexcept
{
    if (delaySamples < 1 || maxDelay < 1)
        return;
    // All four positions start at 0 and advance by the same step. Each slot is therefore read
    // before it is overwritten, as in one shared ring.
    const int length = std::min (delaySamples, maxDelay);

    for (int k = 0; k < n; ++k)
    {
        const float inL = left[k];
        const float inR = right[k];
        const float echoL = lowPassL.process (highPassL.process (lineL[(size_t) readL]));
        const float echoR = lowPassR.process (highPassR.process (lineR[(size_t) readR]));

        // Each side's echo is halved: with wet 1 and outputGain 1, an echo of 0.8 is heard at 0.4.
        left[k] = (1.0f - wet) * inL + 0.5f * wet * outputGain * echoL;
        right[k] = (1.0f - wet) * inR + 0.5f * wet * outputGain * echoR;

        // An impulse of 1 on both sides enters only the left line and is heard on the left after
        // one pass. It is then written to the right line at feedback times its filtered level, and
        // returns to the left on the third pass.
        lineL[(size_t) writeL] = 0.5f * (inL + inR) + feedback * echoR;
        lineR[(size_t) writeR] = feedback * echoL;

        readL = nextRingPosition (readL, length);
        writeL = nextRingPosition (writeL, length);
        readR = nextRingPosition (readR, length);
        writeR = nextRingPosition (writeR, length);
    }
}
