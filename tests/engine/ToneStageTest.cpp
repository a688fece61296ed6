/*
 * Tests ToneStage and its PeakFilter, HighShelfFilter and LowPassFilter bands, mostly by measuring
 * a filter's gain at one frequency from the DFT of its impulse response. The tests reach straight
 * into the stage's public filters and smoothers: they set the switched gains with applyControls()
 * or prepare(), then run one band alone through responseDb(). Other tests compare runs against
 * each other: filters reconfigured after use against fresh ones, block-wise against
 * sample-by-sample processing, mono against stereo. The last tests check that saturation stays
 * bounded and that process() neither allocates nor locks.
 */
#include "engine/ToneStage.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
// Gain in dB at a frequency, from the DFT of the impulse response of a per-sample
// process function (long enough for the bands here to ring out).
double responseDb (const std::function<float (float)>& process, double frequencyHz, double sampleRate, int length = 1 << 16)
{
    // Starts at zero; each term adds h[n]·e^(−jwn), so the sum is the DFT of the response at the
    // one frequency w.
    std::complex<double> sum;
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (int n = 0; n < length; ++n)
    {
        // A unit impulse at n = 0 and zeros after it, so each output is the next sample of the
        // impulse response. The filter keeps its state between calls, so a later call on the same
        // filter starts wherever this one left it.
        const double h = process (n == 0 ? 1.0f : 0.0f);
        sum += h * std::polar (1.0, -w * n);
    }
    // The magnitude in dB: a magnitude of 2 gives about 6.02 dB, and 1 gives 0 dB.
    return 20.0 * std::log10 (std::abs (sum));
}

std::vector<float> noise (int length, unsigned seed, float amplitude)
{
    // A fixed seed gives the same samples on every run, so a test can feed one sequence to two
    // filters and compare the outputs exactly.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> samples ((size_t) length);
    for (auto& s : samples)
        s = dist (random);
    return samples;
}

// Lets the stage set its switched gains for the controls without feeding any signal
// into the filters (zero in, zero state, zero out).
void applyControls (ToneStage& stage, float eq1, float eq2)
{
    stage.processSample (0.0f, 0, eq1, eq2);
}

struct BandCase
{
    const char* name;
    PeakFilter ToneStage::*filter;
    // The gain that the controls 4.9 and 2.7 give this band.
    double expectedDb;
};

class DefaultControls : public testing::TestWithParam<BandCase> {};

TEST_P (DefaultControls, BandGainAtItsCentre)
{
    ToneStage stage;
    applyControls (stage, 4.9f, 2.7f);
    auto& band = stage.*(GetParam().filter);

    // The stored gain must match first. The measured response then confirms that the coefficients
    // really give that gain at the band's centre.
    EXPECT_NEAR (band.getGain(), GetParam().expectedDb, 1e-4);
    const double measured = responseDb ([&band] (float x) { return band.process (x, 0); }, band.getCentre(), 48000.0);
    EXPECT_NEAR (measured, GetParam().expectedDb, 1e-3);
}

