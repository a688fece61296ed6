#include "engine/PeakFilter.h"

#include <cmath>
#include <numbers>

void PeakFilter::init (float newSampleRate, float newCentreHz) noexcept
{
    sampleRate = newSampleRate;
    centreHz.store (newCentreHz, std::memory_order_relaxed);
    gainDb.store (0.0f, std::memory_order_relaxed);
    q.store (1.0f, std::memory_order_relaxed);
    resetState();
    lin = 1.0f;
    d = c = 0.0f;
    cachedGainDb = cachedCentreHz = cachedQ = 0.0f;
    valid = false;
}

void PeakFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    valid = false;
}

void PeakFilter::resetState() noexcept
{
    s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
}

void PeakFilter::updateCoefficients (float gain, float centre, float quality) noexcept
{
    constexpr double pi = std::numbers::pi;
    lin = (float) std::pow (10.0, (double) (gain / 20.0f));
    d = (float) -std::cos (2.0 * pi * (double) centre / (double) sampleRate);
    const float bandwidthHz = centre / quality;
    const double t = std::tan (pi * (double) bandwidthHz / (double) sampleRate);
    // A cut narrows the all-pass by the linear gain so that boost and cut of the same
    // size mirror each other.
    c = gain >= 0.0f ? (float) ((t - 1.0) / (t + 1.0))
                     : (float) ((t - (double) lin) / (t + (double) lin));
    cachedGainDb = gain;
    cachedCentreHz = centre;
    cachedQ = quality;
    valid = true;
}

float PeakFilter::process (float x, int channel) noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float centre = centreHz.load (std::memory_order_relaxed);
    const float quality = q.load (std::memory_order_relaxed);

    if (! valid || gain != cachedGainDb || centre != cachedCentreHz || quality != cachedQ)
        updateCoefficients (gain, centre, quality);

    float& state1 = s1[channel];
    float& state2 = s2[channel];
    const float m = (1.0f - c) * d * state1;
    const float h = x - m + c * state2;
    const float allPass = m - c * h + state2;
    state2 = state1;
    state1 = h;

    return (float) ((double) x + (double) (x - allPass) * (double) (lin - 1.0f) * 0.5);
}
