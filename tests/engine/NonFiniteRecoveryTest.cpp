// NaN and infinities: in the host's input, in a stage's state, and in the host's rate.
// The host must never receive a non-finite sample, and the sound comes back by itself.
#include "tests/engine/EngineFaultAccess.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace
{
using Access = EqAudioProcessorFaultAccess;
using Stage = EqAudioProcessorFaultAccess::Stage;

// At 48 kHz this is 100 blocks per second, so the tests' block counts read as tenths of a second:
// 50 blocks are 0.5 s and 150 are 1.5 s.
constexpr int blockSize = 480;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The plain value is mapped to the parameter's 0 to 1 range before it is set, so callers pass
// values such as -60 dB directly; the id must name an existing parameter, since the pointer is
// used unchecked.
void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Input and output get the same set; any count other than 1 gives stereo. A failed ASSERT here
// leaves only this helper, not the calling test.
void useLayout (EqAudioProcessor& engine, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (engine.setBusesLayout (layout));
}

/** A guitar-like input: 110 Hz and its octave, a little apart on the two sides. */
float inputSample (int channel, int64_t k, double rate)
{
    // Time is in seconds from an absolute sample index, so consecutive calls continue one
    // waveform. The 0.3 rad phase per channel keeps the two sides apart, and the peak stays at or
    // below 0.3.
    const double t = (double) k / rate;
    return (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t + 0.3 * channel)
                    + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
}

/** Runs blocks of the input through the engine and returns every output sample, channel
    by channel. `edit` may change a block's input before it goes in. */
std::vector<std::vector<float>> render (EqAudioProcessor& engine, int channels, double rate, int64_t start, int numBlocks,
                                        const std::function<void (juce::AudioBuffer<float>&, int64_t)>& edit = {})
{
    // Each channel grows by blockSize samples per block, so it ends with numBlocks * blockSize
    // samples, e.g. 150 * 480 = 72000.
    std::vector<std::vector<float>> out ((size_t) channels);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < numBlocks; ++block)
    {
        // Absolute index of the block's first sample, e.g. start 24000 and block 2 give 24960;
        // both the input and the edit use it.
        const int64_t first = start + (int64_t) block * blockSize;
        for (int channel = 0; channel < channels; ++channel)
            for (int k = 0; k < blockSize; ++k)
                buffer.setSample (channel, k, inputSample (channel, first + k, rate));
        // The edit runs after the clean input is written, so what it sets replaces the signal for
        // that block.
        if (edit)
            edit (buffer, first);
        // The engine works in place, so the output is read back from the same buffer.
        engine.processBlock (buffer, midi);
        for (int channel = 0; channel < channels; ++channel)
            out[(size_t) channel].insert (out[(size_t) channel].end(), buffer.getReadPointer (channel),
                                          buffer.getReadPointer (channel) + blockSize);
    }
    return out;
}

int64_t countNonFinite (const std::vector<std::vector<float>>& out)
{
    int64_t count = 0;
    for (const auto& channel : out)
        for (auto x : channel)
            count += std::isfinite (x) ? 0 : 1;
    return count;
}

/** Largest difference between two renders from sample `from` on. */
float largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, size_t from)
{
    // The loop runs over a's lengths; b must have at least as many channels and samples.
    float largest = 0.0f;
    for (size_t channel = 0; channel < a.size(); ++channel)
        for (size_t k = from; k < a[channel].size(); ++k)
            largest = std::max (largest, std::abs (a[channel][k] - b[channel][k]));
    return largest;
}

double rms (const std::vector<float>& samples, size_t from, size_t to)
{
    double power = 0.0;
    for (size_t k = from; k < to; ++k)
        power += (double) samples[k] * samples[k];
    // The max with 1 keeps an empty range (from == to) from dividing by zero; it then returns 0.
    return std::sqrt (power / (double) std::max<size_t> (1, to - from));
}

