// Laws of the block processing that show at the engine's edges: the output gain, the
// gate's bypass edge, the surplus output channel, the tuner's silence and the
// standalone start-up fade. Two engines with the same settings run the same input and
// their outputs are compared, so the embedded models' own sound cancels out.
#include "engine/EqAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace
{
void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setLayout (EqAudioProcessor& engine, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    ASSERT_TRUE (engine.setBusesLayout (layout));
}

/** Fills the buffer's first `channels` channels with a sine continuing from `start`. */
void fillSine (juce::AudioBuffer<float>& buffer, int channels, long start, double frequencyHz, float amplitude)
{
    for (int channel = 0; channel < channels; ++channel)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (channel, k, amplitude * (float) std::sin (2.0 * std::numbers::pi * frequencyHz * (double) (start + k) / 48000.0));
}

void process (EqAudioProcessor& engine, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    engine.processBlock (buffer, midi);
}

/** Runs two engines block by block on the same stereo sine; check(block, a, b) sees
    each pair of processed blocks. */
void runSideBySide (EqAudioProcessor& a, EqAudioProcessor& b, int blocks, int blockSize, float amplitude,
                    const std::function<void (int, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&)>& check)
{
    juce::AudioBuffer<float> bufferA (2, blockSize), bufferB (2, blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        fillSine (bufferA, 2, (long) block * blockSize, 220.0, amplitude);
        fillSine (bufferB, 2, (long) block * blockSize, 220.0, amplitude);
        process (a, bufferA);
        process (b, bufferB);
        check (block, bufferA, bufferB);
    }
}

/** Checks b = a * gain(channel, k) wherever a carries sound. */
void expectRatio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                  const std::function<double (int, int)>& gain, double tolerance, const std::string& where)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < a.getNumSamples(); ++k)
        {
            const double reference = a.getSample (channel, k);
            if (std::abs (reference) < 1e-4)
                continue;
            ASSERT_NEAR (b.getSample (channel, k) / reference, gain (channel, k), tolerance)
                << where << ", channel " << channel << ", sample " << k;
        }
}

// 10^(o / 20): an amplitude ratio, reached over 0.2 s of smoother steps that the two
// channels share (9600 steps, 4800 stereo frames at 48000 Hz).
TEST (BlockProcessingLaw, OutputGainIsAnAmplitudeRatioRampedOverSharedSteps)
{
    for (float outputDb : { 6.0f, -12.0f, 20.0f })
    {
        EqAudioProcessor plain, gained;
        setParameter (gained, "output gain", outputDb);
        plain.prepareToPlay (48000.0, 480);
        gained.prepareToPlay (48000.0, 480);

        const double target = std::pow (10.0, outputDb / 20.0);
        runSideBySide (plain, gained, 14, 480, 0.1f, [&] (int block, const auto& a, const auto& b)
        {
            auto gain = [&] (int channel, int k)
            {
                const int step = block * 960 + channel * 480 + k + 1;
                return step >= 9600 ? target : 1.0 + (target - 1.0) * step / 9600.0;
            };
            expectRatio (a, b, gain, block < 10 ? 1e-3 * target : 1e-6 * target,
                         std::to_string (outputDb) + " dB, block " + std::to_string (block));
        });
    }
}

// "noise gate" at its two lowest steps, -100 and -99.9, leaves the gate out; from -99.8
// on it runs, and closes on a signal far below its threshold.
TEST (BlockProcessingLaw, GateIsBypassedUpToMinus99Point9AndRunsFromMinus99Point8)
{
    struct Case { float thresholdDb; bool runs; };
    for (const auto& c : { Case { -99.9f, false }, Case { -99.8f, true } })
    {
        EqAudioProcessor bypassed, tested;
        setParameter (bypassed, "noise gate", -100.0f);
        setParameter (tested, "noise gate", c.thresholdDb);
        bypassed.prepareToPlay (48000.0, 512);
        tested.prepareToPlay (48000.0, 512);

        bool identical = true;
        runSideBySide (bypassed, tested, 20, 512, 3.0e-6f, [&] (int, const auto& a, const auto& b)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int k = 0; k < 512; ++k)
                    identical = identical && a.getSample (channel, k) == b.getSample (channel, k);
        });
        EXPECT_EQ (identical, ! c.runs) << c.thresholdDb;
    }
}

// With a mono input and a stereo output, the host's channel 1 is an output only: it is
// cleared before anything reads it, so the tuner hears half of the input.
TEST (BlockProcessingLaw, SurplusOutputChannelIsClearedBeforeTheTunerListens)
{
    EqAudioProcessor engine;
    setLayout (engine, 1, 2);
    engine.prepareToPlay (48000.0, 512);
    engine.tunerEnabled.store (true);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 30; ++block)
    {
        fillSine (buffer, 1, (long) block * 512, 440.0, 0.4f);
        for (int k = 0; k < 512; ++k)
            buffer.setSample (1, k, 0.9f * (float) std::sin (0.3 * (block * 512 + k))); // left over in the host's buffer
        process (engine, buffer);
    }
    const auto reading = engine.pitchDetector.getReading();
    EXPECT_EQ (reading.midiNote.load(), 69);
    EXPECT_NEAR (reading.level.load(), 0.5 * 0.4 / std::sqrt (2.0), 0.005);
}

