// Loads the built VST3 bundle through JUCE's VST3 hosting and drives it as a host would.
#include "AllocationGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

class Vst3HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, ZELVO_VST3_BUNDLE);
        ASSERT_EQ (found.size(), 1) << "no plug-in found in " << ZELVO_VST3_BUNDLE;
        description = *found[0];

        juce::String error;
        instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);
}
} // namespace

TEST_F (Vst3HostTest, DescribesItselfAsAnEffect)
{
    EXPECT_EQ (description.name, "Zelvo Krane");
    EXPECT_EQ (description.manufacturerName, "Halvern DSP");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Fx"));
    EXPECT_EQ (instance->getName(), "Zelvo Krane");
}

TEST_F (Vst3HostTest, OffersThe32ParametersInOrderAtTheirDefaults)
{
    struct Expected { const char* name; float normalisedDefault; };
    const Expected expected[] = {
        { "Input Gain", 0.5f }, { "Output Gain", 0.5f }, { "eq2", 8.7f / 12.0f }, { "eq1", 10.9f / 12.0f },
        { "Reverb", 0.01f }, { "Delay Mix", 0.0f }, { "Delay Feedback", 0.31f }, { "Delay Timing", 0.5625f },
        { "Amp Gain", 7.0f / 9.0f }, { "Boost Amp Gain", 0.0f }, { "is amp 1", 0.0f }, { "is eq 1", 1.0f },
        { "is fx 1", 0.0f }, { "Amp Smooth", 0.0f }, { "IR Selection", 0.0f }, { "Custom IR Selection", 0.0f },
        { "Model Index", 0.0f }, { "Noise Gate", 0.058f }, { "P1 State", 1.0f }, { "P2 State", 0.0f },
        { "P3 State", 0.0f }, { "P4 State", 0.0f }, { "P5 State", 0.0f }, { "Gain State", 1.0f },
        { "Gate State", 0.0f }, { "EQ State", 0.0f }, { "IR Visibility", 0.0f }, { "Reverb State", 0.0f },
        { "Delay State", 0.0f }, { "FX State", 0.0f }, { "Back State", 0.0f }, { "Is Gain 2", 1.0f },
    };

    // JUCE's VST3 wrapper adds its own bypass parameter after ours.
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 33);
    EXPECT_EQ (parameters[32]->getName (100), "Bypass");
    for (int index = 0; index < 32; ++index)
    {
        SCOPED_TRACE (expected[index].name);
        EXPECT_EQ (parameters[index]->getName (100), juce::String (expected[index].name));
        EXPECT_NEAR (parameters[index]->getValue(), expected[index].normalisedDefault, 1e-4f);
    }
}

TEST_F (Vst3HostTest, AcceptsTheThreeLayoutsAndRefusesStereoToMono)
{
    struct Case { const char* label; Set input, output; bool accepted; };
    const Case cases[] = {
        { "mono -> mono", Set::mono(), Set::mono(), true },
        { "mono -> stereo", Set::mono(), Set::stereo(), true },
        { "stereo -> stereo", Set::stereo(), Set::stereo(), true },
        { "stereo -> mono", Set::stereo(), Set::mono(), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (instance->setBusesLayout (layoutOf (c.input, c.output)), c.accepted) << c.label;
        if (c.accepted)
        {
            EXPECT_EQ (instance->getMainBusNumInputChannels(), c.input.size()) << c.label;
            EXPECT_EQ (instance->getMainBusNumOutputChannels(), c.output.size()) << c.label;
        }
    }
}

TEST_F (Vst3HostTest, ProcessesBlocksWithoutAllocatingOnTheAudioThread)
{
    constexpr int blockSize = 256;
    instance->setRateAndBufferSizeDetails (48000.0, blockSize);
    instance->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);

    // The first blocks may set things up inside the wrapper.
    for (int block = 0; block < 8; ++block)
    {
        fillWithNoise (buffer, random);
        instance->processBlock (buffer, midi);
    }

    std::size_t allocations = 0, frees = 0;
    for (int block = 0; block < 64; ++block)
    {
        fillWithNoise (buffer, random);
        zelvo::test::AllocationGuard guard;
        instance->processBlock (buffer, midi);
        allocations += guard.allocations();
        frees += guard.frees();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
}

// A host running at 22.05 kHz: every tone filter whose band reaches past that rate's
// Nyquist frequency must stay stable, so two seconds of noise come out finite.
TEST_F (Vst3HostTest, ALowHostRateGivesFiniteOutput)
{
    constexpr double lowRate = 22050.0;
    constexpr int blockSize = 256;
    instance->setRateAndBufferSizeDetails (lowRate, blockSize);
    instance->prepareToPlay (lowRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (3);
    int nonFinite = 0;
    float loudest = 0.0f;
    for (int block = 0; block < (int) (2.0 * lowRate / blockSize); ++block)
    {
        fillWithNoise (buffer, random);
        instance->processBlock (buffer, midi);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const float sample = buffer.getSample (channel, i);
                if (! std::isfinite (sample))
                    ++nonFinite;
                else
                    loudest = std::max (loudest, std::abs (sample));
            }
    }
    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (loudest, 0.0f); // the chain still sounds
}

TEST_F (Vst3HostTest, StateRoundTripBringsParametersBack)
{
    auto& parameters = instance->getParameters();
    auto* ampGain = parameters[8];
    auto* noiseGate = parameters[17];
    ampGain->setValueNotifyingHost (2.5f / 9.0f); // 3.5
    noiseGate->setValueNotifyingHost (0.5f);      // -50 dB
    const auto savedAmpGain = ampGain->getValue();
    const auto savedNoiseGate = noiseGate->getValue();

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 9u);

    ampGain->setValueNotifyingHost (1.0f);
    noiseGate->setValueNotifyingHost (0.0f);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_NEAR (ampGain->getValue(), savedAmpGain, 1e-4f);
    EXPECT_NEAR (noiseGate->getValue(), savedNoiseGate, 1e-4f);
}
