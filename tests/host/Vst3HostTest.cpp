// Loads the built VST3 bundle through JUCE's VST3 hosting and drives it as a host would.
#include "AllocationGuard.h"
#include "BuiltVst3.h"
#include "HostSupport.h"
#include "../engine/HostStateBlock.h"
#include "../presets/HostileXml.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using zelvo::test::runMessageLoopUntil;
using Set = juce::AudioChannelSet;

class Vst3HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (zelvo::test::describeBuiltVst3 (format, description));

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
    constexpr int preparedSize = 256;
    instance->setRateAndBufferSizeDetails (48000.0, preparedSize);
    instance->prepareToPlay (48000.0, preparedSize);

    // The prepared size, then blocks longer than prepared (which a host should not send),
    // which the wrapper runs in pieces.
    for (const int blockSize : { preparedSize, 4 * preparedSize + 100 })
    {
        SCOPED_TRACE (blockSize);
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

namespace
{
constexpr int ampGainIndex = 8, reverbIndex = 4, irSelectionIndex = 14;

/** Plays a 110 Hz tone through the plug-in in 512-sample blocks, keeping channel 0. */
class TonePlayer
{
public:
    TonePlayer (juce::AudioPluginInstance& pluginToPlay, double sampleRate) : plugin (pluginToPlay), rate (sampleRate)
    {
        plugin.setRateAndBufferSizeDetails (rate, 512);
        plugin.prepareToPlay (rate, 512);
    }

    ~TonePlayer() { plugin.releaseResources(); }

    /** The next block of the output. */
    const float* playBlock()
    {
        for (int k = 0; k < 512; ++k, ++position)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, k, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) position / rate));
        plugin.processBlock (buffer, midi);
        return buffer.getReadPointer (0);
    }

private:
    juce::AudioPluginInstance& plugin;
    const double rate;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    juce::int64 position = 0;
};

/** numBlocks blocks of the tone through the plug-in, prepared afresh (channel 0). */
std::vector<float> renderTone (juce::AudioPluginInstance& plugin, double rate, int numBlocks)
{
    TonePlayer player (plugin, rate);
    std::vector<float> output;
    for (int block = 0; block < numBlocks; ++block)
    {
        const auto* samples = player.playBlock();
        output.insert (output.end(), samples, samples + 512);
    }
    return output;
}

double rmsOfDifference (const float* a, const float* b, size_t length)
{
    double sum = 0.0;
    for (size_t k = 0; k < length; ++k)
        sum += (double) (a[k] - b[k]) * (double) (a[k] - b[k]);
    return std::sqrt (sum / (double) length);
}

/** A folder of mono 48 kHz WAV files, file n holding one sample of 0.5 after delays[n]. */
juce::StringArray writeDelayedImpulses (const juce::File& folder, std::initializer_list<int> delays)
{
    folder.createDirectory();
    juce::StringArray paths;
    int n = 0;
    for (auto delay : delays)
    {
        const auto file = folder.getChildFile ("cab" + juce::String (++n) + ".wav");
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        juce::AudioBuffer<float> impulse (1, 300);
        impulse.clear();
        impulse.setSample (0, delay, 0.5f);
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
        paths.add (file.getFullPathName());
    }
    return paths;
}
/** The host's saved state with the plug-in's own block rewritten. The host wraps the
    plug-in's block (JUCE's binary XML container) in its own XML, base64 in the
    "IComponent" element, followed by data of the plug-in wrapper. The rewrite gets the
    plug-in's block and returns the one to put in its place. */
juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& hostState,
                                   const std::function<juce::MemoryBlock (const void*, int)>& rewrite)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return {};
    juce::MemoryBlock block;
    block.fromBase64Encoding (component->getAllSubText());

    const auto* bytes = static_cast<const char*> (block.getData());
    int start = -1;
    for (int i = 0; i + 8 <= (int) block.getSize() && start < 0; ++i)
        if (std::memcmp (bytes + i, "VC2!", 4) == 0)
            start = i;
    if (start < 0)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + start + 4);
    const auto innerBlock = rewrite (bytes + start, length + 9);
    if (innerBlock.isEmpty())
        return {};
    juce::MemoryBlock rebuilt (bytes, (size_t) start);
    rebuilt.append (innerBlock.getData(), innerBlock.getSize());
    rebuilt.append (bytes + start + length + 9, block.getSize() - (size_t) (start + length + 9));

    component->deleteAllTextElements();
    component->addTextElement (rebuilt.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}

