// The engine's signal chain, prepare step, model selection and cabinets, driven as a
// host would. Models are tiny gain-only models the tests build, so the output tells
// which one runs.
#include "engine/EqAudioProcessor.h"

#include "AllocationGuard.h"
#include "Eventually.h"
#include "MessageLoop.h"
#include "nam/ModelFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

// Static helpers that read or replace engine members the tests cannot reach through its public
// interface; each one takes the engine as its first argument.
struct EqAudioProcessorTestAccess
{
    /** Replaces the embedded models by gain-only models: amp model k multiplies by
        (k + 1) / 100, the boost by 2. */
    static void useGainModels (EqAudioProcessor& engine, bool withBoost = true)
    {
        // Model k outputs (k + 1)/100 times its input, so model 14 plays at 0.15, and an output
        // level identifies the model that ran.
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
            engine.ampModels[(size_t) k] = gainModel ((float) (k + 1) / 100.0f);
        engine.boostModel = withBoost ? gainModel (2.0f) : nullptr;
        // Once the models are replaced, the published and previous model are pointed at the new
        // model 0 and the current one is cleared, so no engine pointer still refers to a replaced
        // model.
        engine.publishAmpModel (engine.ampModels[0].get(), false);
        engine.previousAmpModel = engine.ampModels[0].get();
        engine.currentAmpModel = nullptr;
    }

    // A one-weight Linear model with a receptive field of 1 and no bias: each output sample is
    // gain times its input sample, and the model declares 48 kHz.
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
        // -1 when the current model is none of the amp models, for instance while it is null.
        return -1;
    }

    static int stagedModelIndex (const EqAudioProcessor& engine)
    {
        // Bit 0 of the stored word is cleared before comparing, so a staged model with that bit
        // set still maps to its index.
        const auto* staged = reinterpret_cast<const nam::DSP*> (engine.stagedAmpModel.load() & ~std::uintptr_t (1));
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
            if (engine.ampModels[(size_t) k].get() == staged)
                return k;
        // -2 means nothing is staged; -1 means the staged model is not one of the amp models.
        return staged == nullptr ? -2 : -1;
    }

    /** Switches settling (the kit's prewarm) off in every model from now on. */
    static void switchOffSettling (EqAudioProcessor& engine)
    {
        // Null entries and a missing boost are skipped.
        for (auto& model : engine.ampModels)
            if (model != nullptr)
                model->SetPrewarmEnabled (false);
        if (engine.boostModel != nullptr)
            engine.boostModel->SetPrewarmEnabled (false);
    }

    static uint32_t crossfadePosition (const EqAudioProcessor& engine) { return engine.crossfadePosition; }
    static int fadeInLength (const EqAudioProcessor& engine) { return engine.fadeInLength; }
    static int crossfadeLength (const EqAudioProcessor& engine) { return engine.crossfadeLength; }
    // Counts the steps the input meter's smoother takes from 0 to -1, working on a copy so the
    // engine's meter is left as it was; for a linear ramp that count is the ramp length in
    // samples.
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
    // The cabinet stage runs only when a current cabinet exists and the enabled flag is set.
    static bool cabinetRuns (const EqAudioProcessor& engine) { return engine.currentIR != nullptr && engine.irEnabled.load(); }
    static const dsp::ImpulseResponse* currentIR (const EqAudioProcessor& engine) { return engine.currentIR; }
    // A cabinet handed over but not yet taken by the audio thread; the tests see null once the
    // audio thread has taken it.
    static const dsp::ImpulseResponse* stagedIR (const EqAudioProcessor& engine) { return engine.stagedIR.load(); }
};

namespace
{
using Access = EqAudioProcessorTestAccess;

// Sets a plain value through the host path, so the engine's parameter listeners react as they
// would to automation.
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
    // Index 18 of the factory list is its "Off" entry; updateIRSelection applies the choice now
    // instead of on the engine's timer.
    setParameter (engine, "ir selection", 18.0f);
    engine.updateIRSelection();
}

// Channels from inputChannels on are filled with zeros, like the unused input channels of a wider
// buffer.
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int inputChannels)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (channel, k, channel < inputChannels ? amplitude * std::sin (0.05f * (float) k) : 0.0f);
}

void process (EqAudioProcessor& engine, juce::AudioBuffer<float>& buffer)
{
    // No MIDI is ever sent; processBlock always gets an empty buffer.
    juce::MidiBuffer midi;
    engine.processBlock (buffer, midi);
}