/** RMS of (a - b) over RMS of b, samples [from, to). */
double relativeError (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    double error = 0.0, power = 0.0;
    for (size_t k = from; k < to; ++k)
    {
        error += ((double) a[k] - b[k]) * ((double) a[k] - b[k]);
        power += (double) b[k] * b[k];
    }
    // The result is relative: 1e-3 means an error RMS one thousandth of the twin's RMS over the
    // same range.
    return std::sqrt (error / power);
}
} // namespace

TEST (NonFiniteInput, NeverReachesAStageAndTheOutputIsTheCleanTwins)
{
    // Each case injects samples one second in; the twin gets zeros in their place.
    struct Case
    {
        const char* label;
        double rate;
        int channels;
        int64_t first, count; // injected sample range
        // Bit 0 selects the left channel and bit 1 the right, so 3 injects on both and in mono
        // only bit 0 counts.
        int channelMask;      // 1 left, 2 right
        float value;
        bool tunerOpen;
    };
    const Case cases[] = {
        { "one NaN on the left", 48000.0, 2, 48000, 1, 1, notANumber, false },
        { "+inf on both sides, resampled at 44.1 kHz", 44100.0, 2, 44100, 1, 3, infinity, false },
        { "a 1000-sample burst of -inf on the right", 48000.0, 2, 48000, 1000, 2, -infinity, false },
        { "a whole block of NaN in mono", 48000.0, 1, 48000, blockSize, 1, notANumber, false },
        { "NaN while the tuner is open", 48000.0, 2, 48000, 10, 3, notANumber, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Dirty and twin get the same edit with different values, so the only difference between
        // the engines is c.value against 0.0f at the same indices, e.g. indices 48000 to 48999 on
        // the right for the burst case.
        auto inject = [&c] (float replacement)
        {
            return [&c, replacement] (juce::AudioBuffer<float>& buffer, int64_t first)
            {
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    if ((c.channelMask >> channel) & 1)
                        for (int k = 0; k < buffer.getNumSamples(); ++k)
                            if (first + k >= c.first && first + k < c.first + c.count)
                                buffer.setSample (channel, k, replacement);
            };
        };

        // Both engines are set up identically, including the tuner flag, before any block runs.
        EqAudioProcessor dirty, twin;
        for (auto* engine : { &dirty, &twin })
        {
            useLayout (*engine, c.channels);
            engine->prepareToPlay (c.rate, blockSize);
            engine->tunerEnabled.store (c.tunerOpen);
        }

        // Integer division drops a partial block: 48000 gives 120000 / 480 = 250 blocks, 44100
        // gives 110250 / 480 = 229 blocks.
        const int blocks = (int) (2.5 * c.rate) / blockSize;
        std::vector<std::vector<float>> dirtyOut ((size_t) c.channels), twinOut ((size_t) c.channels);
        bool overloadShown = false;
        // One block per render call keeps the engines in step and lets the input meter be read
        // right after the block holding the first bad sample.
        for (int block = 0; block < blocks; ++block)
        {
            const int64_t start = (int64_t) block * blockSize;
            const auto a = render (dirty, c.channels, c.rate, start, 1, inject (c.value));
            const auto b = render (twin, c.channels, c.rate, start, 1, inject (0.0f));
            for (size_t channel = 0; channel < a.size(); ++channel)
            {
                dirtyOut[channel].insert (dirtyOut[channel].end(), a[channel].begin(), a[channel].end());
                twinOut[channel].insert (twinOut[channel].end(), b[channel].begin(), b[channel].end());
            }
            // This matches only the block containing c.first; the meter read after that block must
            // be at 0 or above.
            if (start <= c.first && c.first < start + blockSize)
                overloadShown = dirty.getInputLevel() >= 0.0f;
        }

        EXPECT_EQ (countNonFinite (dirtyOut), 0);
        EXPECT_TRUE (overloadShown) << "the input meter shows the bad block as an overload";
        // The comparison starts one second after the last injected sample, e.g. 48000 + 1000 +
        // 48000 = 97000 for the burst case.
        const auto oneSecondLater = (size_t) (c.first + c.count + (int64_t) c.rate);
        EXPECT_LE (largestDifference (dirtyOut, twinOut, oneSecondLater), 1.0e-6f);
        if (! c.tunerOpen) // the amp path is silent while the tuner is open
        {
            // Without this, two silent outputs would also pass the difference check above.
            EXPECT_GT (rms (twinOut[0], oneSecondLater, twinOut[0].size()), 0.01) << "not two silent outputs";
        }

        if (c.tunerOpen)
        {
            // The tuner must read the 110 Hz fundamental again, within 2 Hz, by the end of the 2.5
            // s run.
            const auto reading = dirty.pitchDetector.getReading();
            EXPECT_TRUE (reading.hasNote.load()) << "the tuner reads again after the bad samples";
            EXPECT_NEAR (reading.frequencyHz.load(), 110.0f, 2.0f);
        }
    }
}

TEST (NonFiniteState, IsClearedOnTheAudioThreadBeforeTheHostSeesIt)
{
    struct Case { Stage stage; const char* label; double rate; int channels; float reverb; double tolerance; };
    // Tolerances (RMS error over the twin's RMS, 1.0 to 1.5 s after the fault) stand
    // for what a cleared state leaves: the twin's older reverb tail. Measured: 1.2e-5
    // for most, 8e-5 through the resampler, 2.8e-3 for the reverb at 0.3.
    const Case cases[] = {
        { Stage::gateDetector, "gate detector", 48000.0, 2, 0.01f, 1.0e-3 },
        { Stage::ampModel, "amp model history", 48000.0, 2, 0.01f, 1.0e-3 },
        { Stage::ampResampler, "resampler history", 44100.0, 2, 0.01f, 1.0e-3 },
        { Stage::toneFilters, "tone filters", 48000.0, 2, 0.01f, 1.0e-3 },
        { Stage::cabinet, "cabinet convolution", 48000.0, 2, 0.01f, 1.0e-3 },
        { Stage::pingPongDelay, "ping-pong delay line", 48000.0, 2, 0.01f, 1.0e-3 },
        { Stage::monoDelay, "mono delay line", 48000.0, 1, 0.01f, 1.0e-3 },
        { Stage::reverbRing, "reverb tail ring", 48000.0, 2, 0.3f, 2.0e-2 },
    };

    // The twin never sees a fault, so one render per configuration serves every case.
    std::map<std::tuple<double, int, float>, std::vector<std::vector<float>>> twins;
    // After warm-up the render covers 1.5 s at 48 kHz, enough for the 1.0 to 1.5 s window checked
    // below.
    const int warmUpBlocks = 50, blocksAfter = 150; // 0.5 s, then 1.5 s
    // The reverb amount is set before prepareToPlay so both engines start from the same prepared
    // state.
    auto prepared = [] (EqAudioProcessor& engine, const Case& c)
    {
        useLayout (engine, c.channels);
        setParameter (engine, "reverb", c.reverb);
        engine.prepareToPlay (c.rate, blockSize);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Cases that differ only in their stage share a twin: the six 48 kHz stereo cases at
        // reverb 0.01 all use one render.
        const auto key = std::make_tuple (c.rate, c.channels, c.reverb);
        if (twins.count (key) == 0)
        {
            // The twin gets the same warm-up and then the same sample range as the faulted engine,
            // so the two outputs line up sample for sample.
            EqAudioProcessor twin;
            prepared (twin, c);
            render (twin, c.channels, c.rate, 0, warmUpBlocks);
            twins[key] = render (twin, c.channels, c.rate, (int64_t) warmUpBlocks * blockSize, blocksAfter);
        }

        EqAudioProcessor engine;
        prepared (engine, c);
        render (engine, c.channels, c.rate, 0, warmUpBlocks);
        // The model and the cabinet must be running before the fault, or poisoning them would not
        // reach the output.
        ASSERT_TRUE (Access::ampModelRuns (engine));
        ASSERT_TRUE (Access::cabinetRuns (engine));
        Access::poison (engine, c.stage);
        // This check runs only for stages whose state Access can report; the later isFinite check
        // runs for every case.
        if (Access::canTell (c.stage))
        {
            ASSERT_FALSE (Access::isFinite (engine, c.stage));
        }

        // The render starts where the warm-up stopped, so the input carries on without a jump.
        const auto out = render (engine, c.channels, c.rate, (int64_t) warmUpBlocks * blockSize, blocksAfter);
        EXPECT_EQ (countNonFinite (out), 0);
        EXPECT_TRUE (Access::isFinite (engine, c.stage));
        // The window covers samples [rate, 1.5 * rate) after the fault, i.e. 48000 to 72000 at 48
        // kHz, on the first channel only.
        const auto oneSecond = (size_t) c.rate;
        EXPECT_LE (relativeError (out[0], twins[key][0], oneSecond, oneSecond + (size_t) (0.5 * c.rate)), c.tolerance);
    }
}

TEST (NonFiniteState, APrepareStepClearsWhatItWouldOtherwiseCarryOn)
{
    struct Case { Stage stage; const char* label; double rate; int channels; };
    const Case cases[] = {
        { Stage::gateDetector, "gate detector", 48000.0, 2 },
        { Stage::ampResampler, "resampler history", 44100.0, 2 },
        { Stage::monoDelay, "mono delay line", 48000.0, 1 },
        { Stage::reverbRing, "reverb tail ring", 48000.0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EqAudioProcessor engine;
        useLayout (engine, c.channels);
        // A reverb of 0.3 gives the reverb ring a tail to carry on through a prepare step.
        setParameter (engine, "reverb", 0.3f);
        engine.prepareToPlay (c.rate, blockSize);
        render (engine, c.channels, c.rate, 0, 10);
        Access::poison (engine, c.stage);
        ASSERT_FALSE (Access::isFinite (engine, c.stage));

        // The same rate and block size are used again, so only the clearing done by the prepare
        // step is tested.
        engine.prepareToPlay (c.rate, blockSize);
        EXPECT_TRUE (Access::isFinite (engine, c.stage));
        const auto out = render (engine, c.channels, c.rate, 0, 100);
        EXPECT_EQ (countNonFinite (out), 0);
        // The prepare step cleared the state itself, so no fade-in request may be left pending for
        // processBlock.
        EXPECT_FALSE (engine.fadeInRequested.load()) << "nothing was left for the audio thread to clear";
    }
}

TEST (UnusableSampleRate, SilencesTheEngineUntilAUsablePrepareStep)
{
    struct Case { const char* label; double rate; int block; bool sounds; };
    const Case cases[] = {
        { "rate 0", 0.0, 512, false },
        { "negative rate", -44100.0, 512, false },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), 512, false },
        { "infinite rate", std::numeric_limits<double>::infinity(), 512, false },
        { "a rate no interface offers", 1.0e12, 512, false },
        { "block size 0", 48000.0, 0, true },
        { "negative block size", 48000.0, -1, true },
    };
    // Each case starts from a prepare at 44.1 kHz, so "the last usable rate" is known to be 44100.
    EqAudioProcessor engine; // one engine through every case: each ends with a usable prepare
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        engine.prepareToPlay (44100.0, 512);
        // The unusable prepare step must not throw.
        EXPECT_NO_THROW (engine.prepareToPlay (c.rate, c.block));

        // The input is generated at 48 kHz whatever rate was prepared, since only output silence
        // or sound is checked.
        const auto out = render (engine, 2, 48000.0, 0, 20);
        EXPECT_EQ (countNonFinite (out), 0);
        // Rate cases must give an output RMS of exactly 0; block sizes of 0 and -1 must still give
        // sound.
        EXPECT_EQ (rms (out[0], 0, out[0].size()) > 0.0, c.sounds);
        if (! c.sounds)
        {
            // Both meters must show -100 while the engine is silenced.
            EXPECT_EQ (engine.getInputLevel(), -100.0f);
            EXPECT_EQ (engine.getOutputLevel(), -100.0f);
            EXPECT_EQ (engine.hostSampleRate.load(), 44100.0) << "the last usable rate stays";
        }

        // A usable prepare step must bring the sound back within 20 blocks, for every case.
        engine.prepareToPlay (48000.0, 512);
        const auto after = render (engine, 2, 48000.0, 0, 20);
        EXPECT_EQ (countNonFinite (after), 0);
        EXPECT_GT (rms (after[0], 0, after[0].size()), 0.0);
    }
}

