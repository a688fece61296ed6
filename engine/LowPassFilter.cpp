#include "engine/LowPassFilter.h"

#include <cmath>
#include <numbers>

void LowPassFilter::init (float newSampleRate, float newCutoffHz) noexcept
{
    sampleRate = newSampleRate;
    cutoffHz = newCutoffHz;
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

// The bilinear transform needs the cutoff below half the rate (tan turns negative
// past it); a cutoff at or above it (a low host rate) is taken just below the Nyquist
// frequency instead.
void LowPassFilter::updateOmega() noexcept
{
    constexpr double highestFractionOfRate = 0.49;
    const double rate = sampleRate;
    const double cutoff = (double) cutoffHz < 0.5 * rate ? (double) cutoffHz : highestFractionOfRate * rate;
    omega = (float) (2.0 * std::numbers::pi * cutoff / rate);
    updateCoefficients();
}

void LowPassFilter::updateCoefficients() noexcept
{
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
    return { twoB, b, feedback1, feedback2, x1[channel], x2[channel], y1[channel], y2[channel] };
}

void LowPassFilter::keepState (const Section& section, int channel) noexcept
{
    x1[channel] = section.x1;
    x2[channel] = section.x2;
    y1[channel] = section.y1;
    y2[channel] = section.y2;
}

float LowPassFilter::process (float x, int channel) noexcept
{
    auto lowPass = section (channel);
    const float y = lowPass.process (x);
    keepState (lowPass, channel);
    return y;
}
