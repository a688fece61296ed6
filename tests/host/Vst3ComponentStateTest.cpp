// Component states as a host hands them to the built VST3 from a project file: JUCE's
// hosting passes the "IComponent" block of its own saved state to IComponent::setState
// byte for byte, so each hand-made block below reaches the wrapper's reading of its
// private data, and then the plug-in's own reading.
#include "BuiltVst3.h"
#include "ComponentStateForms.h"
#include "HangWatchdog.h"
#include "HostSupport.h"
#include "Vst3Streams.h"
#include "../presets/HostileXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
using zelvo::test::ComponentStateForm;
using zelvo::test::componentBlockOf;
using zelvo::test::pluginBlockOf;
using zelvo::test::withComponentBlock;

constexpr int ampGainIndex = 8;
constexpr size_t largeFormBytes = 1024 * 1024;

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

namespace
{
/** The instance's IComponent, as a host holds it. */
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}
} // namespace

// Hosts' streams differ: some tell their size, some hand out a piece per read. A state
// read in pieces restores as the whole does, bypass flag and all.
TEST_F (Vst3ComponentStateTest, StreamsReadInPiecesRestoreAsAWholeStreamDoes)
{
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    setAmpGainAndBypass (0.75f, true);
    // A restore adds properties a fresh instance's save leaves out: compare with the save
    // of a restored state.
    const auto saved = save (*instance);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto block = componentBlockOf (save (*instance));
    setAmpGainAndBypass (0.25f, false);
    const auto first = save (*instance);
    ASSERT_NE (componentBlockOf (first), block);

    const struct { const char* what; bool tellsItsSize; Steinberg::int32 maxPerRead; } streams[] = {
        { "whole, telling its size", true, 1 << 30 },
        { "1,000 bytes a read, telling its size", true, 1000 },
        { "1,000 bytes a read, not telling its size", false, 1000 },
        { "one byte a read, not telling its size", false, 1 },
    };
    for (const auto& stream : streams)
    {
        SCOPED_TRACE (stream.what);
        instance->setStateInformation (first.getData(), (int) first.getSize());
        zelvo::test::InputStream input (block.getData(), block.getSize(), stream.tellsItsSize, stream.maxPerRead);
        EXPECT_EQ (component->setState (&input), Steinberg::kResultTrue);
        EXPECT_EQ (componentBlockOf (save (*instance)), block);
    }
}
