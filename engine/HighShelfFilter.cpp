/*
 * Turns the shelf's gain and corner settings into biquad coefficients and runs the filter.
 * refreshCoefficients() compares the atomic settings with the cached ones and recomputes only on a
 * difference. section() and pairSection() then hand out the coefficients together with a copy of
 * the channel state. A caller filters a stretch of samples with that copy and must give it back
 * through keepState(), as process() does for one sample.
 */
#include "engine/HighShelfFilter.h"

#include "engine/BelowNyquist.h"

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
    // Zeroing the cache and clearing valid makes the first refresh recompute the angle terms as
    // well as the coefficients.
    cachedGainDb = cachedCornerHz = cachedQ = 0.0f;
    valid = false;
}

void HighShelfFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    // Clearing valid forces the next update to recompute the angle terms at the new rate, even
    // though the corner is unchanged.
    valid = false;
}

// The usual biquad high shelf, with the slope term written as sqrt(A) / q.
void HighShelfFilter::updateCoefficients (float gain, float corner) noexcept
{
    // While the control moves only the gain changes: the angle terms are kept.
    if (! valid || corner != cachedCornerHz)
    {
        const auto w = (float) (2.0 * std::numbers::pi * belowNyquist ((double) corner, (double) sampleRate)
                                / (double) sampleRate);
        cosW = std::cos (w);
        sinW = std::sin (w);
    }
    // At 0 dB, A = 1, so b0 = 1, b1 = a1 = -4cosW/n and b2 = a2: the numerator matches the
    // denominator and the shelf passes the signal unchanged.
    const float A = (float) std::pow (10.0, (double) gain / 40.0);
    const float s = std::sqrt (A) / q;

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

void HighShelfFilter::refreshCoefficients() noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float corner = cornerHz.load (std::memory_order_relaxed);

    // The comparisons are exact, so any change to the gain, corner or q, however small, triggers
    // an update.
    if (! valid || gain != cachedGainDb || corner != cachedCornerHz || q != cachedQ)
        updateCoefficients (gain, corner);
}

HighShelfFilter::Section HighShelfFilter::section (int channel) noexcept
{
    refreshCoefficients();
    // The state goes out as a copy, and samples filtered without a later keepState() leave the
    // stored state untouched.
    return { b0, b1, b2, a1, a2, x1[channel], x2[channel], y1[channel], y2[channel] };
}

void HighShelfFilter::keepState (const Section& section, int channel) noexcept
{
    x1[channel] = section.x1;
    x2[channel] = section.x2;
    y1[channel] = section.y1;
    y2[channel] = section.y2;
}

HighShelfFilter::PairSection HighShelfFilter::pairSection() noexcept
{
    refreshCoefficients();
    // Both channels share one set of coefficients, so each coefficient is broadcast to both lanes.
    return { _mm_set1_ps (b0), _mm_set1_ps (b1), _mm_set1_ps (b2), _mm_set1_ps (a1), _mm_set1_ps (a2),
             makeChannelPair (x1[0], x1[1]), makeChannelPair (x2[0], x2[1]), makeChannelPair (y1[0], y1[1]),
             makeChannelPair (y2[0], y2[1]) };
}

void HighShelfFilter::keepState (const PairSection& section, int numChannels) noexcept
{
    // Only the first numChannels channels are written back, and any channel past them keeps its
    // earlier state.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        x1[channel] = section.x1[channel];
        x2[channel] = section.x2[channel];
        y1[channel] = section.y1[channel];
        y2[channel] = section.y2[channel];
    }
}

float HighShelfFilter::process (float x, int channel) noexcept
{
    auto shelf = section (channel);
    const float y = shelf.process (x);
    keepState (shelf, channel);
    return y;
}
