// Decay of the reverb's tail, band by band. Each comb of length L feeds back through a
// one-pole damping low-pass: per trip round the loop a tone of frequency f keeps
// g(f) = feedback (1 - damp) / |1 - damp e^(-jw)|, with feedback = 0.9 * 0.28 + 0.7
// = 0.952 and damp = 0.55 * 0.4 = 0.22. A comb sends one pulse per trip, so its share of
// a band's energy at time t (in samples) goes as g^(2t / L) / L; the tail is the sum of
// the eight combs (the delay stages after them only delay). Highs lose more per trip
// than lows, so they die first.
#include "engine/ReverbStage.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double combFeedback = 0.9 * 0.28 + 0.7;
constexpr double combDamp = 0.55 * 0.4;
const double leftCombLengths[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };

double loopGain (double frequencyHz)
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / rate);
    return combFeedback * (1.0 - combDamp) / std::abs (1.0 - combDamp * z1);
}

/** The model's energy of the left tail around a frequency at a time, up to a constant. */
double modelEnergy (double frequencyHz, double seconds)
{
    double sum = 0.0;
    for (double length : leftCombLengths)
        sum += std::pow (loopGain (frequencyHz), 2.0 * seconds * rate / length) / length;
    return sum;
}

double modelDropDb (double frequencyHz, double from, double to)
{
    return 10.0 * std::log10 (modelEnergy (frequencyHz, to) / modelEnergy (frequencyHz, from));
}

/** The wet tail of the left output for a unit impulse, "reverb" at full, run in host blocks. */
std::vector<float> leftTail (double seconds)
{
    ReverbStage stage;
    stage.prepare (rate);
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    constexpr int block = 512;
    for (int start = 0; start < length; start += block)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, std::min (block, length - start));
        stage.process (view, 2, 1.0f);
    }
    buffer.setSample (0, 0, 0.0f); // the dry impulse
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}

/** Energy of the tail between two frequencies in Hann-windowed 4096-sample frames,
    averaged over the frames centred within 50 ms of a time. */
double bandEnergy (const std::vector<float>& tail, double seconds, double lowHz, double highHz)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    double total = 0.0;
    int frames = 0;
    for (int centre = (int) ((seconds - 0.05) * rate); centre <= (int) ((seconds + 0.05) * rate); centre += size / 4)
    {
        std::vector<float> data ((size_t) size * 2, 0.0f);
        std::copy_n (tail.begin() + centre - size / 2, size, data.begin());
        window.multiplyWithWindowingTable (data.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (data.data());
        for (int bin = (int) std::ceil (lowHz * size / rate); bin <= (int) (highHz * size / rate); ++bin)
            total += (double) data[(size_t) bin] * data[(size_t) bin];
        ++frames;
    }
    return total / frames;
}

struct DecayCase
{
    double lowHz, highHz, from, to;
};

TEST (ReverbDecay, EachBandFallsAsItsCombLoopsLoseEnergy)
{
    const auto tail = leftTail (2.0);
    const DecayCase cases[] = {
        { 400.0, 800.0, 0.3, 1.7 },
        { 800.0, 1600.0, 0.3, 1.7 },
        { 2000.0, 4000.0, 0.3, 1.2 },
        { 5000.0, 7000.0, 0.2, 0.8 },
        { 9000.0, 12000.0, 0.2, 0.6 },
    };
    for (const auto& c : cases)
    {
        const double centre = std::sqrt (c.lowHz * c.highHz);
        const double measured = 10.0 * std::log10 (bandEnergy (tail, c.to, c.lowHz, c.highHz) / bandEnergy (tail, c.from, c.lowHz, c.highHz));
        const double expected = modelDropDb (centre, c.from, c.to);
        std::printf ("%5.0f-%5.0f Hz, %.1f s to %.1f s: fell %.2f dB, model %.2f dB\n", c.lowHz, c.highHz, c.from, c.to, measured, expected);
        EXPECT_NEAR (measured, expected, 0.07 * std::abs (expected)) << c.lowHz << " to " << c.highHz << " Hz";
    }
}

// The reverb time of the lows: 60 dB over about 4 s, the longest comb's 60 / (-20 log10
// 0.952) trips of 1617 samples being 4.7 s and the shortest's 3.3 s.
TEST (ReverbDecay, LowsRingForSecondsAndHighsDieFirst)
{
    const auto tail = leftTail (2.0);
    auto dropPerSecond = [&tail] (double lowHz, double highHz)
    {
        return 10.0 * std::log10 (bandEnergy (tail, 1.0, lowHz, highHz) / bandEnergy (tail, 0.3, lowHz, highHz)) / 0.7;
    };
    const double lows = dropPerSecond (400.0, 800.0), highs = dropPerSecond (9000.0, 12000.0);
    std::printf ("lows fall %.1f dB/s (reverb time %.2f s), highs %.1f dB/s\n", lows, -60.0 / lows, highs);
    EXPECT_GT (-60.0 / lows, 3.3);
    EXPECT_LT (-60.0 / lows, 4.7);
    EXPECT_LT (highs, 3.0 * lows);
}
} // namespace
