// Host state blocks written by an earlier build (fixtures/, made as its README says)
// restore exactly as they did then: every parameter and property comes back, and
// saving again gives the bytes that build saved after the same restore (*.resaved.state:
// a restore adds the properties it fills in, and re-applies the amp model).
#include "tests/presets/PresetTestSupport.h"

using namespace zelvo::test;

namespace
{
juce::File fixture (const char* name)
{
    return juce::File (__FILE__).getParentDirectory().getChildFile ("fixtures").getChildFile (name);
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** The properties of changed.state, with text that needs escaping and non-ASCII text. */
std::vector<std::pair<const char*, juce::var>> changedProperties()
{
    return {
        { "presetName", utf8 ("Gr\xc3\xbc\xc3\x9f" "e \"F\xc3\xbcnf\" & <\xc3\x96l> 'x'") },
        { "p1n", utf8 ("K\xc3\xa4se & Brot") },
        { "p2n", "<Lead> \"quoted\"" },
        { "p3n", utf8 ("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb8") },
        { "p4n", "Tab\there" },
        { "p5n", "" },
        { "size", 1.0 },
        { "customIR", utf8 ("/nowhere/Kabinett \xc3\xa4 & <b>.wav") },
        { "customIROption", 2 },
        { "customIrOff", false },
        { "lastTouchedDropdown", false },
        { "lastPresetButton", 3 },
        { "lastBottomButton", 2 },
        { "presetVisibility", true },
        { "muteInputInitialized", true },
        { "bufferSizeInitialized", true },
    };
}

/** Every parameter away from its default, then the properties above. */
void changeEverything (EqAudioProcessor& engine)
{
    int index = 0;
    for (auto* parameter : engine.getParameters())
    {
        const auto normalised = parameter->getDefaultValue() < 0.5f ? 0.8f - 0.01f * (float) index : 0.1f + 0.01f * (float) index;
        parameter->setValueNotifyingHost (normalised);
        ++index;
    }
    for (const auto& [key, value] : changedProperties())
        engine.valueTreeState.state.setProperty (key, value, nullptr);
}

/** Text a path may hold that XML 1.0 has no character for; JUCE writes it as a reference. */
juce::String controlCharacterPath()
{
    return utf8 ("/irs/bell\x01" "esc\x1b" "end\xef\xbf\xbf.wav");
}

juce::MemoryBlock saveState (EqAudioProcessor& engine)
{
    juce::MemoryBlock block;
    engine.getStateInformation (block);
    return block;
}

juce::MemoryBlock restoreAndSave (const juce::MemoryBlock& stored)
{
    EqAudioProcessor engine;
    engine.setStateInformation (stored.getData(), (int) stored.getSize());
    return saveState (engine);
}

const char* const storedStates[] = { "fresh", "changed", "control-characters" };

void writeFixture (const juce::String& name, const juce::MemoryBlock& block)
{
    ASSERT_TRUE (fixture ((name + ".state").toRawUTF8()).replaceWithData (block.getData(), block.getSize()));
    const auto resaved = restoreAndSave (block);
    ASSERT_TRUE (fixture ((name + ".resaved.state").toRawUTF8()).replaceWithData (resaved.getData(), resaved.getSize()));
}

/** The state block's text read by JUCE's own parser: the fixtures hold only what the
    engine wrote, which that parser reads as intended. */
std::unique_ptr<juce::XmlElement> referenceTree (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

class HostStateFixturesTest : public ::testing::Test
{
protected:
    void SetUp() override { resetPresetsAndTemp(); }
};
} // namespace

// Run by hand on the build whose blocks are to be kept (see fixtures/README.md).
TEST_F (HostStateFixturesTest, DISABLED_WriteFixtures)
{
    {
        EqAudioProcessor engine;
        writeFixture ("fresh", saveState (engine));
    }
    {
        EqAudioProcessor engine;
        changeEverything (engine);
        writeFixture ("changed", saveState (engine));

        ASSERT_TRUE (engine.presetManager->savePreset ("Mixed Bag").wasOk());
        const auto preset = Service::PresetManager::getPresetFile ("Mixed Bag");
        const auto target = juce::File (__FILE__).getParentDirectory().getSiblingFile ("presets")
                                .getChildFile ("fixtures").getChildFile ("Mixed Bag.preset");
        ASSERT_TRUE (preset.copyFileTo (target));
    }
    {
        EqAudioProcessor engine;
        engine.valueTreeState.state.setProperty ("customIR", controlCharacterPath(), nullptr);
        engine.valueTreeState.state.setProperty ("lastTouchedDropdown", false, nullptr);
        writeFixture ("control-characters", saveState (engine));
    }
}

TEST_F (HostStateFixturesTest, EachStoredBlockRestoresAndSavesAgainAsBefore)
{
    for (const juce::String name : storedStates)
    {
        juce::MemoryBlock stored, resaved;
        ASSERT_TRUE (fixture ((name + ".state").toRawUTF8()).loadFileAsData (stored)) << name;
        ASSERT_TRUE (fixture ((name + ".resaved.state").toRawUTF8()).loadFileAsData (resaved)) << name;
        ASSERT_GT (stored.getSize(), 100u) << name;

        EqAudioProcessor engine;
        engine.setStateInformation (stored.getData(), (int) stored.getSize());
        const auto saved = saveState (engine);
        EXPECT_TRUE (saved == resaved) << name << ":\n" << juce::String::fromUTF8 ((const char*) saved.getData() + 8, (int) saved.getSize() - 9);

        // Every PARAM value and property as the earlier build had them after the restore.
        const auto reference = referenceTree (resaved);
        ASSERT_NE (reference, nullptr) << name;
        EXPECT_TRUE (juce::ValueTree::fromXml (*reference).isEquivalentTo (engine.valueTreeState.copyState())) << name;
        for (const auto* param : reference->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            if (engine.valueTreeState.getParameter (id) != nullptr && param->hasAttribute ("value"))
                EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, id), (float) param->getDoubleAttribute ("value")) << name << " " << id;
        }
    }
}