// Keeps every line logged while it is the current logger.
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
    // Lengths follow the rate: the fade-in and the meter ramp last 0.5 s and the crossfade 0.2 s.
    // So 48 kHz gives 24000 and 9600, and 44.1 kHz gives 22050 and 8820. A block size of 0 is
    // accepted and logged as given.
    const Case cases[] = {
        { 48000.0, 512, "=== Zelvo prepareToPlay === sampleRate: 48000 samplesPerBlock: 512", 24000, 9600, 24000 },
        { 44100.0, 512, "=== Zelvo prepareToPlay === sampleRate: 44100 samplesPerBlock: 512", 22050, 8820, 22050 },
        { 96000.0, 0, "=== Zelvo prepareToPlay === sampleRate: 96000 samplesPerBlock: 0", 48000, 19200, 48000 },
    };
    for (const auto& c : cases)
    {
        EqAudioProcessor engine;
        CapturingLogger logger;
        // The logger is installed only around prepareToPlay and removed before it goes out of
        // scope, so a single captured line means prepareToPlay logged exactly one.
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
    // The input gain acts as a power ratio, 10^(dB/10), and the meter reads the mean of both
    // channels. So 0.5 and 0 average to 0.25, -12.04 dB; 0.005 at +20 dB becomes 0.5, -6.02 dB;
    // and 0.5 at -20 dB becomes 0.005, -46.02 dB.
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
        // The buffer is refilled for every block because processing overwrites it in place. Sixty
        // blocks of 512 are 30720 frames, 0.64 s, enough for the gain ramp and the 0.5 s fall to
        // finish before the reading.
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
    // Blocks of 480 are 10 ms at 48 kHz; one full-scale block reads 0 dB.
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
    // A linear fall of 100 dB over 500 ms drops 0.2 dB per ms, so 240 ms gives -48 dB.
    EXPECT_NEAR (engine.getInputLevel(), -48.0f, 0.01f);
    // 26 more blocks bring the fall to 50 × 10 ms = 500 ms, so the reading lands exactly on the
    // -100 dB floor.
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
    // The index is twice the gain's distance from 1.0, rounded down: 7.7 gives 13.4, so model 13,
    // and 9.9 gives 17. Only a gain on an exact half step sets amp smooth, which asks for a
    // crossfade.
    const Case cases[] = {
        { 1.0f, 0, true }, { 1.4f, 0, false }, { 1.5f, 1, true }, { 7.5f, 13, true },
        { 7.7f, 13, false }, { 9.9f, 17, false }, { 10.0f, 18, true },
    };
    for (const auto& c : cases)
    {
        EqAudioProcessor engine;
        Access::useGainModels (engine);
        // amp smooth is cleared first, so its value afterwards comes from updateAmpModel alone.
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
    // Index 14 is gain 8.0 under the half-step rule, 2 × (8.0 - 1.0).
    ASSERT_EQ (Access::stagedModelIndex (engine), 14);

    juce::AudioBuffer<float> buffer (2, 512);
    int processed = 0;
    // 18 blocks of 512 make 9216 frames, which stays within the 9600-frame crossfade, so the
    // request must not be raised yet and the position must count every frame.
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
    // 9216 + 512 passes 9600, so the fade ends: its position returns to 0, and the request to
    // switch amp smooth off is raised for the message thread.
    EXPECT_TRUE (engine.ampSmoothClearRequested.load());
    EXPECT_EQ (Access::crossfadePosition (engine), 0u);

    // This is what the message thread runs: it lowers the request and sets amp smooth below 0.5.
    engine.clearAmpSmoothIfRequested();
    EXPECT_FALSE (engine.ampSmoothClearRequested.load());
    EXPECT_LT (engine.valueTreeState.getRawParameterValue ("amp smooth")->load(), 0.5f);
}

TEST (EngineChain, AGainOffTheHalfStepSwitchesAtTheNextBlockWithoutFade)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    // 7.7 lies off a half step, so model 13 takes over at the next block with no crossfade.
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
    // 720 frames are 15 ms at 48 kHz: the first muted block still sounds while it fades, and the
    // block after it is exact silence on both channels.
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

    // A fade-in starts from exact silence at the next block's first sample and keeps the request
    // set until 0.5 s, 24000 frames, has passed.
    engine.fadeInRequested.store (true);
    fillSine (buffer, 0.5f, 2);
    process (engine, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);
    EXPECT_TRUE (engine.fadeInRequested.load());

    int processed = 512;
    // Frames are counted from the first faded block; 47 blocks of 512 reach 24064 frames, past
    // 24000, so the request must be cleared by then.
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
            // Each view writes straight into all, so the engine's output replaces its input in
            // place.
            juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), 2, start, n);
            process (engine, view);
        }
        return all;
    };
    // 20000 frames at once against blocks of 8192, 8192 and 3616: the outputs must match to the
    // bit, so however the engine splits a long block, its state must carry across the pieces as it
    // does across host blocks.
    const auto whole = render (20000);
    const auto chunked = render (8192);
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < 20000; ++k)
            ASSERT_EQ (whole.getSample (channel, k), chunked.getSample (channel, k)) << k;
}

