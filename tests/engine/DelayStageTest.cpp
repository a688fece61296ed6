/*
 * Tests the delay stage's rules and lines: how a mix value picks a beat fraction, wet level and
 * feedback, how a tempo is chosen from host information, how tempo and fraction become a line
 * length, and how the mono and ping-pong lines echo. The rule functions are checked alone with
 * table rows. The lines are driven with single impulses, and each echo is found as the first
 * sample above a small floor. DelayStage is then checked whole: prepare sizes every line for three
 * seconds at the host rate, stereo output runs the ping-pong line, mono output runs only the first
 * mono line, and process must neither allocate nor lock.
 */
#include "engine/DelayStage.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// One row per mix value: the beat fraction, wet level and feedback it must give, and the line
// length at 120 BPM and 48 kHz. There a beat is 0.5 s, 24000 samples, so a fraction of 0.125 gives
// 3000.
struct MixCase
{
    float mix;
    double fraction;
    float wet, feedback;
    int samplesAt120;
};

class DelayMix : public testing::TestWithParam<MixCase> {};

// The fraction is compared exactly because every expected fraction is an exact binary value; wet
// and feedback come from linear rules and get a float tolerance.
TEST_P (DelayMix, GivesFractionWetFeedbackAndLength)
{
    const auto& expected = GetParam();
    const auto settings = delaySettingsForMix (expected.mix);
    EXPECT_EQ (settings.beatFraction, expected.fraction);
    EXPECT_NEAR (settings.wet, expected.wet, 1e-6f);
    EXPECT_NEAR (settings.feedback, expected.feedback, 1e-6f);
    EXPECT_EQ (delayLengthSamples (120.0, 48000.0, settings.beatFraction), expected.samplesAt120);
}

// Mix 0 still yields a 1/8-beat line, only with no wet level or feedback; mix 1.0 reaches the
// longest line, 1.5 beats, 36000 samples at 120 BPM.
INSTANTIATE_TEST_SUITE_P (DelayStage, DelayMix,
                          testing::Values (MixCase { 0.0f, 0.125, 0.0f, 0.0f, 3000 },
                                           MixCase { 0.2f, 0.125, 0.18f, 0.16f, 3000 },
                                           MixCase { 0.25f, 0.25, 0.2f, 0.2f, 6000 },
                                           MixCase { 0.3f, 0.25, 0.22f, 0.2285714f, 6000 },
                                           MixCase { 0.5f, 0.5, 0.3f, 0.3428572f, 12000 },
                                           MixCase { 0.7f, 0.75, 0.34f, 0.5f, 18000 },
                                           MixCase { 1.0f, 1.5, 0.4f, 0.75f, 36000 }));

// Each breakpoint is compared with the next float above it, the first value of the following band.
// Wet and feedback must not jump there, while the beat fraction is free to change.
TEST (DelayStage, WetAndFeedbackAreContinuousAtTheBreakpoints)
{
    for (float breakpoint : { 0.2f, 0.25f, 0.4f, 0.5f, 0.6f, 0.8f })
    {
        const auto below = delaySettingsForMix (breakpoint);
        const auto above = delaySettingsForMix (std::nextafter (breakpoint, 1.0f));
        EXPECT_NEAR (below.wet, above.wet, 1e-6f) << breakpoint;
        EXPECT_NEAR (below.feedback, above.feedback, 1e-6f) << breakpoint;
    }
}

// hasPosition says whether the host gave a position at all, hostBpm is that position's tempo if it
// has one, and standalone says whether the engine runs without a host.
struct TempoCase
{
    bool hasPosition;
    std::optional<double> hostBpm;
    bool standalone;
    double expected;
};

TEST (DelayStage, TempoRules)
{
    const TempoCase cases[] = {
        { true, 140.0, false, 140.0 },        // plug-in follows the host
        { true, std::nullopt, false, 120.0 }, // position without tempo
        { false, std::nullopt, false, 80.0 }, // no play head or no position
        { true, 0.0, false, 80.0 },
        { true, -10.0, false, 80.0 },
        { true, 140.0, true, 80.0 },          // standalone ignores the device
        { true, std::nullopt, true, 80.0 },
    };
    // Per the rows: standalone always gives 80; a plug-in uses a positive host tempo, takes 120
    // for a position without a tempo, and falls back to 80 with no position or a tempo of zero or
    // below.
    for (const auto& c : cases)
        EXPECT_EQ (delayTempo (c.hasPosition, c.hostBpm, c.standalone), c.expected)
            << c.hasPosition << " " << c.hostBpm.value_or (-1) << " " << c.standalone;
}

// A play head whose answer the test sets; position starts empty, so getPosition reports no
// position until the test assigns one.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// The play-head form keeps the same rules: no play head or no position gives 80, a position with
// no tempo gives 120, and a set tempo wins unless standalone.
TEST (DelayStage, TempoFromThePlayHead)
{
    EXPECT_EQ (delayTempo (nullptr, false), 80.0);

    FakePlayHead head;
    EXPECT_EQ (delayTempo (&head, false), 80.0);

    head.position = juce::AudioPlayHead::PositionInfo {};
    EXPECT_EQ (delayTempo (&head, false), 120.0);

    head.position->setBpm (97.0);
    EXPECT_EQ (delayTempo (&head, false), 97.0);
    EXPECT_EQ (delayTempo (&head, true), 80.0);
}

