/*
 * Saving and restoring host state blocks: saveState and restoreState wrap getStateInformation and
 * setStateInformation, and makeBlock builds blocks byte by byte so that the magic, the length or
 * the text can each be wrong. parameterValues and membersOf take snapshots of what a restore may
 * change, which lets the tests show that a rejected block changes nothing. Each test starts from
 * resetPresetsAndTemp and fresh engines, and covers the container layout, a full round trip,
 * rejected blocks, root matching, and how missing or legacy properties are filled in and written
 * back to the tree.
 */
#include "tests/presets/PresetTestSupport.h"

#include <cstring>
#include <map>

// Every engine of this binary writes its factory presets below a fresh HOME and TMPDIR.
zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

using namespace zelvo::test;

namespace
{
juce::MemoryBlock saveState (EqAudioProcessor& engine)
{
    juce::MemoryBlock block;
    engine.getStateInformation (block);
    return block;
}

void restoreState (EqAudioProcessor& engine, const juce::MemoryBlock& block)
{
    engine.setStateInformation (block.getData(), (int) block.getSize());
}

/** A host state block: magic, length field, text and, unless told otherwise, the zero byte. */
juce::MemoryBlock makeBlock (const juce::String& text, juce::uint32 magic = 0x21324356, std::optional<juce::int32> length = {})
{
    juce::MemoryOutputStream out;
    // writeInt writes little-endian, the byte order the layout test reads the length in.
    out.writeInt ((int) magic);
    // The default length is the UTF-8 byte count, not the character count, so non-ASCII text gets
    // its true length.
    out.writeInt (length.has_value() ? *length : (int) text.getNumBytesAsUTF8());
    // Writes the string's UTF-8 bytes with no terminator of its own; the single zero is the
    // writeByte that follows.
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Plain values keyed by parameter ID; a std::map compares as a whole, so one EXPECT_EQ covers
// every parameter.
std::map<juce::String, float> parameterValues (EqAudioProcessor& engine)
{
    std::map<juce::String, float> values;
    for (auto* parameter : engine.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = plainValue (engine.valueTreeState, ranged->getParameterID());
    return values;
}

// The engine members a restore sets; the defaulted == compares them field by field, every slot
// name included.
struct Members
{
    int lastPresetButton, lastBottomButton;
    bool presetListVisible;
    double editorScale;
    std::array<juce::String, EqAudioProcessor::numPresetSlots> slots;
    bool operator== (const Members&) const = default;
};

Members membersOf (const EqAudioProcessor& engine)
{
    return { engine.lastPresetButton, engine.lastBottomButton, engine.presetListVisible, engine.editorScale, engine.presetSlotNames };
}

class HostStateTest : public ::testing::Test
{
protected:
    void SetUp() override { resetPresetsAndTemp(); }
};
} // namespace

TEST_F (HostStateTest, SavedBlockIsJucesBinaryXmlContainerOnOneLine)
{
    EqAudioProcessor engine;
    juce::MemoryBlock block (4096, true); // whatever the block held before is replaced
    engine.getStateInformation (block);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field assembled lowest byte first, the container's little-endian order.
    const auto length = (juce::uint32) bytes[4] | (juce::uint32) bytes[5] << 8 | (juce::uint32) bytes[6] << 16 | (juce::uint32) bytes[7] << 24;
    // The size minus 9 (four magic bytes, four length bytes and the trailing zero): a 1009-byte
    // block carries 1000 bytes of text.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantorel ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // With no zero inside the text, the terminator is the block's only zero.
    EXPECT_EQ (std::memchr (bytes + 8, 0, length), nullptr);
    EXPECT_TRUE (text.endsWith ("</Vantorel>"));
}

TEST_F (HostStateTest, SaveThenRestoreBringsBackEveryParameterAndProperty)
{
    EqAudioProcessor saved;
    // Each parameter is moved to the other side of 0.5, so none stays where it was.
    for (auto* parameter : saved.getParameters())
        parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.2f : 0.8f);
    // A ValueTree copy shares the engine's tree, so the setProperty calls below write into the
    // live state.
    auto state = saved.valueTreeState.state;
    const std::map<juce::String, juce::var> properties {
        { "presetName", "Saved" }, { "lastTouchedDropdown", false }, { "lastPresetButton", 3 },
        { "lastBottomButton", 2 }, { "presetVisibility", true }, { "p1n", "One" }, { "p2n", "Two" },
        { "p3n", "Three" }, { "p4n", "Four" }, { "p5n", "Five" }, { "size", 1.0 },
        { "customIR", "/irs/room.wav" }, { "customIROption", 4 }, { "customIrOff", true },
        { "muteInputInitialized", true }, { "bufferSizeInitialized", true }
    };
    for (const auto& [key, value] : properties)
        state.setProperty (key, value, nullptr);
    // Changed just before the save, with no time for the state's timer to write it back.
    setParameter (saved.valueTreeState, "amp gain", 3.7f);

    const auto block = saveState (saved);
    EqAudioProcessor restored;
    restoreState (restored, block);

    EXPECT_EQ (parameterValues (restored), parameterValues (saved));
    EXPECT_FLOAT_EQ (plainValue (restored.valueTreeState, "amp gain"), 3.7f);
    for (const auto& [key, value] : properties)
        EXPECT_EQ (restored.valueTreeState.state[key].toString(), value.toString()) << key;
    EXPECT_EQ (restored.valueTreeState.state["version"].toString(), "2.1.1");

    EXPECT_EQ (restored.lastPresetButton, 3);
    EXPECT_EQ (restored.lastBottomButton, 2);
    EXPECT_TRUE (restored.presetListVisible);
    EXPECT_EQ (restored.editorScale, 1.0);
    EXPECT_EQ (restored.presetSlotNames[0], "One");
    EXPECT_EQ (restored.presetSlotNames[4], "Five");
    // The preset manager takes its current preset from the restored presetName.
    EXPECT_EQ (restored.presetManager->getCurrentPreset(), "Saved");
}

TEST_F (HostStateTest, MalformedBlocksChangeNothing)
{
    EqAudioProcessor engine;
    setParameter (engine.valueTreeState, "eq1", -3.0f);
    engine.lastPresetButton = 2;
    engine.editorScale = 1.0;

    // A valid root that would set the preset to "Other" if accepted; each case breaks either the
    // container or the root.
    const auto good = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantorel presetName=\"Other\"/>");
    struct Case { const char* label; juce::MemoryBlock block; };
    // "8 bytes" keeps only the magic and length of a valid block; a length with the top bit set is
    // negative when read as a signed int.
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes, header only", juce::MemoryBlock (makeBlock (good).getData(), 8) },
        { "wrong magic", makeBlock (good, 0x21324357) },
        { "magic in the wrong byte order", makeBlock (good, 0x56433221) },
        { "length 0", makeBlock (good, 0x21324356, 0) },
        { "negative length", makeBlock (good, 0x21324356, -5) },
        { "length with the top bit set", makeBlock (good, 0x21324356, (juce::int32) 0x80000010) },
        { "unmatched quotes", makeBlock ("<Vantorel presetName=\"Other") },
        { "no tag name", makeBlock ("<>") },
        { "plain text", makeBlock ("hello") },
        { "another root", makeBlock ("<Other presetName=\"Other\"/>") },
        { "a root that only starts alike", makeBlock ("<VantorelX presetName=\"Other\"/>") },
    };

    const auto treeBefore = engine.valueTreeState.copyState();
    const auto parametersBefore = parameterValues (engine);
    const auto membersBefore = membersOf (engine);
    for (const auto& c : cases)
    {
        restoreState (engine, c.block);
        EXPECT_TRUE (engine.valueTreeState.state.isEquivalentTo (treeBefore)) << c.label;
        EXPECT_EQ (parameterValues (engine), parametersBefore) << c.label;
        EXPECT_TRUE (membersOf (engine) == membersBefore) << c.label;
        // The engine's starting preset stays current, so no rejected block got as far as applying
        // "Other".
        EXPECT_EQ (engine.presetManager->getCurrentPreset(), "Singularity") << c.label;
    }
    // A null pointer with zero size is rejected in the same way.
    engine.setStateInformation (nullptr, 0);
    EXPECT_TRUE (engine.valueTreeState.state.isEquivalentTo (treeBefore));
}