TEST (EngineChain, NoPathAllocatesLocksOrFrees)
{
    // Each row gives the rate and bus widths, whether the tuner, boost and cabinet are on, and
    // whether a crossfade starts mid-run.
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
        // 3 selects a factory cabinet; 18 selects the "Off" entry.
        setParameter (engine, "ir selection", c.cabinet ? 3.0f : 18.0f);
        setParameter (engine, "delay mix", 0.5f);
        setParameter (engine, "reverb", 0.5f);
        setParameter (engine, "noise gate", -60.0f);
        engine.prepareToPlay (c.rate, 256);
        engine.tunerEnabled.store (c.tuner);

        // The buffer is as wide as the wider bus.
        juce::AudioBuffer<float> buffer (std::max (c.inputs, c.outputs), 256);
        for (int block = 0; block < 40; ++block)
        {
            // Gain 3.0 sits on a half step, so the model switch at block 20 crossfades through the
            // guarded blocks that follow.
            if (block == 20 && c.crossfade)
            {
                setParameter (engine, "amp gain", 3.0f);
                engine.updateAmpModel();
            }
            fillSine (buffer, 0.2f, c.inputs);
            // The guard is created after the input is written, so only processBlock itself is
            // checked.
            zelvo::test::AllocationGuard guard;
            process (engine, buffer);
            ASSERT_TRUE (guard.isClean()) << "block " << block << ": " << guard.describe();
        }
    }
}

TEST (EngineCabinets, FactoryListAndFirstCabinetAfterConstruction)
{
    EqAudioProcessor engine;
    // 18 factory cabinets plus "Off"; each item id is its index plus 1, so "Off" is 19 and the
    // first cabinet is 1.
    ASSERT_EQ (engine.factoryIRBox.getNumItems(), 19);
    EXPECT_EQ (engine.factoryIRBox.getItemText (0), "Zelvo 1");
    EXPECT_EQ (engine.factoryIRBox.getItemText (17), "Zelvo 18");
    EXPECT_EQ (engine.factoryIRBox.getItemText (18), "Off");
    EXPECT_EQ (engine.factoryIRBox.getItemId (18), 19);
    EXPECT_EQ (engine.factoryIRBox.getSelectedId(), 1);
    EXPECT_EQ (engine.customIRBox.getNumItems(), 0);
    EXPECT_EQ (engine.customIRBox.getTextWhenNothingSelected(), "Custom IRs");
    // A new engine records the factory list as the last touched dropdown.
    EXPECT_TRUE ((bool) engine.valueTreeState.state["lastTouchedDropdown"]);

    juce::AudioBuffer<float> buffer (2, 64);
    fillSine (buffer, 0.1f, 2);
    // One block lets the audio thread take the first factory cabinet, which runs only if that
    // cabinet exists.
    process (engine, buffer);
    EXPECT_EQ (Access::cabinetRuns (engine), engine.getFactoryIR (0) != nullptr);
    EXPECT_EQ (Access::currentIR (engine), engine.getFactoryIR (0).get());
}

