// Host state blocks come from project files: hostile ones are ignored as malformed
// blocks are, quickly and in bounded memory; and a save from a host thread while the
// message thread restores or loads a preset is race-free.
#include "tests/presets/HostileXml.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <thread>

using namespace zelvo::test;

namespace
{
juce::MemoryBlock blockOf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

class HostStateHostileBlocksTest : public ::testing::Test
{
protected:
    void SetUp() override { resetPresetsAndTemp(); }
};
} // namespace

TEST_F (HostStateHostileBlocksTest, EachIsIgnoredQuicklyInBoundedMemory)
{
    EqAudioProcessor engine;
    setParameter (engine.valueTreeState, "eq1", -3.0f);
    const auto before = engine.valueTreeState.copyState();
    const auto memoryBefore = peakMemoryMb();

    for (const auto& document : hostileXmlDocuments())
    {
        const auto block = blockOf (document.text);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << document.what;
        EXPECT_TRUE (engine.valueTreeState.state.isEquivalentTo (before)) << document.what;
        EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "eq1"), -3.0f) << document.what;
    }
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