// Standalone ignores the 120 BPM passed in and runs at 80, where a beat is 0.75 s, 36000 samples
// at 48 kHz; mix 0.3 picks a quarter beat, so 9000 samples.
TEST (DelayStage, StandaloneQuarterBeatIs9000SamplesAt48k)
{
    EXPECT_EQ (delayLengthSamples (delayTempo (true, 120.0, true), 48000.0, delaySettingsForMix (0.3f).beatFraction), 9000);
}

// Index of the first sample whose magnitude exceeds a small floor.
int firstSound (const float* samples, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::abs (samples[i]) > 1e-6f)
            return i;
    // -1 means no sample rose above the floor, which the tests use to assert silence.
    return -1;
}

TEST (MonoDelay, EchoComesDelaySamplesLaterAndIsCappedAtThreeSeconds)
{
    constexpr double rate = 8000.0; // 24000-sample line
    // A request within the line echoes at its own length; 30000 is longer than the 24000-sample
    // line and is clamped to it. Feedback 0 leaves a single echo, and at this setting the dry
    // impulse does not appear at index 0, so the first sound found is the echo.
    for (auto [requested, expected] : { std::pair { 1000, 1000 }, std::pair { 30000, 24000 } })
    {
        MonoDelay delay (rate);
        EXPECT_EQ (delay.getMaxDelay(), 24000);
        delay.feedback = 0.0f;
        std::vector<float> samples (30000, 0.0f);
        samples[0] = 1.0f;
        delay.process (samples.data(), (int) samples.size(), requested, 1.0f);
        EXPECT_EQ (firstSound (samples.data(), (int) samples.size()), expected) << requested;
    }
}

// The mono line keeps its samples over a prepare step; the ping-pong lines are emptied.
TEST (MonoDelay, PrepareKeepsTheLineWhilePingPongEmptiesIt)
{
    // Both lines first take an impulse with a last argument of 0, so it enters the lines without
    // being heard; after a prepare at the same rate, the mono line still gives it back and the
    // ping-pong lines give nothing.
    MonoDelay mono (8000.0);
    PingPongDelay pingPong (8000.0);
    mono.feedback = 0.0f;
    std::vector<float> left (100, 0.0f), right (100, 0.0f), single (100, 0.0f);
    left[0] = right[0] = single[0] = 1.0f;
    mono.process (single.data(), 100, 1000, 0.0f);
    pingPong.process (left.data(), right.data(), 100, 1000, 0.0f, 0.0f);

    mono.prepare (8000.0);
    pingPong.prepare (8000.0);
    std::fill (single.begin(), single.end(), 0.0f);
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    mono.process (single.data(), 100, 1000, 1.0f);
    pingPong.process (left.data(), right.data(), 100, 1000, 1.0f, 0.0f);

    EXPECT_GT (std::abs (single[0]), 0.1f); // the stored impulse is read at position 0
    EXPECT_EQ (firstSound (left.data(), 100), -1);
}

TEST (PingPongDelay, EchoesAlternateLeftRightLeft)
{
    constexpr int d = 1000;
    PingPongDelay delay (48000.0);
    std::vector<float> left (4 * d, 0.0f), right (4 * d, 0.0f);
    left[0] = 1.0f;
    // The impulse goes into the left input only, with 1000-sample echoes, full wet and feedback
    // 0.5; energy is summed over windows one echo long.
    delay.process (left.data(), right.data(), 4 * d, d, 1.0f, 0.5f);

    auto energy = [d] (const std::vector<float>& s, int window) {
        double sum = 0.0;
        for (int i = window * d; i < (window + 1) * d; ++i)
            sum += (double) s[(size_t) i] * s[(size_t) i];
        return sum;
    };
    // Only the filters' ring-out (about -170 dB after a window) reaches the other side.
    EXPECT_EQ (energy (left, 0) + energy (right, 0), 0.0);
    EXPECT_GT (energy (left, 1), 1e-4);
    // Exactly zero: one echo in, nothing has reached the right line yet, so no filter tail can
    // either.
    EXPECT_EQ (energy (right, 1), 0.0);
    EXPECT_GT (energy (right, 2), 1e-6);
    // From the second echo on, the other side carries filter ring-out, so it is bounded as a ratio
    // of the loud side instead of being required to be zero.
    EXPECT_LT (energy (left, 2), 1e-9 * energy (right, 2));
    EXPECT_GT (energy (left, 3), 1e-8);
    EXPECT_LT (energy (right, 3), 1e-9 * energy (left, 3));
    // At full wet there is no dry sound, so the first sound on the left is the first echo.
    EXPECT_EQ (firstSound (left.data(), 4 * d), d);
}