TEST (EngineCabinets, CustomFolderListsWavFilesInNameOrder)
{
    const auto folder = juce::File::createTempFile ("irs");
    ASSERT_TRUE (folder.createDirectory());
    // Writes a 64-frame mono 24-bit file holding a single 0.5 at frame 0, at the given rate.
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
    // Naming a file lists its folder: the WAV files in case-blind name order, upper-case extension
    // included, then "Off". The text file and the file in the subfolder are left out.
    const auto texts = engine.loadCustomIRFolder (folder.getChildFile ("b.wav").getFullPathName());
    EXPECT_EQ (texts, juce::StringArray ({ "A", "b", "c", "Off" }));
    ASSERT_EQ (engine.customIRBox.getNumItems(), 4);
    EXPECT_EQ (engine.customIRBox.getItemId (3), 4);
    EXPECT_EQ (engine.getCustomIRPath (0), folder.getChildFile ("A.wav").getFullPathName());
    // Entry 0 is A.wav, which keeps its 44.1 kHz file rate.
    EXPECT_EQ (engine.getCustomIR (0)->getRawAudioSampleRate(), 44100.0);

    // A folder without WAV files changes nothing; a missing file clears the cabinet.
    const auto empty = juce::File::createTempFile ("noirs");
    empty.createDirectory();
    empty.getChildFile ("x.txt").replaceWithText ("x");
    // Both calls return an empty list and leave the four entries as they were.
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
    // Names compare without regard to case, and names that differ only in case order neither way.
    // A shorter name that is a prefix comes first, a space sorts before a digit, digits sort
    // before letters, and a leading underscore sorts after letters.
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

    // The audio thread runs blocks back to back and counts each block that allocated, locked or
    // freed.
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
        // Each round stages one of the 18 factory cabinets, first clearing the cabinet every
        // seventh round. It sets one of 19 half-step gains from 1.0 to 10.0, so every change
        // crossfades, and it rebuilds the factory list every fiftieth round.
        const int k = round % 18;
        if (round % 7 == 0)
            engine.clearIR();
        engine.stageIR (engine.getFactoryIR (k));
        setParameter (engine, "amp gain", 1.0f + 0.5f * (float) (round % 19));
        engine.updateAmpModel();
        if (round % 50 == 0)
            engine.rebuildFactoryIRs (48000.0); // replaces list entries: old ones go to the pool
        // Pacing only: the audio thread gets blocks in between, so that stagings, clears
        // and rebuilds meet it at every point of its take-over.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    // After the rounds, cabinet 5 is staged once more and the test waits for the audio thread to
    // take it, so the cabinet in use at the end is known.
    engine.stageIR (engine.getFactoryIR (5));
    EXPECT_TRUE (zelvo::test::eventually ([&] { return Access::stagedIR (engine) == nullptr; }))
        << "the audio thread never took the last staged cabinet";
    running.store (false);
    audio.join();

    // No block may have allocated, and the cabinet in use must be the entry the list holds now,
    // after all the rebuilds.
    EXPECT_EQ (dirtyBlocks.load(), 0);
    EXPECT_EQ (Access::currentIR (engine), engine.getFactoryIR (5).get());
}

namespace
{
using zelvo::test::runMessageLoopUntil;

/** Runs the message loop until the engine's own timer has ticked since the call, so that
    a change it should NOT apply would have been applied by then. (The engine polls every
    few milliseconds; 100 ms stands for "any interval it might use".) */
void runMessageLoopPastTheEngineTimer()
{
    zelvo::test::runMessageLoopPastTimersOf (100);
}

// A 110 Hz sine at 48 kHz, the same on every channel; phase carries over between calls, so
// consecutive blocks join without a jump.
void fillTone (juce::AudioBuffer<float>& buffer, float amplitude, int& phase)
{
    for (int k = 0; k < buffer.getNumSamples(); ++k, ++phase)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, k, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * phase / 48000.0));
}

// Renders whole blocks of 512 until at least the given time has passed: 0.5 s, 24000 frames, takes
// 47 blocks, 24064 frames. The tone restarts at phase 0 on each call.
void renderSeconds (EqAudioProcessor& engine, double seconds, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, 512);
    int phase = 0;
    for (int done = 0; done < (int) (seconds * 48000.0); done += 512)
    {
        fillTone (buffer, amplitude, phase);
        process (engine, buffer);
    }
}

// The -200 dB floor keeps silence finite.
float decibels (float rms) { return juce::Decibels::gainToDecibels (rms, -200.0f); }

/** Runs one silent stereo block of 512 samples into block, checking that it neither
    allocates, locks nor frees. */
void processSilentBlockWithoutAllocating (EqAudioProcessor& engine, juce::AudioBuffer<float>& block)
{
    // The buffer is sized and cleared before the guard exists, so only the block's processing is
    // checked.
    block.setSize (2, 512);
    block.clear();
    zelvo::test::AllocationGuard guard;
    process (engine, block);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}

/** The two first blocks agree to within -90 dB: what differs is audio from the past. */
void expectSameFirstBlocks (juce::AudioBuffer<float> (&firstBlock)[2])
{
    // Subtracts block 0 from block 1 in place, leaving their difference in block 1; only channel 0
    // is compared.
    firstBlock[1].addFrom (0, 0, firstBlock[0], 0, 0, 512, -1.0f);
    EXPECT_LT (decibels (firstBlock[1].getRMSLevel (0, 0, 512)), -90.0f);
}

