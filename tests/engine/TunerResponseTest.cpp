// The tuner's response over time: how the cents reading follows a change of pitch
// within the same note, when a new note is taken on, and what the 400 Hz pre-filter
// keeps out of the analysis.
#include "engine/PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int hop = 2560; // one analysis at the end of every block of this length

/** A phase-continuous tone whose frequency can change between blocks, with optional
    white noise. */
class ToneSource
{
public:
    explicit ToneSource (unsigned seed = 1) : random (seed) {}

    void fill (juce::AudioBuffer<float>& buffer, double frequencyHz, float amplitude, float noise = 0.0f)
    {
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            buffer.setSample (0, k, amplitude * (float) std::sin (phase) + noise * dist (random));
            phase = std::fmod (phase + 2.0 * std::numbers::pi * frequencyHz / rate, 2.0 * std::numbers::pi);
        }
    }

private:
    double phase = 0.0;
    std::mt19937 random;
};

double centsToHz (double cents, double reference = 440.0) { return reference * std::pow (2.0, cents / 1200.0); }

// Within one note each analysis moves the shown cents 18 % of the way to what it
// measured: c_k = 0.18 m + 0.82 c_(k-1).
TEST (TunerResponse, CentsFollowAStepWithinTheNoteByEighteenPercentPerAnalysis)
{
    PitchDetector detector;
    detector.prepare (rate, hop);
    ToneSource source;
    juce::AudioBuffer<float> buffer (1, hop);
    for (int block = 0; block < 60; ++block)
    {
        source.fill (buffer, centsToHz (-40.0), 0.4f);
        detector.process (buffer);
    }
    ASSERT_EQ (detector.getReading().midiNote.load(), 69);
    double shown = detector.getReading().cents.load();
    ASSERT_NEAR (shown, -40.0, 0.3);

    for (int analysis = 1; analysis <= 6; ++analysis)
    {
        source.fill (buffer, centsToHz (40.0), 0.4f);
        detector.process (buffer);
        shown = 0.18 * 40.0 + 0.82 * shown;
        EXPECT_EQ (detector.getReading().midiNote.load(), 69);
        EXPECT_NEAR (detector.getReading().cents.load(), shown, 0.3) << "analysis " << analysis;
    }
}

// A new note starts from its own measured cents, without smoothing towards the old ones.
TEST (TunerResponse, ANewNoteShowsItsOwnCentsAtOnce)
{
    PitchDetector detector;
    detector.prepare (rate, hop);
    ToneSource source;
    juce::AudioBuffer<float> buffer (1, hop);
    for (int block = 0; block < 20; ++block)
    {
        source.fill (buffer, centsToHz (-30.0), 0.4f);
        detector.process (buffer);
    }
    ASSERT_NEAR (detector.getReading().cents.load(), -30.0, 0.5);

    const double c5Plus25 = centsToHz (300.0 + 25.0);
    for (int block = 0; block < 2; ++block)
    {
        source.fill (buffer, c5Plus25, 0.4f);
        detector.process (buffer);
    }
    EXPECT_EQ (detector.getReading().midiNote.load(), 72);
    EXPECT_NEAR (detector.getReading().cents.load(), 25.0, 0.5);
}

// Every period the search accepts has a normalised difference below 0.22, so a clarity
// above 0.78, which is above the 0.62 a change of note asks for: a noisy new note that
// the search still finds is taken on after two analyses like a clean one.
TEST (TunerResponse, ANoisyNewNoteIsTakenOnAfterTwoAnalyses)
{
    PitchDetector detector;
    detector.prepare (rate, hop);
    ToneSource source (7);
    juce::AudioBuffer<float> buffer (1, hop);
    for (int block = 0; block < 10; ++block)
    {
        source.fill (buffer, 440.0, 0.3f);
        detector.process (buffer);
    }
    ASSERT_EQ (detector.getReading().midiNote.load(), 69);

    for (int block = 0; block < 2; ++block)
    {
        source.fill (buffer, centsToHz (-900.0), 0.3f, 0.75f); // C4 in loud noise
        detector.process (buffer);
    }
    const auto clarity = detector.getReading().clarity.load();
    EXPECT_GT (clarity, 0.78f);
    EXPECT_LT (clarity, 0.9f) << "the noise should bring the clarity well below a clean tone's";
    EXPECT_EQ (detector.getReading().midiNote.load(), 60);
    EXPECT_FALSE (detector.getReading().isHolding.load());
}

// Two one-pole low-passes with a = 2 pi 400 / (rate + 2 pi 400) come before the
// decimation: a whistle far above the note loses so much that the note is found, where
// the unfiltered whistle would be louder than the note.
double preFilterGain (double frequencyHz)
{
    const double a = 2.0 * std::numbers::pi * 400.0 / (rate + 2.0 * std::numbers::pi * 400.0);
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / rate);
    return std::pow (std::abs (a / (1.0 - (1.0 - a) * z1)), 2.0);
}

TEST (TunerResponse, PreFilterKeepsAHighWhistleOutOfTheAnalysis)
{
    constexpr double noteHz = 110.0, whistleHz = 27 * noteHz;
    constexpr float noteLevel = 0.1f, whistleLevel = 0.3f;
    ASSERT_LT (whistleLevel * preFilterGain (whistleHz), 0.1 * noteLevel * preFilterGain (noteHz));

    PitchDetector detector;
    detector.prepare (rate, hop);
    juce::AudioBuffer<float> buffer (1, hop);
    ToneSource note, whistle;
    juce::AudioBuffer<float> whistleBuffer (1, hop);
    for (int block = 0; block < 10; ++block)
    {
        note.fill (buffer, noteHz, noteLevel);
        whistle.fill (whistleBuffer, whistleHz, whistleLevel);
        buffer.addFrom (0, 0, whistleBuffer, 0, 0, hop);
        detector.process (buffer);
    }
    EXPECT_EQ (detector.getReading().midiNote.load(), 45);
    EXPECT_NEAR (detector.getReading().frequencyHz.load(), noteHz, 0.5);
}
} // namespace
