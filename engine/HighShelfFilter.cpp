#include "engine/HighShelfFilter.h"

#include <cmath>
#include <numbers>

void HighShelfFilter::init (float newSampleRate, float newCornerHz) noexcept
{
    sampleRate = newSampleRate;
    cornerHz.store (newCornerHz, std::memory_order_relaxed);
    gainDb.store (0.0f, std::memory_order_relaxed);
    q = 5.0f;
    for (int ch = 0; ch < 2; ++ch)
        x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0f;
    b0 = b1 = b2 = a1 = a2 = 0.0f;
    cachedGainDb = cachedCornerHz = cachedQ = 0.0f;
    valid = false;
}

void HighShelfFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    valid = false;
}

// The usual biquad high shelf, with the slope term written as sqrt(A) / q.
void HighShelfFilter::updateCoefficients (float gain, float corner) noexcept
{
    const float w = (float) (2.0 * std::numbers::pi * (double) corner / (double) sampleRate);
    const float A = (float) std::pow (10.0, (double) gain / 40.0);
    const float s = std::sqrt (A) / q;
    const float cosW = std::cos (w);
    const float sinW = std::sin (w);

    const float n = (A + 1.0f) - (A - 1.0f) * cosW + s * sinW;
    b0 = A * ((A + 1.0f) + (A - 1.0f) * cosW + s * sinW) / n;
    b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW) / n;
    b2 = A * ((A + 1.0f) + (A - 1.0f) * cosW - s * sinW) / n;
    a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosW) / n;
    a2 = ((A + 1.0f) - (A - 1.0f) * cosW - s * sinW) / n;

    cachedGainDb = gain;
    cachedCornerHz = corner;
    cachedQ = q;
    valid = true;
}

float HighShelfFilter::process (float x, int channel) noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float corner = cornerHz.load (std::memory_order_relaxed);

    if (! valid || gain != cachedGainDb || corner != cachedCornerHz || q != cachedQ)
        updateCoefficients (gain, corner);

    const float y = b0 * x + b1 * x1[channel] + b2 * x2[channel] - a1 * y1[channel] - a2 * y2[channel];
    x2[channel] = x1[channel];
    x1[channel] = x;
    y2[channel] = y1[channel];
    y1[channel] = y;
    return y;
}