/** A folder of mono WAV files, each a single sample of 0.5 after delays[i] samples. */
struct DelayedImpulseFolder
{
    // Files are named cab1.wav, cab2.wav and so on, in the order of the delays. Each holds 256
    // frames of 24-bit audio, so every delay must be below 256. paths keeps the same order.
    explicit DelayedImpulseFolder (std::initializer_list<int> delays, double rate = 48000.0)
    {
        folder = juce::File::createTempFile ("cabinets");
        folder.createDirectory();
        int n = 0;
        for (auto delay : delays)
        {
            const auto file = folder.getChildFile ("cab" + juce::String (++n) + ".wav");
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
            juce::AudioBuffer<float> impulse (1, 256);
            impulse.clear();
            impulse.setSample (0, delay, 0.5f);
            writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
            paths.add (file.getFullPathName());
        }
    }
    ~DelayedImpulseFolder() { folder.deleteRecursively(); }

    juce::File folder;
    juce::StringArray paths;
};

juce::MemoryBlock stateNamingCustomFile (EqAudioProcessor& engine, const juce::String& path)
{
    // A ValueTree copy refers to the same tree, so these properties are set on the engine's own
    // state before it is saved: the custom file is named, the factory list is not the last
    // touched, and the custom cabinet is not off.
    auto state = engine.valueTreeState.state;
    state.setProperty ("customIR", path, nullptr);
    state.setProperty ("lastTouchedDropdown", false, nullptr);
    state.setProperty ("customIrOff", false, nullptr);
    juce::MemoryBlock saved;
    engine.getStateInformation (saved);
    return saved;
}
} // namespace

TEST (EngineFollowsHost, AutomationFromTheAudioThreadIsAppliedOnTheMessageThreadWithoutAllocating)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    makeNeutral (engine);
    // Factory cabinet 2 is applied at once, so the cabinet stage is on before the run starts.
    setParameter (engine, "ir selection", 2.0f);
    engine.updateIRSelection();
    engine.prepareToPlay (48000.0, 512);
    renderSeconds (engine, 0.5, 0.1f);

    std::size_t allocations = 0;
    // A second thread sets the parameters as a host's audio thread would, under an allocation
    // guard.
    std::thread audioThread ([&]
                             {
                                 zelvo::test::AllocationGuard guard;
                                 setParameter (engine, "amp gain", 3.2f);
                                 setParameter (engine, "ir selection", 18.0f);
                                 allocations = guard.allocations();
                             });
    audioThread.join();
    EXPECT_EQ (allocations, 0u);
    // Neither the gain nor "Off" is applied on that thread: nothing is staged and the cabinet
    // stays on.
    EXPECT_EQ (Access::stagedModelIndex (engine), -2) << "nothing is applied on the audio thread";
    EXPECT_TRUE (engine.irEnabled.load());

    // Gain 3.2 gives model 4, twice 2.2 rounded down; "Off" switches the cabinet off and shows as
    // item id 19.
    runMessageLoopUntil ([&] { return Access::stagedModelIndex (engine) == 4 && ! engine.irEnabled.load(); },
                         "the engine's timer applied amp gain 3.2 and cabinet \"Off\"");
    EXPECT_EQ (Access::stagedModelIndex (engine), 4);
    EXPECT_FALSE (engine.irEnabled.load()) << "\"Off\" switches the cabinet stage off";
    EXPECT_EQ (engine.factoryIRBox.getSelectedId(), 19);

    std::thread later ([&] { setParameter (engine, "ir selection", 5.0f); });
    later.join();
    // Selection 5 stages factory cabinet 5, shown as item id 6, and turns the cabinet stage back
    // on.
    runMessageLoopUntil ([&] { return Access::stagedIR (engine) == engine.getFactoryIR (5).get(); },
                         "the engine's timer staged factory cabinet 5");
    EXPECT_EQ (Access::stagedIR (engine), engine.getFactoryIR (5).get());
    EXPECT_TRUE (engine.irEnabled.load());
    EXPECT_EQ (engine.factoryIRBox.getSelectedId(), 6);
}

TEST (EngineFollowsHost, AmpGainSetOnTheMessageThreadIsStagedAtOnceAndOnlyOnce)
{
    EqAudioProcessor engine;
    Access::useGainModels (engine);
    engine.prepareToPlay (48000.0, 512);
    renderSeconds (engine, 0.5, 0.1f);
    // The start-up crossfade's request is cleared first, so amp smooth stays low unless this
    // test's own changes set it.
    engine.clearAmpSmoothIfRequested();

    // On the message thread the change is staged within the same call; 7.7 is off a half step, so
    // amp smooth stays off.
    setParameter (engine, "amp gain", 7.7f);
    EXPECT_EQ (Access::stagedModelIndex (engine), 13);
    EXPECT_LT (engine.valueTreeState.getRawParameterValue ("amp smooth")->load(), 0.5f);

    // A restore applies the restored gain itself, once, after the whole tree is in.
    juce::MemoryBlock saved;
    engine.getStateInformation (saved);
    setParameter (engine, "amp gain", 2.0f);
    renderSeconds (engine, 0.3, 0.1f);
    engine.clearAmpSmoothIfRequested();
    // The saved state holds 7.7; restoring it over 2.0 must stage model 13 at once, and the
    // timer's later pass must leave it there.
    engine.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (Access::stagedModelIndex (engine), 13);
    runMessageLoopPastTheEngineTimer();
    EXPECT_EQ (Access::stagedModelIndex (engine), 13);
}

