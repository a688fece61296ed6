/*
 * Tests ReverbStage by running impulses and noise through prepare and process. They check that the
 * dry level shrinks with the control, that each side's wet signal first arrives at a fixed sample
 * with a predicted value, that both comb banks hear the same mono sum, and that a new rate resets
 * the pre-delay and read position. They also check that failed allocations leave the audio
 * untouched and that processing does not allocate. The tests read the public fields
 * reverbReadPosition and reverbPreDelay directly.
 */
#include "engine/ReverbStage.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;
// 1680 samples at 48 kHz is 35 ms, the pre-delay that the rate-change test scales to 44.1 kHz.
constexpr int preDelayAt48k = 1680;
// Left arrives at 1680 + 1116 + 1563 = 4359. Each right-side length is the left one plus 23, so
// right arrives at 4474.
constexpr int leftArrival = preDelayAt48k + 1116 + (556 + 441 + 341 + 225);  // first comb + delay stages
constexpr int rightArrival = preDelayAt48k + 1139 + (579 + 464 + 364 + 248);

juce::AudioBuffer<float> impulse (int channels, int n, float amplitude = 1.0f)
{
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();
    for (int ch = 0; ch < channels; ++ch)
        buffer.setSample (ch, 0, amplitude);
    return buffer;
}

// Scanning starts at index 1 so the dry impulse at sample 0 is skipped. It returns -1 when the
// rest is silent.
int firstSoundAfterZero (const float* samples, int n)
{
    for (int i = 1; i < n; ++i)
        if (samples[i] != 0.0f)
            return i;
    return -1;
}

// First wet sample of one side for a unit impulse on both inputs: the comb input
// 2 * 0.015, through the first comb and the delay stages unchanged, scaled by wet
// squared and by the first output samples of the 300 Hz high-pass and 6000 Hz low-pass.
float expectedFirstWet (float reverbAmount)
{
    // The wet gain is 1.8 times the amount, so 1.0 gives 1.8, and squared that is 3.24, the ratio
    // the square-law test checks.
    const float wet = (float) (reverbAmount * 3.0 / 1.6666666666667);
    OnePoleFilter highPass, lowPass;
    highPass.setHighPass (300.0f, rate);
    lowPass.setLowPass (6000.0f, rate);
    // Fresh filters are fed a single sample, so each one contributes only its first output. The
    // square-law test treats that output as the input times b0.
    return lowPass.process (highPass.process (wet * 0.03f * wet));
}

