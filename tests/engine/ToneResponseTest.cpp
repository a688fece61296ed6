// Magnitude responses of the tone filters and of the whole tone stage, measured from
// impulse responses and compared with the transfer functions their design formulas
// give, evaluated here in double precision: peaking band y = x + (x - A x) (lin - 1) / 2
// around the second-order all-pass A with d = -cos(w0) and c = (t - 1) / (t + 1) for a
// boost, (t - lin) / (t + lin) for a cut, t = tan(pi (fc / Q) / rate); the high shelf
// with slope term sqrt(A) / Q; the bilinear low-pass with K = tan(w / 2).
#include "engine/ToneStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace
{
using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;

Complex unitDelay (double frequencyHz, double sampleRate)
{
    return std::polar (1.0, -2.0 * pi * frequencyHz / sampleRate);
}

Complex peakResponse (double frequencyHz, double sampleRate, double centreHz, double q, double gainDb)
{
    const double lin = std::pow (10.0, gainDb / 20.0);
    const double d = -std::cos (2.0 * pi * centreHz / sampleRate);
    const double t = std::tan (pi * (centreHz / q) / sampleRate);
    const double c = gainDb >= 0.0 ? (t - 1.0) / (t + 1.0) : (t - lin) / (t + lin);
    const Complex z1 = unitDelay (frequencyHz, sampleRate), z2 = z1 * z1;
    const Complex allPass = (-c + d * (1.0 - c) * z1 + z2) / (1.0 + d * (1.0 - c) * z1 - c * z2);
    return 1.0 + (1.0 - allPass) * (lin - 1.0) * 0.5;
}

Complex highShelfResponse (double frequencyHz, double sampleRate, double cornerHz, double q, double gainDb)
{
    const double w = 2.0 * pi * cornerHz / sampleRate;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double s = std::sqrt (A) / q;
    const double cosW = std::cos (w), sinW = std::sin (w);
    const double n = (A + 1.0) - (A - 1.0) * cosW + s * sinW;
    const double b0 = A * ((A + 1.0) + (A - 1.0) * cosW + s * sinW) / n;
    const double b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW) / n;
    const double b2 = A * ((A + 1.0) + (A - 1.0) * cosW - s * sinW) / n;
    const double a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosW) / n;
    const double a2 = ((A + 1.0) - (A - 1.0) * cosW - s * sinW) / n;
    const Complex z1 = unitDelay (frequencyHz, sampleRate), z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

Complex lowPassResponse (double frequencyHz, double sampleRate, double cutoffHz, double q)
{
    const double K = std::tan (pi * cutoffHz / sampleRate);
    const double norm = 1.0 / (1.0 + K / q + K * K);
    const Complex z1 = unitDelay (frequencyHz, sampleRate), z2 = z1 * z1;
    return K * K * norm * (1.0 + 2.0 * z1 + z2) / (1.0 + 2.0 * (K * K - 1.0) * norm * z1 + (1.0 - K / q + K * K) * norm * z2);
}

double decibels (Complex h) { return 20.0 * std::log10 (std::abs (h)); }

double measuredDb (const std::vector<float>& impulseResponse, double frequencyHz, double sampleRate, double scale = 1.0)
{
    Complex sum;
    const Complex step = unitDelay (frequencyHz, sampleRate);
    Complex phase = 1.0;
    for (float h : impulseResponse)
    {
        sum += (double) h * phase;
        phase *= step;
    }
    return decibels (sum / scale);
}

std::vector<float> impulseResponse (const std::function<float (float)>& process, int length = 1 << 15)
{
    std::vector<float> h ((size_t) length);
    for (int n = 0; n < length; ++n)
        h[(size_t) n] = process (n == 0 ? 1.0f : 0.0f);
    return h;
}

const double probeFrequencies[] = { 40.0, 100.0, 130.0, 200.0, 300.0, 420.0, 500.0, 650.0, 800.0, 1200.0,
                                    2000.0, 2500.0, 3500.0, 5000.0, 6500.0, 8000.0, 10000.0, 14000.0, 19000.0 };

// One band class at a time, boosts and cuts, over the whole audio band: off its centre
// the gain depends on Q and on which of the boost and cut formulas runs.
struct PeakCase
{
    double centreHz, q, gainDb, rate;
};