TEST (EngineAmpModels, AModelComingBackIntoUseStartsFromSilence)
{
    // The first silent block after the model comes back is compared with an engine that
    // went through the same steps on silence only: what differs is audio from the past.
    // (Both carry the step of the model's own tiny offset at silence.)
    enum class Way { gainOffTheHalfStep, boostSwitchedOn, tunerClosed };
    // Each way takes model 14 (gain 8.0) out of use and brings it back: moving the gain to 3.2 and
    // then to 8.2, switching the boost off and on, or opening and closing the tuner.
    for (auto way : { Way::gainOffTheHalfStep, Way::boostSwitchedOn, Way::tunerClosed })
    {
        SCOPED_TRACE ((int) way);
        juce::AudioBuffer<float> firstBlock[2];
        // One engine hears a 0.25 tone for the first second, the other only silence; after that
        // both get silence alone.
        for (int heardTone = 0; heardTone < 2; ++heardTone)
        {
            EqAudioProcessor engine; // the embedded models and the first cabinet
            makeNeutral (engine);
            // Selection 0 is the first factory cabinet, so the cabinet runs in both engines.
            setParameter (engine, "ir selection", 0.0f);
            engine.updateIRSelection();
            setParameter (engine, "amp gain", 8.0f);
            setParameter (engine, "is gain 2", way == Way::boostSwitchedOn ? 1.0f : 0.0f);
            engine.prepareToPlay (48000.0, 512);
            renderSeconds (engine, 1.0, heardTone == 1 ? 0.25f : 0.0f);
            engine.clearAmpSmoothIfRequested(); // the start-up fade is over

            switch (way)
            {
                case Way::gainOffTheHalfStep: setParameter (engine, "amp gain", 3.2f); break;
                case Way::boostSwitchedOn: setParameter (engine, "is gain 2", 0.0f); break;
                case Way::tunerClosed: engine.tunerEnabled.store (true); break;
            }
            renderSeconds (engine, 1.0, 0.0f);
            switch (way)
            {
                case Way::gainOffTheHalfStep: setParameter (engine, "amp gain", 8.2f); break;
                case Way::boostSwitchedOn: setParameter (engine, "is gain 2", 1.0f); break;
                case Way::tunerClosed: engine.tunerEnabled.store (false); break;
            }

            // This is the first silent block after the model returns; the two engines must agree
            // within -90 dB.
            processSilentBlockWithoutAllocating (engine, firstBlock[heardTone]);
        }
        expectSameFirstBlocks (firstBlock);
    }
}

TEST (EngineAmpModels, AModelComingBackIntoUseGetsTheStateItSettledToAtThePrepareStep)
{
    // Settling is switched off after the prepare step: a model settled again on the audio
    // thread would come back cleared but unsettled. It must come back as settled at the
    // prepare step, playing on silence what it plays when it never stopped.
    juce::AudioBuffer<float> firstBlock[2];
    // With cameBack 1 the gain moves from 8.0 to 3.2 and back to 8.2, taking model 14 out of use.
    // With cameBack 0 it stays on model 14 while moving from 8.0 to 8.2, since twice 7.0 and twice
    // 7.2 both round down to 14.
    for (int cameBack = 0; cameBack < 2; ++cameBack)
    {
        EqAudioProcessor engine; // the embedded models
        makeNeutral (engine);
        setParameter (engine, "amp gain", 8.0f);
        engine.prepareToPlay (48000.0, 512);
        // Settling is switched off only after prepareToPlay, so every model has settled once and
        // none settles again.
        Access::switchOffSettling (engine);
        renderSeconds (engine, 1.0, 0.0f);
        engine.clearAmpSmoothIfRequested();

        setParameter (engine, "amp gain", cameBack == 1 ? 3.2f : 8.2f);
        renderSeconds (engine, 1.0, 0.0f);
        setParameter (engine, "amp gain", 8.2f);

        processSilentBlockWithoutAllocating (engine, firstBlock[cameBack]);
    }
    expectSameFirstBlocks (firstBlock);
}