TEST (ReverbStage, ZeroLeavesTheSignalUntouchedAndTheRingsStill)
{
    ReverbStage stage;
    stage.prepare (rate);
    auto buffer = impulse (2, 512);
    const auto original = buffer;
    stage.process (buffer, 2, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
    EXPECT_EQ (stage.reverbReadPosition, 0);
    EXPECT_EQ (stage.reverbPreDelay, preDelayAt48k);
}

struct LevelCase
{
    float amount;
    float dryGain;
};

class ReverbLevel : public testing::TestWithParam<LevelCase> {};

TEST_P (ReverbLevel, ScalesDryAndDelaysWetByPreDelayCombAndStages)
{
    const auto [amount, dryGain] = GetParam();
    ReverbStage stage;
    stage.prepare (rate);
    auto buffer = impulse (2, 8000);
    stage.process (buffer, 2, amount);

    EXPECT_NEAR (buffer.getSample (0, 0), dryGain, 1e-6f);
    EXPECT_NEAR (buffer.getSample (1, 0), dryGain, 1e-6f);
    EXPECT_EQ (firstSoundAfterZero (buffer.getReadPointer (0), 8000), leftArrival);
    EXPECT_EQ (firstSoundAfterZero (buffer.getReadPointer (1), 8000), rightArrival);
    EXPECT_NEAR (buffer.getSample (0, leftArrival), expectedFirstWet (amount), 1e-6f * expectedFirstWet (amount));
    EXPECT_NEAR (buffer.getSample (1, rightArrival), expectedFirstWet (amount), 1e-6f * expectedFirstWet (amount));
}

// Each expected dry gain is 1 - 0.6 * amount: 0.01 gives 0.994, 0.5 gives 0.7 and 1.0 gives 0.4.
INSTANTIATE_TEST_SUITE_P (ReverbStage, ReverbLevel,
                          testing::Values (LevelCase { 0.01f, 0.994f }, LevelCase { 0.5f, 0.7f }, LevelCase { 1.0f, 0.4f }));

TEST (ReverbStage, WetLevelGrowsWithTheSquareOfTheControl)
{
    // 1.8 r is both the level of each side's comb bank and the final wet scale.
    EXPECT_NEAR (expectedFirstWet (1.0f) / expectedFirstWet (0.5f), 4.0f, 1e-5f);
    OnePoleFilter highPass, lowPass;
    highPass.setHighPass (300.0f, rate);
    lowPass.setLowPass (6000.0f, rate);
    EXPECT_NEAR (expectedFirstWet (1.0f) / (lowPass.b0 * highPass.b0 * 0.03f), 3.24f, 1e-5f);
}

TEST (ReverbStage, OneChannelScalesTheDryOnceAndAveragesBothSides)
{
    ReverbStage stage;
    stage.prepare (rate);
    auto buffer = impulse (1, 8000);
    stage.process (buffer, 1, 1.0f);

    EXPECT_NEAR (buffer.getSample (0, 0), 0.4f, 1e-6f); // c, not c squared
    EXPECT_EQ (firstSoundAfterZero (buffer.getReadPointer (0), 8000), leftArrival);
    // Right arrives 115 samples later, so at leftArrival only the left side reaches the mono sum,
    // at half weight.
    EXPECT_NEAR (buffer.getSample (0, leftArrival), 0.5f * expectedFirstWet (1.0f), 1e-6f);
}

TEST (ReverbStage, BothCombBanksHearTheSameMonoSum)
{
    auto run = [] (int loudChannel) {
        ReverbStage stage;
        stage.prepare (rate);
        juce::AudioBuffer<float> buffer (2, 8000);
        buffer.clear();
        buffer.setSample (loudChannel, 0, 1.0f);
        stage.process (buffer, 2, 0.8f);
        // The dry impulse sits in a different channel in each run, so it is cleared and only the
        // wet output is compared.
        buffer.setSample (0, 0, 0.0f);
        buffer.setSample (1, 0, 0.0f);
        return buffer;
    };
    const auto fromLeft = run (0);
    const auto fromRight = run (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8000; ++i)
            ASSERT_EQ (fromLeft.getSample (ch, i), fromRight.getSample (ch, i));
}

TEST (ReverbStage, NewRateRestartsTheTailFromSilenceAfterThePreDelay)
{
    ReverbStage stage;
    stage.prepare (rate);
    juce::AudioBuffer<float> buffer (2, 8192);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            buffer.setSample (ch, i, dist (random));
    stage.process (buffer, 2, 1.0f);

    stage.prepare (44100.0);
    // 44100 * 0.035 = 1543.5, truncated to 1543.
    EXPECT_EQ (stage.reverbPreDelay, 1543);
    EXPECT_EQ (stage.reverbReadPosition, 0);

    buffer.clear();
    stage.process (buffer, 2, 1.0f);
    // The first 35 ms replay what the rings held; after that the reverb starts empty.
    EXPECT_GT (buffer.getMagnitude (0, 0, 1543), 0.0f);
    // The pre-delay ring was left full of noise, while the comb and delay lines must now be empty.
    EXPECT_EQ (buffer.getMagnitude (1543, 8192 - 1543), 0.0f);
}

// Fails the allocation with the given index (counted from 0 within one test).
int allocationsBeforeFailure = 0;

float* failingAllocator (std::size_t n) noexcept
{
    // The post-decrement makes a count of 0 fail the first allocation and a count of 23 fail the
    // twenty-fourth.
    if (allocationsBeforeFailure-- == 0)
        return nullptr;
    // Every allocation that is not meant to fail goes to the stage's own zeroed allocator.
    return StereoReverb::allocateZeroedBuffer (n);
}

TEST (ReverbStage, FailedAllocationLeavesTheStageInertAndTheDryUntouched)
{
    // 24 lines (first comb, a delay stage, the last right stage), then the two rings.
    for (int failAt : { 0, 9, 23, 24, 25 })
    {
        allocationsBeforeFailure = failAt;
        ReverbStage stage (&failingAllocator);
        // A stage whose construction lost any allocation reports itself inactive before prepare is
        // called.
        EXPECT_FALSE (stage.isActive()) << failAt;
        stage.prepare (rate);

        auto buffer = impulse (2, 8000, 0.5f);
        const auto original = buffer;
        stage.process (buffer, 2, 1.0f);
        auto mono = impulse (1, 8000, 0.5f);
        // A one-channel buffer takes a separate path, so it is checked for being untouched too.
        stage.process (mono, 1, 1.0f);

        for (int i = 0; i < 8000; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i)) << failAt;
            ASSERT_EQ (buffer.getSample (1, i), original.getSample (1, i)) << failAt;
            ASSERT_EQ (mono.getSample (0, i), original.getSample (0, i)) << failAt;
        }
    }

    // 26 allocations all succeed, so the stage must be active.
    allocationsBeforeFailure = 26;
    EXPECT_TRUE (ReverbStage (&failingAllocator).isActive());
}

TEST (ReverbStage, ReleaseMakesTheReverbInert)
{
    StereoReverb reverb;
    reverb.init (1.0f, 0.5f, 0.55f, 0.9f);
    EXPECT_TRUE (reverb.isReady());
    reverb.release();
    EXPECT_FALSE (reverb.isReady());
    reverb.setSampleRate (48000.0f); // safe without lines
}

TEST (ReverbStage, ProcessNeitherAllocatesNorLocks)
{
    ReverbStage stage;
    stage.prepare (rate);
    auto stereo = impulse (2, 512);
    auto mono = impulse (1, 512);

    // Only allocations or locks made while the guard is alive are counted, so buffer setup happens
    // before it.
    zelvo::test::AllocationGuard guard;
    stage.process (stereo, 2, 0.6f);
    stage.process (mono, 1, 0.6f);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}
} // namespace