INSTANTIATE_TEST_SUITE_P (ToneStage, DefaultControls,
                          testing::Values (BandCase { "bass130", &ToneStage::eq1BassBoostFilter, 4.0833 },
                                           BandCase { "lowMid500", &ToneStage::eq1LowMidCutFilter, -2.2458 },
                                           BandCase { "mid800", &ToneStage::eq2MidCutFilter, -1.098 },
                                           BandCase { "presence2500", &ToneStage::eq2PresenceFilter, 1.3095 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToneStage, DefaultControlsGiveTheAirShelfItsGainAboveTheCorner)
{
    ToneStage stage;
    applyControls (stage, 4.9f, 2.7f);
    EXPECT_NEAR (stage.eq2AirShelf.getGain(), 0.3645, 1e-4);

    // At the Nyquist frequency a shelf reaches its full gain.
    const double measured = responseDb ([&stage] (float x) { return stage.eq2AirShelf.process (x, 0); }, 24000.0, 48000.0, 4096);
    EXPECT_NEAR (measured, 0.3645, 1e-3);
}

TEST (ToneStage, VoicingBandsHaveTheirGainsAtTheirCentres)
{
    ToneStage stage;
    // One expected gain per voicing band, in index order. No controls are applied before the bands
    // are measured.
    const double expected[] = { 1.52, -1.77, 1.76, 0.92 };
    for (size_t i = 0; i < stage.voicingFilters.size(); ++i)
    {
        auto& band = stage.voicingFilters[i];
        EXPECT_NEAR (responseDb ([&band] (float x) { return band.process (x, 0); }, band.getCentre(), 48000.0), expected[i], 1e-3)
            << "band " << i;
    }
}

// The cached coefficients must follow every setting, also after the filter has run.
TEST (ToneStage, SettingsChangedAfterUseTakeEffect)
{
    PeakFilter used, fresh;
    // used starts at 48 kHz and is moved to 44.1 kHz after it has run, while fresh is set up at
    // 44.1 kHz from the start.
    used.init (48000.0f, 800.0f);
    fresh.init (44100.0f, 800.0f);
    for (float x : noise (256, 6, 0.5f))
        used.process (x, 0);

    used.setSampleRate (44100.0f);
    used.setQ (0.6f);
    used.setGain (-2.44f);
    // Clears the state left by the noise, so any difference in output can only come from stale
    // coefficients.
    used.resetState();
    fresh.setQ (0.6f);
    fresh.setGain (-2.44f);
    for (float x : noise (256, 7, 0.5f))
        ASSERT_EQ (used.process (x, 1), fresh.process (x, 1));

    HighShelfFilter usedShelf, freshShelf;
    usedShelf.init (48000.0f, 8000.0f);
    freshShelf.init (48000.0f, 8000.0f);
    // A single call with zero input: the filter runs, but its state stays zero, so no resetState()
    // is needed before comparing.
    usedShelf.process (0.0f, 0);
    usedShelf.setGain (0.81f);
    freshShelf.setGain (0.81f);
    for (float x : noise (256, 8, 0.5f))
        ASSERT_EQ (usedShelf.process (x, 0), freshShelf.process (x, 0));
}

TEST (ToneStage, ZeroGainBandsAreTransparent)
{
    PeakFilter peak;
    peak.init (48000.0f, 500.0f);
    peak.setQ (0.57f);
    HighShelfFilter shelf;
    shelf.init (48000.0f, 8000.0f);

    for (float x : noise (4096, 1, 1.0f))
    {
        // The peak band at 0 dB must pass the input bit for bit. The shelf is held only to within
        // 1e-6.
        EXPECT_EQ (peak.process (x, 0), x);
        EXPECT_NEAR (shelf.process (x, 1), x, 1e-6f);
    }
}

TEST (ToneStage, DarkLowPassAttenuatesAboveItsCutoff)
{
    LowPassFilter lowPass;
    lowPass.init (48000.0f, 4330.0f);
    lowPass.setQ (0.9f);
    auto run = [&lowPass] (float x) { return lowPass.process (x, 0); };
    // 100 Hz is far below the 4330 Hz corner, so the gain should be 0 dB to within 0.01.
    EXPECT_NEAR (responseDb (run, 100.0, 48000.0, 8192), 0.0, 0.01);
    EXPECT_NEAR (responseDb (run, 4330.0, 48000.0, 8192), 20.0 * std::log10 (0.9), 0.3); // Q sets the corner gain
    EXPECT_LT (responseDb (run, 15000.0, 48000.0, 8192), -15.0);
}

TEST (ToneStage, BassCrossingZeroSwitchesPairsWithinTheBlock)
{
    ToneStage stage;
    stage.prepare (48000.0);
    // Starts the bass at −6 so that the ramp to +6 within the block crosses zero.
    stage.eq1Smoother.setCurrentAndTargetValue (-6.0f);

    std::vector<float> block (9600, 0.0f);
    float* channels[] = { block.data() };
    // 9600 zero samples on one channel: the full 9600-step ramp at 48 kHz, so the bass ends at +6.
    stage.process (channels, 1, (int) block.size(), 6.0f, 0.0f);

    // At +6 the boost pair is set: bass boost 5 dB, low-mid cut −2.75 dB.
    EXPECT_FLOAT_EQ (stage.eq1BassBoostFilter.getGain(), 5.0f);
    EXPECT_FLOAT_EQ (stage.eq1LowMidCutFilter.getGain(), -2.75f);
    // The cut pair keeps the last gains of its side of zero.
    EXPECT_GT (stage.eq1LowMidBoostFilter.getGain(), 0.0f);
    EXPECT_LT (stage.eq1LowMidBoostFilter.getGain(), 0.01f);
    EXPECT_LE (stage.eq1BassCutFilter.getGain(), 0.0f);
}

TEST (ToneStage, SmoothersStepOncePerSampleOfEveryChannel)
{
    ToneStage stage;
    stage.prepare (48000.0); // 9600-step ramps

    // Two channels of 4800 frames make 9600 steps only if the smoothers step once per sample of
    // each channel. Stepping once per frame would leave them half-way.
    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    stage.process (buffer, 2, 6.0f, -6.0f);
    EXPECT_FALSE (stage.eq1Smoother.isSmoothing());
    EXPECT_FLOAT_EQ (stage.eq1Smoother.getCurrentValue(), 6.0f);
    EXPECT_FLOAT_EQ (stage.eq2Smoother.getCurrentValue(), -6.0f);

    // One channel of 4800 steps, from 6 towards 0, covers half the 9600-step ramp: 6 − 6·4800/9600
    // = 3.
    stage.process (buffer, 1, 0.0f, 0.0f);
    EXPECT_TRUE (stage.eq1Smoother.isSmoothing());
    EXPECT_NEAR (stage.eq1Smoother.getCurrentValue(), 3.0f, 1e-3f);
}

TEST (ToneStage, PrepareRetunesEveryFilterToTheHostRate)
{
    ToneStage stage;
    stage.prepare (44100.0);
    // Applies the controls after prepare(), so the gains are computed at the new rate.
    applyControls (stage, 4.9f, 2.7f);

    EXPECT_EQ (stage.eq2DarkLowPass.getSampleRate(), 44100.0f);
    EXPECT_EQ (stage.eq2AirShelf.getSampleRate(), 44100.0f);
    for (auto* band : { &stage.eq1BassBoostFilter, &stage.eq2PresenceFilter, &stage.voicingFilters[3] })
        EXPECT_NEAR (responseDb ([band] (float x) { return band->process (x, 0); }, band->getCentre(), 44100.0),
                     band->getGain(), 1e-3);
}

TEST (ToneStage, ChannelsKeepSeparateState)
{
    ToneStage stage;
    auto input = noise (512, 4, 0.5f);
    // The left channel gets the same signal as mono, and the right channel is silent.
    std::vector<float> mono = input, left = input, right (input.size(), 0.0f);
    float* monoChannels[] = { mono.data() };
    float* stereoChannels[] = { left.data(), right.data() };

    ToneStage other;
    stage.process (monoChannels, 1, (int) mono.size(), 3.0f, -2.0f);
    other.process (stereoChannels, 2, (int) left.size(), 3.0f, -2.0f);

    // Any sharing of state with the right channel would make left differ from mono.
    EXPECT_EQ (mono, left);
    // Zero in with zero state gives exact zeros out on the right channel.
    for (float s : right)
        EXPECT_EQ (s, 0.0f);
}

// Controls at rest run a block at a time, both channels side by side; sample by
// sample through processSample() is the stage's definition. Blocks of 700 cross the
// block-wide path's internal stretches; the channels carry different signals, the same
// signal, or one channel alone.
struct SettledCase
{
    const char* name;
    float eq1, eq2;
    int numChannels;
    bool sameSignal;
};

class SettledControls : public testing::TestWithParam<SettledCase> {};

TEST_P (SettledControls, BlocksMatchSampleBySampleProcessing)
{
    const auto& c = GetParam();
    ToneStage blockwise, sampleBySample;
    for (auto* stage : { &blockwise, &sampleBySample })
    {
        // No channels and no samples: this only hands the controls to the stage before prepare().
        stage->process (nullptr, 0, 0, c.eq1, c.eq2);
        stage->prepare (44100.0); // the smoothers start at rest on the controls
    }

    constexpr int blockSize = 700;
    const auto left = noise (4 * blockSize, 21, 0.8f);
    const auto right = c.sameSignal ? left : noise (4 * blockSize, 22, 0.8f);
    for (int start = 0; start < 4 * blockSize; start += blockSize)
    {
        std::vector<float> l (left.begin() + start, left.begin() + start + blockSize);
        std::vector<float> r (right.begin() + start, right.begin() + start + blockSize);
        // Copies taken before the block call; the sample-by-sample stage computes the expected
        // output from them.
        std::vector<float> expectedL = l, expectedR = r;
        float* channels[] = { l.data(), r.data() };
        blockwise.process (channels, c.numChannels, blockSize, c.eq1, c.eq2);
        for (int i = 0; i < blockSize; ++i)
        {
            // Per sample, channel 0 is processed before channel 1, matching a stage that steps its
            // controls sample by sample.
            expectedL[(size_t) i] = sampleBySample.processSample (expectedL[(size_t) i], 0, c.eq1, c.eq2);
            if (c.numChannels == 2)
                expectedR[(size_t) i] = sampleBySample.processSample (expectedR[(size_t) i], 1, c.eq1, c.eq2);
        }
        ASSERT_EQ (l, expectedL) << "block at " << start;
        ASSERT_EQ (r, expectedR) << "block at " << start;
    }
}

// Cases cover each sign of both controls, the same signal in both channels, and a single channel.
INSTANTIATE_TEST_SUITE_P (ToneStage, SettledControls,
                          testing::Values (SettledCase { "bassUpTrebleUp", 4.9f, 2.7f, 2, false },
                                           SettledCase { "bassUpTrebleDown", 2.0f, -4.0f, 2, false },
                                           SettledCase { "bassDownTrebleUp", -3.0f, 5.0f, 2, false },
                                           SettledCase { "bassDownTrebleDown", -3.0f, -3.0f, 2, false },
                                           SettledCase { "sameSignalInBoth", 4.9f, 2.7f, 2, true },
                                           SettledCase { "oneChannel", -1.5f, -6.0f, 1, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToneStage, SaturationBoundsFullScaleAndKeepsSilence)
{
    ToneStage stage;
    stage.prepare (48000.0);
    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    stage.process (buffer, 2, 6.0f, 6.0f);
    // Silence at full boost must stay exact silence.
    EXPECT_EQ (buffer.getMagnitude (0, 4096), 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            buffer.setSample (ch, i, (i / 50) % 2 == 0 ? 1.0f : -1.0f);
    stage.process (buffer, 2, 6.0f, 6.0f);
    // Saturation holds the peak at or below 0.95 while letting more than half of full scale
    // through.
    EXPECT_LE (buffer.getMagnitude (0, 4096), 0.95f);
    EXPECT_GT (buffer.getMagnitude (0, 4096), 0.5f);
}

TEST (ToneStage, ProcessNeitherAllocatesNorLocks)
{
    ToneStage stage;
    stage.prepare (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // An impulse, so the filters see a signal and not just zeros.
    buffer.setSample (0, 0, 1.0f);

    // Controls at rest take the block-wide path.
    ToneStage settled;
    // Settled at rest on 4.9 and −2.0, so that its calls under the guard take the block-wide path.
    settled.process (nullptr, 0, 0, 4.9f, -2.0f);
    settled.prepare (48000.0);

    zelvo::test::AllocationGuard guard;
    // Controls that differ from call to call keep the smoothers ramping, which exercises the
    // sample-by-sample path.
    stage.process (buffer, 2, -3.0f, 4.0f);
    stage.process (buffer, 2, 5.0f, -4.0f);
    settled.process (buffer, 2, 4.9f, -2.0f);
    settled.process (buffer, 1, 4.9f, -2.0f);
    // Confirms that the settled stage stayed at rest, so its two calls did take the block-wide
    // path.
    EXPECT_FALSE (settled.eq1Smoother.isSmoothing());
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}
} // namespace