TEST (PingPongDelay, CappedAtThreeSeconds)
{
    PingPongDelay delay (8000.0);
    std::vector<float> left (30000, 0.0f), right (30000, 0.0f);
    left[0] = right[0] = 1.0f;
    // A 40000-sample request at 8 kHz is clamped to the 24000-sample line.
    delay.process (left.data(), right.data(), 30000, 40000, 1.0f, 0.0f);
    EXPECT_EQ (firstSound (left.data(), 30000), 24000);
}

// Each channel holds a single 1.0 at index 0 and silence after it.
juce::AudioBuffer<float> impulseBuffer (int channels, int n)
{
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();
    for (int ch = 0; ch < channels; ++ch)
        buffer.setSample (ch, 0, 1.0f);
    return buffer;
}

TEST (DelayStage, MixZeroPassesTheInputAndKeepsFillingTheLines)
{
    DelayStage stage (2);
    stage.prepare (48000.0, 2);
    auto buffer = impulseBuffer (2, 4000);
    stage.process (buffer, 2, 120.0, 0.0f);
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
    // At mix 0 the output equals the input exactly: the impulse stays and nothing follows it.
    EXPECT_EQ (buffer.getMagnitude (0, 1, 3999), 0.0f);

    // Turned up, the echo of what went in at mix 0 comes out (d = 3000 both times).
    juce::AudioBuffer<float> silence (2, 4000);
    silence.clear();
    stage.process (silence, 2, 120.0, 0.1f);
    EXPECT_GT (silence.getMagnitude (0, 0, 4000), 0.0f);
}

TEST (DelayStage, StereoOutputRunsThePingPongDelay)
{
    DelayStage stage (2);
    stage.prepare (48000.0, 2);
    auto buffer = impulseBuffer (2, 8000);
    // Mix 0.2 gives 3000-sample echoes. The search starts after index 0 to skip the dry impulse,
    // and the +1 maps the index back. The left echo comes after one length, the right after two.
    stage.process (buffer, 2, 120.0, 0.2f); // 3000 samples
    EXPECT_EQ (firstSound (buffer.getReadPointer (0) + 1, 7999) + 1, 3000);
    EXPECT_EQ (firstSound (buffer.getReadPointer (1) + 1, 7999) + 1, 6000);
}

TEST (DelayStage, MonoOutputDelaysOnlyChannelZeroWithTheFirstMonoDelay)
{
    DelayStage stage (2);
    // The stage builds two mono lines, though mono output only ever runs the first.
    ASSERT_EQ (stage.monoDelays.size(), 2u);
    stage.prepare (48000.0, 1);
    auto buffer = impulseBuffer (2, 8000);
    stage.process (buffer, 1, 120.0, 0.2f);

    // Mix 0.2 sets the first line's feedback to 0.8 × 0.2 = 0.16; the second keeps the -0.4 it
    // holds before any run, which shows it was never driven.
    EXPECT_NEAR (stage.monoDelays[0]->feedback, 0.16f, 1e-6f);
    EXPECT_EQ (stage.monoDelays[1]->feedback, -0.4f); // never run
    EXPECT_EQ (firstSound (buffer.getReadPointer (0) + 1, 7999) + 1, 3000);
    // Channel 1 passes untouched: its impulse stays at index 0 and no echo follows it.
    EXPECT_EQ (buffer.getSample (1, 0), 1.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 1, 7999), 0.0f);
}

TEST (DelayStage, PrepareSizesTheLinesForThreeSecondsAtTheHostRate)
{
    DelayStage stage (2);
    // Before prepare, the lines hold three seconds at 48 kHz, 144000 samples; prepare at 44.1 kHz
    // resizes all three to 132300.
    EXPECT_EQ (stage.pingPongDelay->getMaxDelay(), 144000);
    stage.prepare (44100.0, 2);
    EXPECT_EQ (stage.delaySampleRate, 44100.0);
    EXPECT_EQ (stage.pingPongDelay->getMaxDelay(), 132300);
    EXPECT_EQ (stage.monoDelays[0]->getMaxDelay(), 132300);
    EXPECT_EQ (stage.monoDelays[1]->getMaxDelay(), 132300);

    // Below 30 BPM, 1.5 beats ask for more than 3 s: capped at the line.
    auto buffer = impulseBuffer (1, 140000);
    // At 20 BPM a beat is 3 s, so the 1.5 beats of mix 1.0 ask for 4.5 s, 198450 samples at 44.1
    // kHz; the echo comes at 132300 instead.
    stage.process (buffer, 1, 20.0, 1.0f);
    EXPECT_EQ (firstSound (buffer.getReadPointer (0) + 1, 139999) + 1, 132300);
}

TEST (DelayStage, ProcessNeitherAllocatesNorLocks)
{
    DelayStage stage (2);
    stage.prepare (48000.0, 2);
    auto stereo = impulseBuffer (2, 512);
    auto mono = impulseBuffer (1, 512);

    // The buffers are made before the guard exists, so only the two process calls are checked, one
    // per channel layout and each at its own tempo.
    zelvo::test::AllocationGuard guard;
    stage.process (stereo, 2, 120.0, 0.7f);
    stage.process (mono, 1, 97.0, 0.3f);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}
} // namespace
