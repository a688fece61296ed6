// Echo levels and feedback of both delays, measured from an impulse: echo k of the mono
// delay is D E^(k-1) H^k, of the ping-pong delay 0.5 D E^(k-1) H^k times what entered
// the left line (half the sum of both inputs), alternating left, right, left. H is the
// echo filter, a one-pole high-pass at 150 Hz, y = p (x - x1 + y1), then a one-pole
// low-pass at 5000 Hz, y = (1 - q) x + q y1, with p, q = exp(-2 pi fc / rate).
// D and E are the wet level and feedback the "delay mix" rules give.
#include "engine/DelayStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace
{
using Complex = std::complex<double>;

Complex echoFilter (double frequencyHz, double sampleRate)
{
    const Complex z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    const double p = std::exp (-2.0 * std::numbers::pi * 150.0 / sampleRate);
    const double q = std::exp (-2.0 * std::numbers::pi * 5000.0 / sampleRate);
    return p * (1.0 - z1) / (1.0 - p * z1) * (1.0 - q) / (1.0 - q * z1);
}

/** Magnitude at a frequency of samples [start, start + length), time taken from start. */
double windowMagnitude (const float* samples, int start, int length, double frequencyHz, double sampleRate)
{
    Complex sum;
    const Complex step = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    Complex phase = 1.0;
    for (int k = 0; k < length; ++k)
    {
        sum += (double) samples[start + k] * phase;
        phase *= step;
    }
    return std::abs (sum);
}

struct EchoCase
{
    float mix;
    double beats; // echo time in beats at 120 BPM
    double wet, feedback;
    double rate;
};

// From the rules of "delay mix": f <= 0.2: 1/8 beat, wet 0.9 f, feedback 0.8 f;
// 0.4 < f <= 0.5: 1/2 beat, wet 0.4 f + 0.1, feedback 0.5714286 f + 0.057142857;
// f > 0.8: 3/2 beats, wet 0.2 f + 0.2, feedback 0.75 f.
const EchoCase echoCases[] = {
    { 0.2f, 0.125, 0.18, 0.16, 48000.0 },
    { 0.5f, 0.5, 0.3, 0.342857157, 48000.0 },
    { 0.9f, 1.5, 0.38, 0.675, 48000.0 },
    { 0.5f, 0.5, 0.3, 0.342857157, 44100.0 },
};

const double probeFrequencies[] = { 60.0, 150.0, 1000.0, 5000.0, 11000.0 };

TEST (DelayEcho, MonoEchoesFallByTheFeedbackThroughTheEchoFilter)
{
    for (const auto& c : echoCases)
    {
        const int d = (int) (0.5 * c.rate * c.beats);
        DelayStage stage (1);
        stage.prepare (c.rate, 1);
        juce::AudioBuffer<float> buffer (1, 4 * d);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        stage.process (buffer, 1, 120.0, c.mix);

        const auto* out = buffer.getReadPointer (0);
        EXPECT_NEAR (out[0], 1.0 - c.wet, 1e-6) << c.mix;
        EXPECT_EQ (buffer.getMagnitude (0, 1, d - 1), 0.0f) << c.mix;
        for (int echo = 1; echo <= 3; ++echo)
            for (double f : probeFrequencies)
            {
                const double expected = c.wet * std::pow (c.feedback, echo - 1) * std::pow (std::abs (echoFilter (f, c.rate)), echo);
                EXPECT_NEAR (windowMagnitude (out, echo * d, d, f, c.rate), expected, 2e-4 * expected)
                    << "mix " << c.mix << " at " << c.rate << ", echo " << echo << ", " << f << " Hz";
            }
    }
}

TEST (DelayEcho, PingPongEchoesAlternateAndFallByTheFeedback)
{
    for (const auto& c : echoCases)
    {
        const int d = (int) (0.5 * c.rate * c.beats);
        DelayStage stage (2);
        stage.prepare (c.rate, 2);
        juce::AudioBuffer<float> buffer (2, 4 * d);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 0.5f); // the left line takes half the sum: 0.75
        stage.process (buffer, 2, 120.0, c.mix);

        EXPECT_NEAR (buffer.getSample (0, 0), 1.0 - c.wet, 1e-6) << c.mix;
        EXPECT_NEAR (buffer.getSample (1, 0), 0.5 * (1.0 - c.wet), 1e-6) << c.mix;
        for (int echo = 1; echo <= 3; ++echo)
        {
            const auto* loud = buffer.getReadPointer (echo % 2 == 1 ? 0 : 1);
            const auto* quiet = buffer.getReadPointer (echo % 2 == 1 ? 1 : 0);
            for (double f : probeFrequencies)
            {
                const double expected = 0.5 * c.wet * 0.75 * std::pow (c.feedback, echo - 1)
                                      * std::pow (std::abs (echoFilter (f, c.rate)), echo);
                EXPECT_NEAR (windowMagnitude (loud, echo * d, d, f, c.rate), expected, 2e-4 * expected)
                    << "mix " << c.mix << " at " << c.rate << ", echo " << echo << ", " << f << " Hz";
                EXPECT_LT (windowMagnitude (quiet, echo * d, d, f, c.rate), 1e-6 * expected)
                    << "mix " << c.mix << ", echo " << echo << " on the other side";
            }
        }
    }
}
} // namespace
