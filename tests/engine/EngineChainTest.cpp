// The engine's signal chain, prepare step, model selection and cabinets, driven as a
// host would. Models are tiny gain-only models the tests build, so the output tells
// which one runs.
#include "engine/EqAudioProcessor.h"

#include "AllocationGuard.h"
#include "nam/ModelFactory.h"

#include <gtest/gtest.h>

#include <thread>

struct EqAudioProcessorTestAccess
{
    /** Replaces the embedded models by gain-only models: amp model k multiplies by
        (k + 1) / 100, the boost by 2. */
    static void useGainModels (EqAudioProcessor& engine, bool withBoost = true)
    {
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
            engine.ampModels[(size_t) k] = gainModel ((float) (k + 1) / 100.0f);
        engine.boostModel = withBoost ? gainModel (2.0f) : nullptr;
        engine.stagedAmpModel.store (engine.ampModels[0].get());
        engine.previousAmpModel = engine.ampModels[0].get();
        engine.currentAmpModel = nullptr;
    }

    static std::shared_ptr<nam::DSP> gainModel (float gain)
    {
        nam::dspData data;
        data.version = "0.5.4";
        data.architecture = "Linear";
        data.config = { { "receptive_field", 1 }, { "bias", false } };
        data.weights = { gain };
        data.expected_sample_rate = 48000.0;
        return nam::get_dsp (data);
    }

    static int currentModelIndex (const EqAudioProcessor& engine)
    {
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
            if (engine.ampModels[(size_t) k].get() == engine.currentAmpModel)
                return k;
        return -1;
    }

    static int stagedModelIndex (const EqAudioProcessor& engine)
    {
        const auto* staged = engine.stagedAmpModel.load();
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
            if (engine.ampModels[(size_t) k].get() == staged)
                return k;
        return staged == nullptr ? -2 : -1;
    }

    static uint32_t crossfadePosition (const EqAudioProcessor& engine) { return engine.crossfadePosition; }
    static int fadeInLength (const EqAudioProcessor& engine) { return engine.fadeInLength; }
    static int crossfadeLength (const EqAudioProcessor& engine) { return engine.crossfadeLength; }
    static int meterRampSteps (EqAudioProcessor& engine)
    {
        auto copy = engine.inputMeter;
        copy.setCurrentAndTargetValue (0.0f);
        copy.setTargetValue (-1.0f);
        int steps = 0;
        while (copy.isSmoothing())
        {
            copy.getNextValue();
            ++steps;
        }
        return steps;
    }
    static bool cabinetRuns (const EqAudioProcessor& engine) { return engine.currentIR != nullptr && engine.irEnabled.load(); }
    static const dsp::ImpulseResponse* currentIR (const EqAudioProcessor& engine) { return engine.currentIR; }
};

namespace
{
using Access = EqAudioProcessorTestAccess;

void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A neutral chain: gate off, no reverb, no delay, cabinet off, boost off. */
void makeNeutral (EqAudioProcessor& engine)
{
    setParameter (engine, "noise gate", -100.0f);
    setParameter (engine, "reverb", 0.0f);
    setParameter (engine, "delay mix", 0.0f);
    setParameter (engine, "is gain 2", 0.0f);
    setParameter (engine, "ir selection", 18.0f);
    engine.updateIRSelection();
}

void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int inputChannels)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (channel, k, channel < inputChannels ? amplitude * std::sin (0.05f * (float) k) : 0.0f);
}

void process (EqAudioProcessor& engine, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    engine.processBlock (buffer, midi);
}

class CapturingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};
} // namespace

TEST (EnginePrepare, WritesTheLogLineAndDerivesLengthsFromTheRate)
{
    struct Case { double rate; int block; const char* line; int fadeIn; int crossfade; int meterSteps; };
    const Case cases[] = {
        { 48000.0, 512, "=== Zelvo prepareToPlay === sampleRate: 48000 samplesPerBlock: 512", 24000, 9600, 24000 },
        { 44100.0, 512, "=== Zelvo prepareToPlay === sampleRate: 44100 samplesPerBlock: 512", 22050, 8820, 22050 },
        { 96000.0, 0, "=== Zelvo prepareToPlay === sampleRate: 96000 samplesPerBlock: 0", 48000, 19200, 48000 },
    };
    for (const auto& c : cases)
    {
        EqAudioProcessor engine;
        CapturingLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        engine.prepareToPlay (c.rate, c.block);
        juce::Logger::setCurrentLogger (nullptr);

        ASSERT_EQ (logger.lines.size(), 1);
        EXPECT_EQ (logger.lines[0], c.line);
        EXPECT_EQ (Access::fadeInLength (engine), c.fadeIn);
        EXPECT_EQ (Access::crossfadeLength (engine), c.crossfade);
        EXPECT_EQ (Access::meterRampSteps (engine), c.meterSteps);
        EXPECT_EQ (engine.getInputLevel(), -100.0f) << "readings start at the floor and are published by the next block";
    }
}