/** The host's saved state with properties of the plug-in's own state tree replaced. */
juce::MemoryBlock withProperties (const juce::MemoryBlock& hostState, std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return withPluginBlock (hostState, [&properties] (const void* block, int size)
    {
        auto inner = juce::AudioProcessor::getXmlFromBinary (block, size);
        juce::MemoryBlock innerBlock;
        if (inner == nullptr)
            return innerBlock;
        for (const auto& [key, value] : properties)
            inner->setAttribute (key, value.toString());
        juce::AudioProcessor::copyXmlToBinary (*inner, innerBlock);
        return innerBlock;
    });
}
} // namespace

// Projects come from other people's machines, and the host hands the plug-in whatever its
// block holds: one that JUCE's value tree would read as gigabytes of binary data, or one
// whose own save the next session would refuse, is refused with nothing changed, in
// bounded memory, and the host plays on.
TEST_F (Vst3HostTest, OutsideStatesAreRefusedWithNothingChangedAndTheHostPlaysOn)
{
    auto* ampGain = instance->getParameters()[ampGainIndex];
    ampGain->setValueNotifyingHost (2.5f / 9.0f); // 3.5
    const auto setValue = ampGain->getValue();
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    std::string attributes;
    for (int i = 0; i < 1023; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";
    const std::string frame = "<Vantorel note=\"\"/>";
    const std::pair<const char*, std::string> documents[] = {
        { "base64 of -1 bytes", "<Vantorel base64:a=\"-1.\"/>" },
        { "base64 of 4294967295 bytes", "<Vantorel base64:a=\"4294967295.\"/>" },
        { "base64 of 256 MB", "<Vantorel base64:a=\"268435456.\"/>" },
        { "base64 of 16 MB", "<Vantorel base64:a=\"16777216.\"/>" },
        { "base64 beside a value", "<Vantorel><PARAM id=\"amp gain\" base64:value=\"2.AAA\" value=\"2.0\"/></Vantorel>" },
        { "1,023 attributes on the root", "<Vantorel" + attributes + "/>" },
        { "a document of 1,048,575 bytes", "<Vantorel note=\"" + std::string (1024 * 1024 - 1 - frame.size(), 'x') + "\"/>" },
    };
    const auto memoryBefore = zelvo::test::peakMemoryMb();
    for (const auto& [what, document] : documents)
    {
        const auto state = withPluginBlock (saved, [&document] (const void*, int) { return zelvo::test::hostStateBlockOf (document); });
        ASSERT_FALSE (state.isEmpty()) << what;
        instance->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (ampGain->getValue(), setValue) << what;
    }
#if ! defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine, red zones and fake stacks make the peak meaningless.
    EXPECT_LT (zelvo::test::peakMemoryMb() - memoryBefore, 64.0);
#endif

    const auto output = renderTone (*instance, 48000.0, 8);
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float sample) { return std::isfinite (sample); }));
    juce::MemoryBlock after;
    instance->getStateInformation (after);
    ampGain->setValueNotifyingHost (1.0f);
    instance->setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_NEAR (ampGain->getValue(), setValue, 1e-6f);
}