TEST_F (HostStateTest, RootIsComparedWithoutCaseAndOnlyPresentBytesAreRead)
{
    EqAudioProcessor engine;
    restoreState (engine, makeBlock ("<VANTOREL presetName=\"Loud\"/>"));
    EXPECT_EQ (engine.presetManager->getCurrentPreset(), "Loud");

    // A length field beyond the data: the text present is parsed.
    restoreState (engine, makeBlock ("<Vantorel presetName=\"Short\"/>", 0x21324356, 100000));
    EXPECT_EQ (engine.presetManager->getCurrentPreset(), "Short");
}

TEST_F (HostStateTest, MissingButtonsBecomeZeroAndAreWrittenBack)
{
    EqAudioProcessor engine;
    engine.lastPresetButton = 4;
    engine.lastBottomButton = 3;
    engine.presetListVisible = true;

    // A root with no attributes: each button is filled with 0 and written into the tree.
    restoreState (engine, makeBlock ("<Vantorel/>"));

    EXPECT_EQ (engine.lastPresetButton, 0);
    EXPECT_EQ (engine.lastBottomButton, 0);
    EXPECT_FALSE (engine.presetListVisible);
    const auto& state = engine.valueTreeState.state;
    ASSERT_TRUE (state.hasProperty ("lastPresetButton"));
    ASSERT_TRUE (state.hasProperty ("lastBottomButton"));
    // Stored as an int var, not text.
    EXPECT_TRUE (state["lastPresetButton"].isInt());
    EXPECT_EQ ((int) state["lastBottomButton"], 0);

    // Read from XML the buttons arrive as text and are written back as integers.
    restoreState (engine, makeBlock ("<Vantorel lastPresetButton=\"2\" lastBottomButton=\"4\"/>"));
    EXPECT_EQ (engine.lastPresetButton, 2);
    EXPECT_EQ (engine.lastBottomButton, 4);
    EXPECT_TRUE (state["lastPresetButton"].isInt());
}