TEST (EngineAmpModels, ABlockRunInsideTheHostNotificationDoesNotShortenTheCrossfade)
{
    // Two engines on a constant input, one of them with an audio block run from inside
    // the host's notification that "amp smooth" is on, which comes before the model is
    // published. Both must fade for the full 0.2 s (9600 samples at 48 kHz).
    struct BlockInsideNotification : juce::AudioProcessorListener
    {
        // The listener runs one block, once, when amp smooth is notified above 0.5.
        std::function<void()> run;
        int ampSmoothIndex = -1;
        bool ran = false;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == ampSmoothIndex && value > 0.5f && ! ran)
            {
                ran = true;
                run();
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    std::vector<float> outputs[2];
    for (int interleaved = 0; interleaved < 2; ++interleaved)
    {
        EqAudioProcessor engine;
        Access::useGainModels (engine);
        makeNeutral (engine);
        // 3.0 gives model 4 and 5.0 gives model 8; both lie on half steps, so the change between
        // them crossfades.
        setParameter (engine, "amp gain", 3.0f); // model 4
        engine.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        auto runBlock = [&]
        {
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, 512);
            process (engine, buffer);
            engine.clearAmpSmoothIfRequested(); // what the message thread does on its timer
        };
        // Forty blocks run first, so the start-up crossfade is over and its request cleared.
        for (int block = 0; block < 40; ++block)
            runBlock();

        BlockInsideNotification listener;
        listener.run = runBlock;
        listener.ampSmoothIndex = engine.valueTreeState.getParameter ("amp smooth")->getParameterIndex();
        // Only the second engine gets the listener, so only it runs a block inside the
        // notification.
        if (interleaved == 1)
            engine.addListener (&listener);
        setParameter (engine, "amp gain", 5.0f); // model 8, on a half step
        engine.removeListener (&listener);
        ASSERT_EQ (listener.ran, interleaved == 1);

        // 24 blocks of 512 are 12288 frames, which covers the 9600-frame crossfade and some frames
        // after it.
        for (int block = 0; block < 24; ++block)
        {
            runBlock();
            outputs[interleaved].insert (outputs[interleaved].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
    }

    // Without the interleaving the blend is still well away from its end at 9000 samples.
    const auto& plain = outputs[0];
    // The blend is still moving at 9000 samples, so a fade cut short would show there against the
    // 1e-4 tolerance.
    ASSERT_GT (std::abs (plain[9000] - plain.back()), 2.0e-4f);
    for (size_t k = 0; k < plain.size(); ++k)
        ASSERT_NEAR (outputs[1][k], plain[k], 1.0e-4f) << "sample " << k;
}

TEST (EngineCabinets, ARestoredCustomCabinetPlaysWithoutAWindowAndFollowsTheRate)
{
    // Files at 44.1 kHz with impulses at 10, 48 and 90 frames, while the host runs at 48 kHz.
    DelayedImpulseFolder cabinets ({ 10, 48, 90 }, 44100.0);

    EqAudioProcessor restored;
    makeNeutral (restored);
    restored.prepareToPlay (48000.0, 512);
    // The state names cab2.wav, the second entry in name order.
    const auto saved = stateNamingCustomFile (restored, cabinets.paths[1]);
    EqAudioProcessor fresh;
    makeNeutral (fresh);
    fresh.prepareToPlay (48000.0, 512);
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    // Restoring the state lists the named file's folder and selects cab2.wav as item id 2.
    EXPECT_EQ (fresh.customIRBox.getSelectedId(), 2);

    // The same chain with that file staged directly.
    EqAudioProcessor direct;
    makeNeutral (direct);
    direct.prepareToPlay (48000.0, 512);
    // The second engine reaches the same cabinet by listing the folder, building its entries at
    // the host rate and staging entry 1 itself.
    direct.loadCustomIRFolder (cabinets.paths[1]);
    direct.rebuildCustomIRs (48000.0);
    direct.stageIR (direct.getCustomIR (1));
    direct.irEnabled.store (true);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    int phaseA = 0, phaseB = 0;
    for (int block = 0; block < 40; ++block)
    {
        fillTone (a, 0.2f, phaseA);
        fillTone (b, 0.2f, phaseB);
        process (fresh, a);
        process (direct, b);
        // The outputs must be equal sample for sample from the first block, so the restored
        // cabinet plays at once, with no fade between cabinets.
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ (a.getSample (0, k), b.getSample (0, k)) << "block " << block << " sample " << k;
    }
    ASSERT_NE (Access::currentIR (fresh), nullptr);
    // Built at the host rate from a file at 44.1 kHz.
    EXPECT_EQ (Access::currentIR (fresh)->getSampleRate(), 48000.0);

    // A new host rate with no window: the cabinet in use is rebuilt for it.
    fresh.prepareToPlay (96000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // One block lets the audio thread take the rebuilt cabinet.
    process (fresh, block);
    ASSERT_NE (Access::currentIR (fresh), nullptr);
    EXPECT_EQ (Access::currentIR (fresh)->getSampleRate(), 96000.0);
    // Rebuilt at the new host rate, while its file rate stays 44.1 kHz.
    EXPECT_EQ (Access::currentIR (fresh)->getRawAudioSampleRate(), 44100.0);
    EXPECT_TRUE (Access::cabinetRuns (fresh));
}

TEST (EngineCabinets, ADeletedCustomFileStillListedIsAppliedAgain)
{
    DelayedImpulseFolder cabinets ({ 10, 48, 90 });
    EqAudioProcessor engine;
    makeNeutral (engine);
    engine.prepareToPlay (48000.0, 512);
    engine.loadCustomIRFolder (cabinets.paths[1]);
    engine.rebuildCustomIRs (48000.0);
    // Selects entry 1, cab2.wav, shown as item id 2.
    engine.selectCustomIR (1);
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    process (engine, block);
    ASSERT_EQ (Access::currentIR (engine), engine.getCustomIR (1).get());

    // A preset load or restore re-applies the stored choice after the file went away.
    ASSERT_TRUE (juce::File (cabinets.paths[1]).deleteFile());
    // The file is gone, but its listed entry is kept and staged again.
    engine.updateIRSelection();
    process (engine, block);
    EXPECT_EQ (engine.customIRBox.getSelectedId(), 2);
    EXPECT_TRUE (Access::cabinetRuns (engine)) << "listed as chosen, so it plays";
    EXPECT_EQ (Access::currentIR (engine), engine.getCustomIR (1).get());

    // A stored file the list does not hold shows the list as off, and nothing plays.
    engine.valueTreeState.state.setProperty ("customIR", cabinets.folder.getChildFile ("other.wav").getFullPathName(), nullptr);
    // A stored path the list does not hold selects the last item, "Off", and the cabinet stage
    // stops.
    engine.updateIRSelection();
    process (engine, block);
    EXPECT_EQ (engine.customIRBox.getSelectedId(), engine.customIRBox.getNumItems());
    EXPECT_FALSE (Access::cabinetRuns (engine));
}

TEST (EngineCabinets, AReloadReadsAgainOnlyTheFilesChangedSinceTheyWereListed)
{
    DelayedImpulseFolder cabinets ({ 10, 48, 90 });
    EqAudioProcessor engine;
    makeNeutral (engine);
    engine.prepareToPlay (48000.0, 512);
    engine.loadCustomIRFolder (cabinets.paths[1]);
    engine.rebuildCustomIRs (48000.0);
    engine.selectCustomIR (1);
    // Kept to check that an unchanged file's entry is still the same shared cabinet after the
    // reload.
    const auto unchanged = engine.getCustomIR (2);

    // Runs one block so that any staged cabinet is taken, then returns the index of the response's
    // largest sample. That index is the impulse's delay, since file and host both run at 48 kHz.
    // It returns -1 when no cabinet runs.
    auto delayHeard = [&]
    {
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        process (engine, block);
        const auto* ir = Access::currentIR (engine);
        if (ir == nullptr || ! Access::cabinetRuns (engine))
            return -1;
        const auto& response = ir->getResponse();
        return (int) (std::max_element (response.begin(), response.end()) - response.begin());
    };
    // cab2.wav holds its impulse at frame 48.
    ASSERT_EQ (delayHeard(), 48);

    // The chosen file rewritten (another delay, another length): a restore or preset load
    // that names it hears it as it is now.
    {
        // The chosen file is rewritten with 300 frames and the impulse at frame 20.
        const juce::File file (cabinets.paths[1]);
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        juce::AudioBuffer<float> impulse (1, 300);
        impulse.clear();
        impulse.setSample (0, 20, 0.5f);
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    }
    // Reselecting rereads only the rewritten file: the delay heard moves to 20, while cab3.wav
    // keeps its cabinet.
    engine.updateIRSelection();
    EXPECT_EQ (engine.customIRBox.getSelectedId(), 2);
    EXPECT_EQ (delayHeard(), 20);
    EXPECT_EQ (engine.getCustomIR (2), unchanged) << "an unchanged file keeps its cabinet";
}
