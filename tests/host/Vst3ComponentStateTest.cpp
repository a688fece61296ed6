// Component states as a host hands them to the built VST3 from a project file: JUCE's
// hosting passes the "IComponent" block of its own saved state to IComponent::setState
// byte for byte, so each hand-made block below reaches the wrapper's reading of its
// private data, and then the plug-in's own reading.
#include "BuiltVst3.h"
#include "ComponentStateForms.h"
#include "HangWatchdog.h"
#include "HostSupport.h"
#include "../presets/HostileXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using zelvo::test::ComponentStateForm;

constexpr int ampGainIndex = 8;
constexpr size_t largeFormBytes = 1024 * 1024;

/** The host state's "IComponent" block, or nothing. */
juce::MemoryBlock componentBlockOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;
    const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (const auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr)
        block.fromBase64Encoding (component->getAllSubText());
    return block;
}

/** The host state with its "IComponent" block replaced. */
juce::MemoryBlock withComponentBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentBlock)
{
    juce::MemoryBlock result;
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return result;
    component->deleteAllTextElements();
    component->addTextElement (componentBlock.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}

/** The plug-in's own block at the start of a component block: JUCE's binary XML
    container ("VC2!", the text's length, the text, a zero byte). */
juce::MemoryBlock pluginBlockOf (const juce::MemoryBlock& componentBlock)
{
    if (componentBlock.getSize() < 9 || std::memcmp (componentBlock.getData(), "VC2!", 4) != 0)
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (componentBlock.getData(), 4));
    return { componentBlock.getData(), juce::jmin (componentBlock.getSize(), length + 9) };
}

class Vst3ComponentStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (zelvo::test::describeBuiltVst3 (format, description));
        instance = createInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_NE (instance->getBypassParameter(), nullptr);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto created = format.createInstanceFromDescription (description, 48000.0, 512, error);
        EXPECT_NE (created, nullptr) << error;
        return created;
    }

    static juce::MemoryBlock save (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    }

    static bool isBypassed (juce::AudioPluginInstance& plugin) { return plugin.getBypassParameter()->getValue() >= 0.5f; }
    juce::AudioProcessorParameter& ampGain() { return *instance->getParameters()[ampGainIndex]; }

    void setAmpGainAndBypass (float ampGainValue, bool bypassed)
    {
        ampGain().setValueNotifyingHost (ampGainValue);
        instance->getBypassParameter()->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

// The forms of the table are built by the same writer as JUCE's trailer: what the wrapper
// saves is the plug-in's block followed by exactly that trailer, bypass on and off.
TEST_F (Vst3ComponentStateTest, SavesThePluginBlockFollowedByJucesTrailer)
{
    for (const bool bypassed : { true, false })
    {
        setAmpGainAndBypass (0.5f, bypassed);
        const auto block = componentBlockOf (save (*instance));
        const auto plugin = pluginBlockOf (block);
        ASSERT_FALSE (plugin.isEmpty());
        auto expected = plugin;
        const auto trailer = zelvo::test::trailerOf (zelvo::test::privateDataWithBypass (bypassed));
        expected.append (trailer.getData(), trailer.getSize());
        EXPECT_EQ (block, expected) << "bypassed " << bypassed;
    }
}

// Every form, small and at about 1 MB, through setState: refused with nothing changed, or
// restored (the plug-in's block and the bypass flag the form holds) with a save that a
// fresh instance restores to the same save. No crash, no hang, bounded memory.
TEST_F (Vst3ComponentStateTest, HandMadeStatesAreRefusedUnchangedOrRestoredToTheSameSave)
{
    constexpr float ampGainBefore = 0.25f, ampGainInBlock = 0.75f;
    setAmpGainAndBypass (ampGainInBlock, false);
    const auto pluginBlock = pluginBlockOf (componentBlockOf (save (*instance)));
    ASSERT_FALSE (pluginBlock.isEmpty());

    const auto memoryBefore = zelvo::test::peakMemoryMb();
    for (const auto& form : zelvo::test::componentStateForms())
    {
        for (const auto size : { size_t (0), largeFormBytes })
        {
            const auto what = std::string (form.what) + (size > 0 ? ", about 1 MB" : ", small");
            SCOPED_TRACE (what);
            const auto bypassedBefore = form.bypass.has_value() ? ! *form.bypass : false;
            setAmpGainAndBypass (ampGainBefore, bypassedBefore);
            const auto before = save (*instance);
            const auto block = size > 0 ? zelvo::test::makeOfSize (form, pluginBlock, size) : form.make (pluginBlock, 3);
            const auto state = withComponentBlock (before, block);
            ASSERT_FALSE (state.isEmpty());

            {
                const zelvo::test::HangWatchdog watchdog ("the component state " + what);
                instance->setStateInformation (state.getData(), (int) state.getSize());
            }
            const auto after = save (*instance);

            if (form.outcome == ComponentStateForm::Outcome::refused)
            {
                EXPECT_EQ (after, before);
                continue;
            }
            EXPECT_NEAR (ampGain().getValue(), ampGainInBlock, 0.01f); // the parameter's step
            EXPECT_EQ (isBypassed (*instance), form.bypass.value_or (bypassedBefore));

            const auto fresh = createInstance();
            ASSERT_NE (fresh, nullptr);
            fresh->setStateInformation (after.getData(), (int) after.getSize());
            EXPECT_EQ (save (*fresh), after);
            EXPECT_EQ (isBypassed (*fresh), isBypassed (*instance));
        }
    }
#if ! defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine, red zones and fake stacks make the peak meaningless.
    EXPECT_LT (zelvo::test::peakMemoryMb() - memoryBefore, 64.0);
#endif
}