TEST_F (HostStateFixturesTest, TheChangedBlockBringsBackEveryPropertyAndMember)
{
    juce::MemoryBlock stored;
    ASSERT_TRUE (fixture ("changed.state").loadFileAsData (stored));
    EqAudioProcessor engine;
    engine.setStateInformation (stored.getData(), (int) stored.getSize());

    const auto& state = engine.valueTreeState.state;
    for (const auto& [key, value] : changedProperties())
        EXPECT_EQ (state[key].toString(), value.toString()) << key;

    EXPECT_EQ (engine.lastPresetButton, 3);
    EXPECT_EQ (engine.lastBottomButton, 2);
    EXPECT_TRUE (engine.presetListVisible);
    EXPECT_EQ (engine.editorScale, 1.0);
    EXPECT_EQ (engine.presetSlotNames[0], utf8 ("K\xc3\xa4se & Brot"));
    EXPECT_EQ (engine.presetSlotNames[3], "Tab\there");
    EXPECT_EQ (engine.presetManager->getCurrentPreset(), changedProperties()[0].second.toString());

    // Parameters as the earlier build set them: no parameter left at its default.
    int index = 0;
    for (auto* parameter : engine.getParameters())
    {
        const auto normalised = parameter->getDefaultValue() < 0.5f ? 0.8f - 0.01f * (float) index : 0.1f + 0.01f * (float) index;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        EXPECT_NEAR (ranged->getValue(), ranged->convertTo0to1 (ranged->convertFrom0to1 (normalised)), 1.0e-6f)
            << ranged->getParameterID();
        ++index;
    }
}

TEST_F (HostStateFixturesTest, ControlCharactersInAPathComeBack)
{
    juce::MemoryBlock stored;
    ASSERT_TRUE (fixture ("control-characters.state").loadFileAsData (stored));
    EqAudioProcessor engine;
    engine.setStateInformation (stored.getData(), (int) stored.getSize());
    EXPECT_EQ (engine.valueTreeState.state["customIR"].toString(), controlCharacterPath());
}