TEST (ToneResponse, PeakingBandsBoostAndCutAsDesignedAcrossTheBand)
{
    const PeakCase cases[] = {
        { 130.0, 0.62, 5.0, 48000.0 },   // bass boost at full
        { 130.0, 1.0, -0.8, 48000.0 },   // bass cut at full
        { 420.0, 0.65, 6.0, 48000.0 },   // low-mid boost
        { 500.0, 0.57, -2.75, 48000.0 }, // low-mid cut
        { 800.0, 0.6, -2.44, 44100.0 },
        { 2500.0, 0.6, 2.91, 44100.0 },
        { 200.0, 2.66, -1.77, 48000.0 }, // narrow voicing cut
        { 8000.0, 0.55, 0.92, 44100.0 },
        { 1000.0, 0.7, -12.0, 48000.0 }, // a deep cut shows the cut formula plainly
    };
    for (const auto& c : cases)
    {
        PeakFilter band;
        band.init ((float) c.rate, (float) c.centreHz);
        band.setQ ((float) c.q);
        band.setGain ((float) c.gainDb);
        const auto h = impulseResponse ([&band] (float x) { return band.process (x, 0); });
        for (double f : probeFrequencies)
            EXPECT_NEAR (measuredDb (h, f, c.rate), decibels (peakResponse (f, c.rate, c.centreHz, c.q, c.gainDb)), 2e-3)
                << c.centreHz << " Hz, Q " << c.q << ", " << c.gainDb << " dB at " << c.rate << ", probe " << f << " Hz";
    }
}

TEST (ToneResponse, HighShelfFollowsItsCurveBelowNyquist)
{
    struct Case { double gainDb, rate; };
    for (const auto& c : { Case { 0.81, 48000.0 }, Case { 6.0, 48000.0 }, Case { 0.3645, 44100.0 }, Case { 6.0, 44100.0 } })
    {
        HighShelfFilter shelf;
        shelf.init ((float) c.rate, 8000.0f);
        shelf.setGain ((float) c.gainDb);
        const auto h = impulseResponse ([&shelf] (float x) { return shelf.process (x, 0); });
        for (double f : { 1000.0, 4000.0, 6000.0, 7000.0, 8000.0, 9000.0, 11000.0, 14000.0, 19000.0 })
            EXPECT_NEAR (measuredDb (h, f, c.rate), decibels (highShelfResponse (f, c.rate, 8000.0, 5.0, c.gainDb)), 2e-3)
                << c.gainDb << " dB at " << c.rate << ", probe " << f << " Hz";
    }
}

TEST (ToneResponse, DarkLowPassFollowsItsCurve)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        LowPassFilter lowPass;
        lowPass.init ((float) rate, 4330.0f);
        lowPass.setQ (0.9f);
        const auto h = impulseResponse ([&lowPass] (float x) { return lowPass.process (x, 0); });
        for (double f : { 200.0, 2000.0, 3500.0, 4330.0, 5500.0, 8000.0, 12000.0, 18000.0 })
            EXPECT_NEAR (measuredDb (h, f, rate), decibels (lowPassResponse (f, rate, 4330.0, 0.9)), 5e-3)
                << rate << ", probe " << f << " Hz";
    }
}

// The whole stage with the controls at rest, for a signal small enough that the
// saturation 0.95 tanh(1.05 * 0.65 s) acts as its slope at zero.
struct Controls
{
    float eq1, eq2;
};

