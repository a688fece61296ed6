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

void LowPassFilter::updateOmega() noexcept
{
    omega = (float) (2.0 * std::numbers::pi * (double) cutoffHz / (double) sampleRate);
}

float LowPassFilter::process (float x, int channel) noexcept
{
    const float K = (float) std::tan ((double) omega * 0.5);
    const float kSquared = K * K;
    const float norm = (float) (1.0 / (1.0 + (double) (K / q) + (double) kSquared));
    const float b = kSquared * norm;

    const float y = 2.0f * b * x1[channel] + b * x + b * x2[channel]
                  - 2.0f * (kSquared - 1.0f) * norm * y1[channel]
                  - (1.0f - K / q + kSquared) * norm * y2[channel];
    x2[channel] = x1[channel];
    x1[channel] = x;
    y2[channel] = y1[channel];
    y1[channel] = y;
    return y;
}