TEST_F (HostStateTest, LegacySlotNamesGiveWayToTheCurrentOnes)
{
    EqAudioProcessor engine;
    engine.presetSlotNames[1] = "Current Two";

    restoreState (engine, makeBlock ("<Vantorel p1n=\"The Rocker\" p2n=\"Capt. Crunch\" p3n=\"Eh-I-See!\""
                                     " p4n=\"soaring lead\" p5n=\"Cleaning Up \"/>"));

    const auto& state = engine.valueTreeState.state;
    // Slots 0 and 2 take the engine's own names and slot 1 the name set just before the restore,
    // so the legacy text never reaches the tree.
    EXPECT_EQ (engine.presetSlotNames[0], "Singularity");
    EXPECT_EQ (state["p1n"].toString(), "Singularity");
    EXPECT_EQ (engine.presetSlotNames[1], "Current Two");
    EXPECT_EQ (state["p2n"].toString(), "Current Two");
    EXPECT_EQ (engine.presetSlotNames[2], "Iron Directive");
    EXPECT_EQ (state["p3n"].toString(), "Iron Directive");
    // Only the exact legacy text is replaced.
    EXPECT_EQ (engine.presetSlotNames[3], "soaring lead");
    EXPECT_EQ (engine.presetSlotNames[4], "Cleaning Up ");

    // A slot the state does not name keeps its name.
    restoreState (engine, makeBlock ("<Vantorel p2n=\"Only Two\"/>"));
    EXPECT_EQ (engine.presetSlotNames[0], "Singularity");
    EXPECT_EQ (engine.presetSlotNames[1], "Only Two");
    // The member keeps its name while the tree is left without the property.
    EXPECT_FALSE (state.hasProperty ("p1n"));
}

TEST_F (HostStateTest, MissingSizeIsWrittenAs075WhileTheScaleStays)
{
    EqAudioProcessor engine;
    engine.editorScale = 1.0;

    // Without "size" the tree gets 0.75 written in, but editorScale is not changed.
    restoreState (engine, makeBlock ("<Vantorel/>"));
    EXPECT_EQ (engine.editorScale, 1.0);
    EXPECT_EQ ((double) engine.valueTreeState.state["size"], 0.75);

    restoreState (engine, makeBlock ("<Vantorel size=\"0.75\"/>"));
    EXPECT_EQ (engine.editorScale, 0.75);
    restoreState (engine, makeBlock ("<Vantorel size=\"1.0\"/>"));
    EXPECT_EQ (engine.editorScale, 1.0);
}

TEST_F (HostStateTest, PresetManagerFollowsTheRestoredTree)
{
    EqAudioProcessor engine;
    // A single PARAM child is enough to set that parameter from the block.
    restoreState (engine, makeBlock ("<Vantorel presetName=\"From Host\"><PARAM id=\"amp gain\" value=\"2.5\"/></Vantorel>"));

    EXPECT_EQ (engine.presetManager->getCurrentPreset(), "From Host");
    EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, "amp gain"), 2.5f);

    // Saving under a new name rewrites presetName both in the live tree and in the file written to
    // disk.
    engine.presetManager->savePreset ("After Restore");
    EXPECT_EQ (engine.valueTreeState.state["presetName"].toString(), "After Restore");
    const auto file = Service::PresetManager::presetsDirectory.getChildFile ("After Restore.preset");
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "After Restore");
}