TEST (NonFiniteRecovery, NoNewPathAllocatesLocksOrFrees)
{
    // The fault runs once, at block 10, with the engine and the block's input buffer.
    struct Case { const char* label; double rate; std::function<void (EqAudioProcessor&, juce::AudioBuffer<float>&)> fault; };
    const Case cases[] = {
        { "NaN input, resampled", 44100.0, [] (EqAudioProcessor&, juce::AudioBuffer<float>& buffer) { buffer.setSample (0, 7, notANumber); } },
        { "inf input with the tuner open", 48000.0, [] (EqAudioProcessor& engine, juce::AudioBuffer<float>& buffer)
          { engine.tunerEnabled.store (true); buffer.setSample (1, 3, infinity); } },
        { "a poisoned model and cabinet", 44100.0, [] (EqAudioProcessor& engine, juce::AudioBuffer<float>&)
          {
              // The pause is held only for the fault's own work, so the guard judges the
              // processBlock that follows.
              zelvo::test::AllocationGuardPause pause;
              Access::poison (engine, Stage::ampModel);
              Access::poison (engine, Stage::cabinet);
              Access::poison (engine, Stage::pingPongDelay);
          } },
        { "a poisoned gate", 48000.0, [] (EqAudioProcessor& engine, juce::AudioBuffer<float>&)
          {
              zelvo::test::AllocationGuardPause pause;
              Access::poison (engine, Stage::gateDetector);
          } },
        { "after a prepare at rate 0", 48000.0, [] (EqAudioProcessor& engine, juce::AudioBuffer<float>&)
          {
              zelvo::test::AllocationGuardPause pause;
              // The engine is prepared at rate 0 inside the block, so the next processBlock runs
              // in the silenced state.
              engine.prepareToPlay (0.0, 256);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EqAudioProcessor engine;
        // With the gate at -60 and the delay mix at 0.5, the gate and delay paths are exercised
        // while the guard watches.
        setParameter (engine, "noise gate", -60.0f);
        setParameter (engine, "delay mix", 0.5f);
        engine.prepareToPlay (c.rate, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The fault comes after 10 clean blocks, and the 9 blocks after it check recovery as well
        // as the faulted block.
        for (int block = 0; block < 20; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int k = 0; k < 256; ++k)
                    buffer.setSample (channel, k, inputSample (channel, block * 256 + k, c.rate));
            // The guard is created after the input is written, so filling the buffer is outside
            // what it measures.
            zelvo::test::AllocationGuard guard;
            if (block == 10)
                c.fault (engine, buffer);
            engine.processBlock (buffer, midi);
            // An ASSERT ends the whole test at the first block that fails, and the message names
            // the block.
            ASSERT_TRUE (guard.isClean()) << "block " << block << ": " << guard.describe();
            // Every output sample of every block must be finite, including the faulted block.
            for (int channel = 0; channel < 2; ++channel)
                for (int k = 0; k < 256; ++k)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (channel, k)));
        }
    }
}