TEST_F (Vst3HostTest, AutomatedAmpGainAndCabinetAreHeardWithTheWindowClosed)
{
    // 94 blocks of 512 samples: the automation point lies one second in. With no window,
    // the plug-in applies model and cabinet changes on a message thread of its own, at its
    // own pace: the host plays on, running its message loop between blocks, until the
    // change is heard, and then for 46 blocks more.
    constexpr int automationBlock = 94, blocksOnceHeard = 46;
    struct Case { const char* label; int parameter; float normalised; };
    for (const auto& c : { Case { "amp gain 8.0 -> 3.2", ampGainIndex, 2.2f / 9.0f },
                           Case { "ir selection -> Off", irSelectionIndex, 1.0f } })
    {
        SCOPED_TRACE (c.label);
        juce::String error;
        auto plain = format.createInstanceFromDescription (description, 48000.0, 512, error);
        auto automated = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (plain, nullptr) << error;
        ASSERT_NE (automated, nullptr) << error;

        TonePlayer reference (*plain, 48000.0), rendered (*automated, 48000.0);
        double differenceBefore = 0.0;
        for (int block = 0; block < automationBlock; ++block)
            differenceBefore = std::max (differenceBefore, rmsOfDifference (rendered.playBlock(), reference.playBlock(), 512));
        EXPECT_EQ (differenceBefore, 0.0) << "nothing changes before the point";

        automated->getParameters()[c.parameter]->setValueNotifyingHost (c.normalised);
        int blocksUntilHeard = 0;
        runMessageLoopUntil ([&]
                             {
                                 ++blocksUntilHeard;
                                 return rmsOfDifference (rendered.playBlock(), reference.playBlock(), 512) > 1.0e-3;
                             },
                             "the automated change was heard");
        double differenceAtTheEnd = 0.0;
        for (int block = 0; block < blocksOnceHeard; ++block)
        {
            const auto difference = rmsOfDifference (rendered.playBlock(), reference.playBlock(), 512);
            if (block >= blocksOnceHeard - 8)
                differenceAtTheEnd = std::max (differenceAtTheEnd, difference);
        }
        EXPECT_GT (differenceAtTheEnd, 1.0e-2) << "the change lasts; heard after " << blocksUntilHeard << " blocks";
    }
}

TEST_F (Vst3HostTest, RestoredCustomCabinetPlaysWithTheWindowClosedAndFollowsANewRate)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cabinets-" + juce::Uuid().toString());
    const auto paths = writeDelayedImpulses (folder, { 10, 48, 90 });

    juce::String error;
    auto uncabineted = format.createInstanceFromDescription (description, 48000.0, 512, error);
    ASSERT_NE (uncabineted, nullptr) << error;
    for (auto* plugin : { instance.get(), uncabineted.get() })
        plugin->getParameters()[reverbIndex]->setValueNotifyingHost (0.0f);
    uncabineted->getParameters()[irSelectionIndex]->setValueNotifyingHost (1.0f); // "Off"

    // The state a session saved with "cab2" chosen from the custom list.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto restored = withProperties (saved, { { "customIR", paths[1] }, { "lastTouchedDropdown", 0 }, { "customIrOff", 0 } });
    ASSERT_FALSE (restored.isEmpty());
    instance->setStateInformation (restored.getData(), (int) restored.getSize());

    // cab2 is half the signal 48 samples late at 48 kHz, and 96 samples late at 96 kHz
    // once rebuilt for that rate.
    struct Case { double rate; size_t delay; float tolerance; };
    const auto worstDeparture = [&] (const Case& c)
    {
        const auto withCabinet = renderTone (*instance, c.rate, 100);
        const auto without = renderTone (*uncabineted, c.rate, 100);
        float worst = 0.0f;
        for (size_t k = 1024; k < withCabinet.size(); ++k)
            worst = std::max (worst, std::abs (withCabinet[k] - 0.5f * without[k - c.delay]));
        return worst;
    };

    // With no window, the plug-in applies the restored cabinet choice and the host's
    // "Off" on a message thread of its own: the host runs its message loop until both
    // are heard. Each look renders afresh from a new prepare step.
    const Case first { 48000.0, 48, 1.0e-5f };
    float worst = 1.0f;
    runMessageLoopUntil ([&] { return (worst = worstDeparture (first)) < first.tolerance; },
                         "the restored cabinet and the other instance's \"Off\" were both heard");
    EXPECT_LT (worst, first.tolerance) << "at 48 kHz";

    // A new rate is followed at once: its prepare step rebuilds the cabinet.
    const Case second { 96000.0, 96, 2.0e-3f };
    EXPECT_LT (worstDeparture (second), second.tolerance) << "at 96 kHz";
    folder.deleteRecursively();
}