TEST (EngineChain, InputLevelShowsThePowerRatioGainAndTheMonoSum)
{
    struct Case { float inputGainDb; float left, right; float expectedDb; };
    const Case cases[] = {
        { 0.0f, 0.5f, 0.5f, -6.0206f },            // a constant of 0.5
        { 0.0f, 0.5f, 0.0f, -12.0412f },           // one-sided stereo: half of channel 0
        { 20.0f, 0.005f, 0.005f, -6.0206f },       // +20 dB multiplies by 100
        { -20.0f, 0.5f, 0.5f, -46.0206f },         // -20 dB multiplies by 0.01
    };
    for (const auto& c : cases)
    {
        EqAudioProcessor engine;
        Access::useGainModels (engine);
        setParameter (engine, "input gain", c.inputGainDb);
        engine.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        // The gain ramps to its new value over 0.2 s (9600 steps shared by two channels);
        // a falling reading then takes 0.5 s more to settle.
        for (int block = 0; block < 60; ++block)
        {
            for (int k = 0; k < 512; ++k)
            {
                buffer.setSample (0, k, c.left);
                buffer.setSample (1, k, c.right);
            }
            process (engine, buffer);
        }
        EXPECT_NEAR (engine.getInputLevel(), c.expectedDb, 0.01) << c.inputGainDb << " dB";
    }
}

TEST (EngineChain, MeterFallsLinearlyToTheFloorOverHalfASecond)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    engine.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    for (int k = 0; k < 480; ++k)
        buffer.setSample (0, k, 1.0f), buffer.setSample (1, k, 1.0f);
    process (engine, buffer);
    EXPECT_NEAR (engine.getInputLevel(), 0.0f, 1e-4);

    // Each block first advances the fall by its length, then takes its own reading:
    // after 25 silent blocks of 10 ms the fall has run for 24 of them (240 ms of 500).
    for (int block = 0; block < 25; ++block)
    {
        buffer.clear();
        process (engine, buffer);
    }
    EXPECT_NEAR (engine.getInputLevel(), -48.0f, 0.01f);
    for (int block = 0; block < 26; ++block)
    {
        buffer.clear();
        process (engine, buffer);
    }
    EXPECT_EQ (engine.getInputLevel(), -100.0f);
}

TEST (EngineChain, AmpGainSelectsTheModelByHalfSteps)
{
    struct Case { float gain; int index; bool smooth; };
    const Case cases[] = {
        { 1.0f, 0, true }, { 1.4f, 0, false }, { 1.5f, 1, true }, { 7.5f, 13, true },
        { 7.7f, 13, false }, { 9.9f, 17, false }, { 10.0f, 18, true },
    };
    for (const auto& c : cases)
    {
        EqAudioProcessor engine;
        Access::useGainModels (engine);
        setParameter (engine, "amp smooth", 0.0f);
        setParameter (engine, "amp gain", c.gain);
        engine.updateAmpModel();
        EXPECT_EQ (Access::stagedModelIndex (engine), c.index) << c.gain;
        EXPECT_EQ (engine.valueTreeState.getRawParameterValue ("amp smooth")->load() > 0.5f, c.smooth) << c.gain;
    }
}

TEST (EngineChain, CrossfadeRunsForPointTwoSecondsThenAsksForAmpSmoothOff)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    engine.prepareToPlay (48000.0, 512); // stages the gain-8.0 model with a request
    ASSERT_EQ (Access::stagedModelIndex (engine), 14);

    juce::AudioBuffer<float> buffer (2, 512);
    int processed = 0;
    while (processed + 512 <= 9600)
    {
        fillSine (buffer, 0.1f, 2);
        process (engine, buffer);
        processed += 512;
        ASSERT_FALSE (engine.ampSmoothClearRequested.load()) << processed;
    }
    EXPECT_EQ (Access::currentModelIndex (engine), 14);
    EXPECT_EQ (Access::crossfadePosition (engine), (uint32_t) processed);

    fillSine (buffer, 0.1f, 2);
    process (engine, buffer); // the fade ends inside this block
    EXPECT_TRUE (engine.ampSmoothClearRequested.load());
    EXPECT_EQ (Access::crossfadePosition (engine), 0u);

    engine.clearAmpSmoothIfRequested();
    EXPECT_FALSE (engine.ampSmoothClearRequested.load());
    EXPECT_LT (engine.valueTreeState.getRawParameterValue ("amp smooth")->load(), 0.5f);
}

