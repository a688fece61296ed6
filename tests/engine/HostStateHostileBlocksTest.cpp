// Host state blocks come from project files: hostile ones are ignored as malformed
// blocks are, in bounded memory (a hang fails by the watchdog, naming the block; how
// quickly is a benchmark figure, bench/presets); and a save from a host thread while the
// message thread restores or loads a preset is race-free.
#include "tests/presets/HostileXml.h"
#include "tests/engine/HostStateBlock.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace zelvo::test;

namespace
{
bool outputIsFinite (EqAudioProcessor& engine)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        for (int k = 0; k < 512; ++k)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, k, 0.3f * std::sin (0.05f * (float) (block * 512 + k)));
        engine.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int k = 0; k < 512; ++k)
                if (! std::isfinite (buffer.getSample (channel, k)))
                    return false;
    }
    return true;
}

class HostStateHostileBlocksTest : public ::testing::Test
{
protected:
    void SetUp() override { resetPresetsAndTemp(); }
};
} // namespace

TEST_F (HostStateHostileBlocksTest, EachIsIgnoredInBoundedMemory)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    setParameter (engine.valueTreeState, "eq1", -3.0f);
    const auto before = engine.valueTreeState.copyState();
    const auto memoryBefore = peakMemoryMb();

    for (const auto& document : hostileXmlDocuments())
    {
        const auto block = hostStateBlockOf (document.bytes);
        {
            const Watchdog watchdog (60.0, std::string ("restoring ") + document.what);
            engine.setStateInformation (block.getData(), (int) block.getSize());
        }
        EXPECT_TRUE (engine.valueTreeState.state.isEquivalentTo (before)) << document.what;
        EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "eq1"), -3.0f) << document.what;
    }
    EXPECT_TRUE (outputIsFinite (engine));
#if ! defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine, red zones and fake stacks make the peak meaningless.
    EXPECT_LT (peakMemoryMb() - memoryBefore, 64.0);
#endif

    // What the engine writes still comes back.
    setParameter (engine.valueTreeState, "eq1", 2.0f);
    juce::MemoryBlock saved;
    engine.getStateInformation (saved);
    setParameter (engine.valueTreeState, "eq1", 0.0f);
    engine.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "eq1"), 2.0f);
}

// Numbers JUCE's readers overflow on, in every value the restore reads: the block is
// restored, each of them gets a defined value, a parameter keeps what it had.
TEST_F (HostStateHostileBlocksTest, NumbersBeyondEveryRangeAreRestoredWithDefinedValues)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    setParameter (engine.valueTreeState, "amp gain", 3.0f);
    setParameter (engine.valueTreeState, "eq1", -3.0f);
    setParameter (engine.valueTreeState, "ir selection", 4.0f);
    engine.editorScale = 1.0;

    auto state = engine.valueTreeState.copyState();
    const std::pair<const char*, const char*> values[] = {
        { "amp gain", "1e9999999999" }, { "eq1", "-1e9999999999" }, { "ir selection", "7e-2147483649" },
    };
    for (const auto& [id, text] : values)
        state.getChildWithProperty ("id", id).setProperty ("value", text, nullptr);
    for (const auto* key : { "lastPresetButton", "lastBottomButton", "lastTouchedDropdown", "presetVisibility",
                             "customIROption", "customIrOff" })
        state.setProperty (key, "-2147483648", nullptr);
    state.setProperty ("size", "1e9999999999", nullptr);
    const auto block = hostStateBlockOf (state.toXmlString().toStdString());

    {
        const Watchdog watchdog (60.0, "restoring hostile numbers");
        engine.setStateInformation (block.getData(), (int) block.getSize());
    }

    EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "amp gain"), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "eq1"), -3.0f);
    EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "ir selection"), 0.0f); // 7e-2147483649 is 0
    EXPECT_EQ (engine.lastPresetButton, std::numeric_limits<int>::min());
    EXPECT_EQ (engine.lastBottomButton, std::numeric_limits<int>::min());
    EXPECT_TRUE (engine.presetListVisible);
    EXPECT_EQ (engine.editorScale, 1.0);
    EXPECT_EQ ((double) engine.valueTreeState.state["size"], 1.0);
    EXPECT_TRUE (outputIsFinite (engine));

    // What the next save writes reads back the same.
    juce::MemoryBlock saved;
    engine.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");
}

// A host may save on its own thread at any moment; every block it gets is a whole state.
TEST_F (HostStateHostileBlocksTest, SavesOnAnotherThreadDuringRestoresAndPresetLoadsAreWholeStates)
{
    EqAudioProcessor engine;
    setParameter (engine.valueTreeState, "amp gain", 3.0f);
    juce::MemoryBlock first, second;
    engine.getStateInformation (first);
    engine.valueTreeState.state.setProperty ("lastPresetButton", 4, nullptr);
    setParameter (engine.valueTreeState, "amp gain", 7.0f);
    engine.getStateInformation (second);
    ASSERT_TRUE (engine.presetManager->savePreset ("Mine").wasOk());

    const auto parameterCount = engine.getParameters().size();
    std::atomic<bool> running { true };
    std::atomic<int> saves { 0 }, broken { 0 };
    std::thread host ([&]
    {
        while (running.load())
        {
            juce::MemoryBlock block;
            engine.getStateInformation (block);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            if (xml == nullptr || xml->getTagName() != "Vantorel" || xml->getNumChildElements() < parameterCount
                || ! xml->hasAttribute ("presetName"))
                ++broken;
            ++saves;
        }
    });

    // On a loaded machine the host thread may start late: the restores wait for it.
    while (saves.load() == 0)
        std::this_thread::yield();

    for (int round = 0; round < 8; ++round)
    {
        engine.setStateInformation (first.getData(), (int) first.getSize());
        engine.setStateInformation (second.getData(), (int) second.getSize());
        engine.presetManager->loadPreset ("Mine");
    }
    running = false;
    host.join();

    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (broken.load(), 0);
}
