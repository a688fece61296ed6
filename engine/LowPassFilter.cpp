/*
 * Computes a second-order low-pass by the bilinear transform, with separate state for two
 * channels. init(), setSampleRate() and setQ() each end in updateCoefficients(), so the stored
 * coefficients follow rate, cutoff and q. process() and the section/keepState pairs copy a
 * channel's state out, run the difference equation on the copy and write the state back.
 */
#include "engine/LowPassFilter.h"

#include "engine/BelowNyquist.h"

#include <cmath>
#include <numbers>

void LowPassFilter::init (float newSampleRate, float newCutoffHz) noexcept
{
    sampleRate = newSampleRate;
    cutoffHz = newCutoffHz;
    // q has to be set before updateOmega() below, because the coefficients that call derives read
    // q.
    q = 0.707f;
    for (int ch = 0; ch < 2; ++ch)
        x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0f;
    updateOmega();
}

void LowPassFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    updateOmega();
}

void LowPassFilter::updateOmega() noexcept
{
    // Gives the angular cutoff in radians per sample from the cutoff as belowNyquist returns it.
    // At 1000 Hz and 48000 Hz this is about 0.1309.
    omega = (float) (2.0 * std::numbers::pi * belowNyquist ((double) cutoffHz, (double) sampleRate) / (double) sampleRate);
    updateCoefficients();
}

void LowPassFilter::updateCoefficients() noexcept
{
    // In that example K is about 0.0655 and norm about 0.912, so b is about 0.0039. The feedback
    // terms give 1 + feedback1 + feedback2 = 4 K² norm, the same as b + 2b + b, so the gain at 0
    // Hz is exactly 1.
    const float K = (float) std::tan ((double) omega * 0.5);
    const float kSquared = K * K;
    const float norm = (float) (1.0 / (1.0 + (double) (K / q) + (double) kSquared));
    b = kSquared * norm;
    twoB = 2.0f * b;
    feedback1 = 2.0f * (kSquared - 1.0f) * norm;
    feedback2 = (1.0f - K / q + kSquared) * norm;
}

LowPassFilter::Section LowPassFilter::section (int channel) const noexcept
{
    // Returns copies of the state. Anything the section's process() changes is lost unless
    // keepState() is called with the same channel.
    return { twoB, b, feedback1, feedback2, x1[channel], x2[channel], y1[channel], y2[channel] };
}

void LowPassFilter::keepState (const Section& section, int channel) noexcept
{
    x1[channel] = section.x1;
    x2[channel] = section.x2;
    y1[channel] = section.y1;
    y2[channel] = section.y2;
}

LowPassFilter::PairSection LowPassFilter::pairSection() const noexcept
{
    // _mm_set1_ps puts each coefficient in every lane, so one step of the pair section filters
    // both channels.
    return { _mm_set1_ps (twoB), _mm_set1_ps (b), _mm_set1_ps (feedback1), _mm_set1_ps (feedback2),
             makeChannelPair (x1[0], x1[1]), makeChannelPair (x2[0], x2[1]), makeChannelPair (y1[0], y1[1]),
             makeChannelPair (y2[0], y2[1]) };
}

void LowPassFilter::keepState (const PairSection& section, int numChannels) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        x1[channel] = section.x1[channel];
        x2[channel] = section.x2[channel];
        y1[channel] = section.y1[channel];
        y2[channel] = section.y2[channel];
    }
}

float LowPassFilter::process (float x, int channel) noexcept
{
    auto lowPass = section (channel);
    const float y = lowPass.process (x);
    keepState (lowPass, channel);
    return y;
}