Complex stageResponse (double f, double rate, Controls controls)
{
    const double slopeAtZero = 0.95 * 1.05 * 0.65;
    Complex h = slopeAtZero;

    const double e1 = controls.eq1, e2 = controls.eq2;
    if (e1 >= 0.0)
        h *= peakResponse (f, rate, 130.0, 0.62, e1 / 6.0 * 5.0) * peakResponse (f, rate, 500.0, 0.57, e1 / 6.0 * -2.75);
    else
        h *= peakResponse (f, rate, 130.0, 1.0, -e1 / 6.0 * -0.8) * peakResponse (f, rate, 420.0, 0.65, -e1 / 6.0 * 6.0);

    if (e2 >= 0.0)
    {
        const double g = e2 / 6.0;
        h *= peakResponse (f, rate, 800.0, 0.6, g * -2.44) * peakResponse (f, rate, 2500.0, 0.6, g * 2.91)
           * highShelfResponse (f, rate, 8000.0, 5.0, g * 0.81);
    }
    else
    {
        const double g = -e2 / 6.0;
        h *= peakResponse (f, rate, 400.0, 0.63, g * 2.3) * ((1.0 - g) + g * lowPassResponse (f, rate, 4330.0, 0.9));
    }

    h *= peakResponse (f, rate, 100.0, 2.13, 1.52) * peakResponse (f, rate, 200.0, 2.66, -1.77)
       * peakResponse (f, rate, 2460.0, 0.82, 1.76) * peakResponse (f, rate, 8000.0, 0.55, 0.92);
    return h;
}

std::vector<float> stageImpulseResponse (double rate, Controls controls, float amplitude)
{
    ToneStage stage;
    stage.prepare (rate);
    // Silence through the stage lets the controls' ramps finish without touching the
    // filters' state.
    juce::AudioBuffer<float> settle (1, (int) rate);
    settle.clear();
    stage.process (settle, 1, controls.eq1, controls.eq2);

    juce::AudioBuffer<float> buffer (1, 1 << 15);
    buffer.clear();
    buffer.setSample (0, 0, amplitude);
    stage.process (buffer, 1, controls.eq1, controls.eq2);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

TEST (ToneResponse, StageChainsTheBandsTheControlsSelect)
{
    const Controls controlSets[] = { { 0.0f, 0.0f }, { 4.9f, 2.7f }, { 6.0f, 6.0f }, { -6.0f, -6.0f }, { -3.0f, -2.0f }, { 2.0f, -4.5f } };
    constexpr float amplitude = 1.0e-4f;
    for (double rate : { 48000.0, 44100.0 })
        for (const auto& controls : controlSets)
        {
            const auto h = stageImpulseResponse (rate, controls, amplitude);
            for (double f : probeFrequencies)
                EXPECT_NEAR (measuredDb (h, f, rate, amplitude), decibels (stageResponse (f, rate, controls)), 5e-3)
                    << "eq1 " << controls.eq1 << ", eq2 " << controls.eq2 << " at " << rate << ", probe " << f << " Hz";
        }
}

// At DC every band passes unchanged, so a held level shows the saturation curve alone.
TEST (ToneResponse, HeldLevelsShowTheSaturationCurve)
{
    for (float level : { 0.05f, 0.4f, 1.0f, 2.5f, -4.0f })
    {
        ToneStage stage;
        stage.prepare (48000.0);
        juce::AudioBuffer<float> buffer (1, 48000);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (0, k, level);
        stage.process (buffer, 1, 0.0f, 0.0f);
        const double expected = 0.95 * std::tanh (1.05 * 0.65 * (double) level);
        EXPECT_NEAR (buffer.getSample (0, buffer.getNumSamples() - 1), expected, 1e-5) << level;
    }
}
} // namespace

namespace
{
// A loud tone at a voicing band's centre saturates after the band's gain: its peak is
// 0.95 tanh(0.6825 A |H|), not |H| 0.95 tanh(0.6825 A).
TEST (ToneResponse, LoudTonesSaturateAfterTheBands)
{
    constexpr double rate = 48000.0;
    for (double frequency : { 100.0, 200.0, 2460.0 })
    {
        constexpr float amplitude = 1.5f;
        ToneStage stage;
        stage.prepare (rate);
        juce::AudioBuffer<float> buffer (1, 48000);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (0, k, amplitude * (float) std::sin (2.0 * pi * frequency * k / rate));
        stage.process (buffer, 1, 0.0f, 0.0f);

        const double gain = std::abs (stageResponse (frequency, rate, { 0.0f, 0.0f })) / (0.95 * 1.05 * 0.65);
        const double expectedPeak = 0.95 * std::tanh (1.05 * 0.65 * amplitude * gain);
        EXPECT_NEAR (buffer.getMagnitude (0, 24000, 24000), expectedPeak, 1e-3 * expectedPeak) << frequency;
    }
}
} // namespace