TEST (EngineChain, AGainOffTheHalfStepSwitchesAtTheNextBlockWithoutFade)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    setParameter (engine, "amp gain", 7.7f);
    engine.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    fillSine (buffer, 0.1f, 2);
    process (engine, buffer);
    EXPECT_EQ (Access::currentModelIndex (engine), 13);
    EXPECT_EQ (Access::crossfadePosition (engine), 0u);
}

TEST (EngineChain, MuteSilencesStereoAfter720Frames)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    engine.prepareToPlay (48000.0, 720);
    juce::AudioBuffer<float> buffer (2, 720);
    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);

    engine.muted.store (true);
    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);
    EXPECT_GT (std::abs (buffer.getSample (0, 100)), 0.0f);

    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < 720; ++k)
            ASSERT_EQ (buffer.getSample (channel, k), 0.0f) << channel << " " << k;
}

TEST (EngineChain, FadeInRampsFromSilenceOverHalfASecond)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    engine.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);

    engine.fadeInRequested.store (true);
    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);
    EXPECT_TRUE (engine.fadeInRequested.load());

    int processed = 512;
    while (processed < 24000)
    {
        fillSine (buffer, 0.5f, 2);
        process (engine, buffer);
        processed += 512;
    }
    EXPECT_FALSE (engine.fadeInRequested.load());
}

TEST (EngineChain, BlocksLongerThanTheWorkBuffersEqualShorterBlocks)
{
    auto render = [] (int blockSize)
    {
        EqAudioProcessor engine;
        Access::useGainModels (engine);
        engine.prepareToPlay (48000.0, blockSize);
        juce::AudioBuffer<float> all (2, 20000);
        fillSine (all, 0.3f, 2);
        for (int start = 0; start < 20000; start += blockSize)
        {
            const int n = std::min (blockSize, 20000 - start);
            juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), 2, start, n);
            process (engine, view);
        }
        return all;
    };
    const auto whole = render (20000);
    const auto chunked = render (8192);
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < 20000; ++k)
            ASSERT_EQ (whole.getSample (channel, k), chunked.getSample (channel, k)) << k;
}

