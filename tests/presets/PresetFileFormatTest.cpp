/*
 * Checks the bytes the preset manager writes. A preset saved from a fixed parameter state must
 * equal a golden fixture exactly, and XML handed to savePresetXml must come out with two-blank
 * indentation, a declaration, an empty line and CR LF endings. On a mismatch, a helper reports
 * both sizes and the first differing byte with the text around it in each file.
 */
#include "tests/presets/PresetTestSupport.h"

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
// Resolved from this source file's path, so the fixture is found wherever the test binary runs, as
// long as the source tree is present.
juce::File fixture (const char* name)
{
    return juce::File (__FILE__).getParentDirectory().getChildFile ("fixtures").getChildFile (name);
}

// Compares up to the shorter size; when one file is a prefix of the other, the offset is that
// shorter size.
juce::String describeFirstDifference (const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    const auto size = juce::jmin (actual.getSize(), expected.getSize());
    size_t offset = 0;
    while (offset < size && actual[offset] == expected[offset])
        ++offset;
    const auto around = [offset] (const juce::MemoryBlock& bytes)
    {
        // Shows up to 40 bytes either side: a difference at byte 100 shows bytes 60 to 139, one at
        // byte 10 starts at 0, and the end is clamped to the block's size; CR and LF are made
        // visible so line-ending differences show.
        const auto start = offset > 40 ? offset - 40 : 0;
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + start,
                                       (int) (juce::jmin (bytes.getSize(), offset + 40) - start))
            .replace ("\r", "\\r").replace ("\n", "\\n");
    };
    return "sizes " + juce::String ((int) actual.getSize()) + " / " + juce::String ((int) expected.getSize())
         + ", first difference at byte " + juce::String ((int) offset) + ":\n  written:  " + around (actual)
         + "\n  expected: " + around (expected);
}
} // namespace

// fixtures/Golden.preset is written by make_golden.py from the format's rules: the
// declaration and an empty line, attributes wrapped once a line holds more than 60
// characters (continuation indented under the tag), escaped attribute text, values
// in juce::var's number format, two blanks per level, CR LF throughout.
TEST (PresetFileFormat, ASavedPresetMatchesTheGoldenFileByteForByte)
{
    resetPresetsAndTemp();
    ParameterStateProcessor processor;
    auto& state = processor.state;
    state.state.setProperty ("version", "2.1.1", nullptr);
    state.state.setProperty ("presetName", "Singularity", nullptr);
    state.state.setProperty ("presetPath", "", nullptr);
    // Holds &, quotes and < so that attribute escaping is part of the bytes compared.
    state.state.setProperty ("customIR", "/home/player/IRs/Cab & \"Room\" <1>.wav", nullptr);
    // Split into separate literals so the "e" is not read as a hex digit continuing \xa9; the name
    // adds non-ASCII UTF-8.
    state.state.setProperty ("p1n", juce::String (juce::CharPointer_UTF8 ("Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9" "e")), nullptr);
    // A double, an int and a bool, so juce::var's number and bool formatting is fixed by the
    // golden file too.
    state.state.setProperty ("size", 1.0, nullptr);
    state.state.setProperty ("lastPresetButton", 3, nullptr);
    state.state.setProperty ("customIrOff", false, nullptr);
    // Values whose normalised form is exact, so that the bytes depend on the writer only.
    const std::pair<const char*, float> values[] = {
        { "amp gain", 8.6f }, { "boost gain", 5.5f }, { "delay feedback", 0.75f }, { "delay mix", 0.25f },
        { "eq1", -3.0f }, { "eq2", 1.5f }, { "input gain", -10.0f }, { "output gain", 5.0f },
        { "noise gate", -75.0f }, { "reverb", 0.5f }, { "delay timing", 12.0f }, { "ir selection", 9.0f },
        { "model id", 25.0f }
    };
    for (const auto& [id, value] : values)
        setParameter (state, id, value);

    PresetManager manager (state);
    // Writes Golden.preset into PresetManager::presetsDirectory, read back below.
    manager.savePreset ("Golden");

    const auto written = readBytes (PresetManager::presetsDirectory.getChildFile ("Golden.preset"));
    const auto expected = readBytes (fixture ("Golden.preset"));
    // An empty fixture read is reported as missing instead of as a byte mismatch.
    ASSERT_GT (expected.getSize(), 0u) << "missing fixture";
    // MemoryBlock equality needs equal sizes and equal bytes.
    EXPECT_TRUE (written == expected) << describeFirstDifference (written, expected);
}

TEST (PresetFileFormat, ElementsWrittenByTheManagerKeepTheDefaultTextFormat)
{
    resetPresetsAndTemp();
    ParameterStateProcessor processor;
    PresetManager manager (processor.state);

    // A child inside a child, so the written text shows indentation at two levels.
    auto root = std::make_unique<juce::XmlElement> ("Vantorel");
    root->setAttribute ("a", "1");
    auto* group = root->createNewChildElement ("GROUP");
    group->createNewChildElement ("INNER")->setAttribute ("x", "y");
    manager.savePresetXml ("Nested", std::move (root));

    const auto text = PresetManager::presetsDirectory.getChildFile ("Nested.preset").loadFileAsString();
    // The declaration names UTF-8, is followed by an empty line, and every line ends in CR LF,
    // including the last.
    EXPECT_EQ (text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Vantorel a=\"1\">\r\n  <GROUP>\r\n"
                     "    <INNER x=\"y\"/>\r\n  </GROUP>\r\n</Vantorel>\r\n");
}