// While the tuner is open no model runs: nothing reaches the output but what the
// stages after the amp still hold, and from a fresh start that is nothing at all.
TEST (BlockProcessingLaw, TunerSilencesTheAmpPathAndTheInputReadingKeepsMoving)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    engine.tunerEnabled.store (true);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 10; ++block)
    {
        fillSine (buffer, 2, (long) block * 512, 220.0, 0.3f);
        process (engine, buffer);
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ (buffer.getMagnitude (channel, 0, 512), 0.0f) << "block " << block;
    }
    EXPECT_NEAR (engine.getInputLevel(), 20.0 * std::log10 (0.3 / std::sqrt (2.0)), 0.5);
    EXPECT_EQ (engine.getOutputLevel(), -100.0f);

    engine.tunerEnabled.store (false);
    fillSine (buffer, 2, 5120, 220.0, 0.3f);
    process (engine, buffer);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
}

TEST (BlockProcessingLaw, PrepareWhileMutedStartsSilent)
{
    EqAudioProcessor engine;
    engine.muted.store (true);
    engine.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    fillSine (buffer, 2, 0, 220.0, 0.3f);
    process (engine, buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

/** Makes the process look like the standalone application while it lives. */
struct StandaloneProgram
{
    StandaloneProgram() { juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; }; }
    ~StandaloneProgram() { juce::JUCEApplicationBase::createInstance = previous; }
    juce::JUCEApplicationBase::CreateInstanceFunction previous = juce::JUCEApplicationBase::createInstance;
};

// In the standalone program every prepare step fades the output in from silence over
// 0.3 s: 14400 frames at 48000 Hz, one step per frame for both channels.
TEST (BlockProcessingLaw, StandaloneOutputFadesInOverPointThreeSecondsAfterEveryPrepare)
{
    EqAudioProcessor plugIn, standalone;
    for (int round = 0; round < 2; ++round)
    {
        plugIn.prepareToPlay (48000.0, 480);
        {
            StandaloneProgram program;
            ASSERT_TRUE (juce::JUCEApplicationBase::isStandaloneApp());
            standalone.prepareToPlay (48000.0, 480);
        }
        runSideBySide (plugIn, standalone, 35, 480, 0.1f, [&] (int block, const auto& a, const auto& b)
        {
            auto gain = [block] (int, int k) { return std::min (1.0, (block * 480 + k + 1) / 14400.0); };
            expectRatio (a, b, gain, block < 30 ? 1e-4 : 0.0, "round " + std::to_string (round) + ", block " + std::to_string (block));
        });
    }
}
} // namespace

namespace
{
// Each opening of the tuner starts from a clean detector: no note and an empty ring
// until 2560 samples have been heard again.
TEST (BlockProcessingLaw, ReopeningTheTunerStartsAFreshDetection)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    long position = 0;
    auto run = [&] (int blocks)
    {
        for (int block = 0; block < blocks; ++block, position += 512)
        {
            fillSine (buffer, 2, position, 440.0, 0.3f);
            process (engine, buffer);
        }
    };

    engine.tunerEnabled.store (true);
    run (10);
    ASSERT_EQ (engine.pitchDetector.getReading().midiNote.load(), 69);

    engine.tunerEnabled.store (false);
    run (2);
    engine.tunerEnabled.store (true);
    run (4); // 2048 samples: the ring is full again, the first analysis not yet due
    EXPECT_FALSE (engine.pitchDetector.getReading().hasNote.load());
    run (1);
    EXPECT_EQ (engine.pitchDetector.getReading().midiNote.load(), 69);
}

// The output reading is the level of channel 0's rms over the block; a rising level is
// shown at once.
TEST (BlockProcessingLaw, OutputReadingIsTheRmsLevelOfChannelZero)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    double previousLevel = -200.0;
    int risingBlocks = 0;
    for (int block = 0; block < 12; ++block)
    {
        fillSine (buffer, 2, (long) block * 512, 220.0, 0.01f * (float) std::pow (1.5, block));
        process (engine, buffer);
        double sum = 0.0;
        for (int k = 0; k < 512; ++k)
            sum += (double) buffer.getSample (0, k) * buffer.getSample (0, k);
        const double level = 10.0 * std::log10 (sum / 512.0);
        if (block > 0 && level > previousLevel)
        {
            EXPECT_NEAR (engine.getOutputLevel(), level, 1e-3) << "block " << block;
            ++risingBlocks;
        }
        previousLevel = std::max (previousLevel, level);
    }
    EXPECT_GE (risingBlocks, 6);
}
} // namespace

namespace
{
// The cabinet runs on channel 0 and its result goes to every output channel: with a
// cabinet chosen the sound differs from the same chain with the cabinet off.
TEST (BlockProcessingLaw, CabinetShapesEveryOutputChannel)
{
    EqAudioProcessor withCabinet, withoutCabinet;
    setParameter (withoutCabinet, "ir selection", 18.0f);
    withoutCabinet.updateIRSelection();
    for (auto* engine : { &withCabinet, &withoutCabinet })
    {
        setParameter (*engine, "reverb", 0.0f);
        engine->prepareToPlay (48000.0, 512);
    }

    double difference = 0.0;
    runSideBySide (withCabinet, withoutCabinet, 10, 512, 0.1f, [&] (int, const auto& a, const auto& b)
    {
        for (int k = 0; k < 512; ++k)
        {
            ASSERT_EQ (a.getSample (0, k), a.getSample (1, k));
            difference = std::max (difference, (double) std::abs (a.getSample (0, k) - b.getSample (0, k)));
        }
    });
    EXPECT_GT (difference, 1e-3);
}
} // namespace