TEST (EngineChain, NoPathAllocatesLocksOrFrees)
{
    struct Case { const char* label; double rate; int inputs, outputs; bool tuner, boost, cabinet, crossfade; };
    const Case cases[] = {
        { "stereo, everything on", 48000.0, 2, 2, false, true, true, true },
        { "stereo, boost and cabinet off", 48000.0, 2, 2, false, false, false, false },
        { "mono to stereo", 48000.0, 1, 2, false, true, true, true },
        { "mono to mono", 48000.0, 1, 1, false, true, true, false },
        { "tuner open", 48000.0, 2, 2, true, true, true, true },
        { "resampled at 44100", 44100.0, 2, 2, false, true, true, true },
        { "resampled at 96000", 96000.0, 2, 2, false, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EqAudioProcessor engine;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (c.outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        ASSERT_TRUE (engine.setBusesLayout (layout));
        Access::useGainModels (engine);
        setParameter (engine, "is gain 2", c.boost ? 1.0f : 0.0f);
        setParameter (engine, "ir selection", c.cabinet ? 3.0f : 18.0f);
        setParameter (engine, "delay mix", 0.5f);
        setParameter (engine, "reverb", 0.5f);
        setParameter (engine, "noise gate", -60.0f);
        engine.prepareToPlay (c.rate, 256);
        engine.tunerEnabled.store (c.tuner);

        juce::AudioBuffer<float> buffer (std::max (c.inputs, c.outputs), 256);
        for (int block = 0; block < 40; ++block)
        {
            if (block == 20 && c.crossfade)
            {
                setParameter (engine, "amp gain", 3.0f);
                engine.updateAmpModel();
            }
            fillSine (buffer, 0.2f, c.inputs);
            zelvo::test::AllocationGuard guard;
            process (engine, buffer);
            ASSERT_TRUE (guard.isClean()) << "block " << block << ": " << guard.describe();
        }
    }
}

TEST (EngineCabinets, FactoryListAndFirstCabinetAfterConstruction)
{
    EqAudioProcessor engine;
    ASSERT_EQ (engine.factoryIRBox.getNumItems(), 19);
    EXPECT_EQ (engine.factoryIRBox.getItemText (0), "Zelvo 1");
    EXPECT_EQ (engine.factoryIRBox.getItemText (17), "Zelvo 18");
    EXPECT_EQ (engine.factoryIRBox.getItemText (18), "Off");
    EXPECT_EQ (engine.factoryIRBox.getItemId (18), 19);
    EXPECT_EQ (engine.factoryIRBox.getSelectedId(), 1);
    EXPECT_EQ (engine.customIRBox.getNumItems(), 0);
    EXPECT_EQ (engine.customIRBox.getTextWhenNothingSelected(), "Custom IRs");
    EXPECT_TRUE ((bool) engine.valueTreeState.state["lastTouchedDropdown"]);

    juce::AudioBuffer<float> buffer (2, 64);
    fillSine (buffer, 0.1f, 2);
    process (engine, buffer);
    EXPECT_EQ (Access::cabinetRuns (engine), engine.getFactoryIR (0) != nullptr);
    EXPECT_EQ (Access::currentIR (engine), engine.getFactoryIR (0).get());
}

TEST (EngineCabinets, CustomFolderListsWavFilesInNameOrder)
{
    const auto folder = juce::File::createTempFile ("irs");
    ASSERT_TRUE (folder.createDirectory());
    auto writeWav = [] (const juce::File& file, double rate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
        juce::AudioBuffer<float> impulse (1, 64);
        impulse.clear();
        impulse.setSample (0, 0, 0.5f);
        writer->writeFromAudioSampleBuffer (impulse, 0, 64);
    };
    writeWav (folder.getChildFile ("b.wav"), 48000.0);
    writeWav (folder.getChildFile ("A.wav"), 44100.0);
    writeWav (folder.getChildFile ("c.WAV"), 48000.0);
    folder.getChildFile ("notes.txt").replaceWithText ("not a cabinet");
    folder.getChildFile ("sub").createDirectory();
    writeWav (folder.getChildFile ("sub").getChildFile ("d.wav"), 48000.0);

    EqAudioProcessor engine;
    const auto texts = engine.loadCustomIRFolder (folder.getChildFile ("b.wav").getFullPathName());
    EXPECT_EQ (texts, juce::StringArray ({ "A", "b", "c", "Off" }));
    ASSERT_EQ (engine.customIRBox.getNumItems(), 4);
    EXPECT_EQ (engine.customIRBox.getItemId (3), 4);
    EXPECT_EQ (engine.getCustomIRPath (0), folder.getChildFile ("A.wav").getFullPathName());
    EXPECT_EQ (engine.getCustomIR (0)->getRawAudioSampleRate(), 44100.0);

    // A folder without WAV files changes nothing; a missing file clears the cabinet.
    const auto empty = juce::File::createTempFile ("noirs");
    empty.createDirectory();
    empty.getChildFile ("x.txt").replaceWithText ("x");
    EXPECT_TRUE (engine.loadCustomIRFolder (empty.getChildFile ("x.txt").getFullPathName()).isEmpty());
    EXPECT_EQ (engine.customIRBox.getNumItems(), 4);
    EXPECT_TRUE (engine.loadCustomIRFolder (folder.getChildFile ("gone.wav").getFullPathName()).isEmpty());
    EXPECT_EQ (engine.customIRBox.getNumItems(), 4);

    folder.deleteRecursively();
    empty.deleteRecursively();
}

TEST (EngineCabinets, CompareIRFileNamesOrdersWithoutCase)
{
    struct Case { const char* a; const char* b; bool before; };
    const Case cases[] = {
        { "Cab.wav", "Cab 2.wav", true },   { "Cab 2.wav", "cab2.wav", true },  { "cab2.wav", "Cab 2.wav", false },
        { "zeta.wav", "_first.wav", true }, { "9.wav", "a.wav", true },         { "ABC.wav", "abc.wav", false },
        { "abc.wav", "ABC.wav", false },    { "Cab.Close.wav", "Cab.wav", false },
    };
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& c : cases)
        EXPECT_EQ (EqAudioProcessor::compareIRFileNames (base.getChildFile (c.a), base.getChildFile (c.b)), c.before)
            << c.a << " vs " << c.b;
}

TEST (EngineCabinets, StagingWhileTheAudioThreadRunsNeverTearsOrLeaks)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    engine.prepareToPlay (48000.0, 128);
    std::atomic<bool> running { true };
    std::atomic<int> dirtyBlocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        while (running.load())
        {
            fillSine (buffer, 0.2f, 2);
            zelvo::test::AllocationGuard guard;
            process (engine, buffer);
            if (! guard.isClean())
                ++dirtyBlocks;
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        const int k = round % 18;
        if (round % 7 == 0)
            engine.clearIR();
        engine.stageIR (engine.getFactoryIR (k));
        setParameter (engine, "amp gain", 1.0f + 0.5f * (float) (round % 19));
        engine.updateAmpModel();
        if (round % 50 == 0)
            engine.rebuildFactoryIRs (48000.0); // replaces list entries: old ones go to the pool
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    engine.stageIR (engine.getFactoryIR (5));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    running.store (false);
    audio.join();

    EXPECT_EQ (dirtyBlocks.load(), 0);
    EXPECT_EQ (Access::currentIR (engine), engine.getFactoryIR (5).get());
}
