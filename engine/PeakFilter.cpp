/*
 * Holds a peaking band's settings in atomics, next to the derived coefficients, the state of each
 * channel and a cache of the settings the coefficients came from. section() and pairSection() call
 * refreshCoefficients(), which recomputes only when a setting differs from the cache or the cache
 * is invalid. They then hand out the coefficients with the state, which keepState() writes back.
 * init() and setSampleRate() mark the cache invalid, so the next section recomputes.
 */
#include "engine/PeakFilter.h"

#include "engine/BelowNyquist.h"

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
    d = c = allPassFeedback = gainTerm = 0.0f;
    cachedGainDb = cachedCentreHz = cachedQ = 0.0f;
    // Makes the first section() compute coefficients even though the settings may equal the zeroed
    // cache.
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
    // +6 dB gives about 1.995 and -6 dB about 0.501. 0 dB gives 1, so gainTerm is 0 and the band
    // returns the input unchanged.
    lin = (float) std::pow (10.0, (double) (gain / 20.0f));
    // While a control moves only the gain changes: the angle terms are kept.
    if (! valid || centre != cachedCentreHz || quality != cachedQ)
    {
        // At 1000 Hz and 48000 Hz d is about -0.991.
        d = (float) -std::cos (2.0 * pi * belowNyquist ((double) centre, (double) sampleRate) / (double) sampleRate);
        const float bandwidthHz = centre / quality;
        // The bandwidth is centre / Q. With 1000 Hz, Q 1 and a rate of 48000 Hz, t = tan(pi/48) is
        // about 0.0655. A boost then gives c of about -0.877, and a -6 dB cut (lin 0.501) gives
        // about -0.769.
        widthTan = std::tan (pi * belowNyquist ((double) bandwidthHz, (double) sampleRate) / (double) sampleRate);
    }
    const double t = widthTan;
    // A cut narrows the all-pass by the linear gain so that boost and cut of the same
    // size mirror each other.
    c = gain >= 0.0f ? (float) ((t - 1.0) / (t + 1.0))
                     : (float) ((t - (double) lin) / (t + (double) lin));
    allPassFeedback = (1.0f - c) * d;
    gainTerm = lin - 1.0f;
    cachedGainDb = gain;
    cachedCentreHz = centre;
    cachedQ = quality;
    valid = true;
}

void PeakFilter::refreshCoefficients() noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float centre = centreHz.load (std::memory_order_relaxed);
    const float quality = q.load (std::memory_order_relaxed);

    // When only the gain moves, updateCoefficients skips the cosine and tangent and recomputes
    // just lin, c and the two products.
    if (! valid || gain != cachedGainDb || centre != cachedCentreHz || quality != cachedQ)
        updateCoefficients (gain, centre, quality);
}

PeakFilter::Section PeakFilter::section (int channel) noexcept
{
    refreshCoefficients();
    return { allPassFeedback, c, gainTerm, s1[channel], s2[channel] };
}

void PeakFilter::keepState (const Section& section, int channel) noexcept
{
    s1[channel] = section.s1;
    s2[channel] = section.s2;
}

PeakFilter::PairSection PeakFilter::pairSection() noexcept
{
    refreshCoefficients();
    return { _mm_set1_ps (allPassFeedback), _mm_set1_ps (c), _mm_set1_ps (gainTerm), makeChannelPair (s1[0], s1[1]),
             makeChannelPair (s2[0], s2[1]) };
}

void PeakFilter::keepState (const PairSection& section, int numChannels) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        s1[channel] = section.s1[channel];
        s2[channel] = section.s2[channel];
    }
}

float PeakFilter::process (float x, int channel) noexcept
{
    auto band = section (channel);
    const float y = band.process (x);
    keepState (band, channel);
    return y;
}
