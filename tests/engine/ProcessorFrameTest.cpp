/*
 * Checks EqAudioProcessor's fixed frame without processing audio: which bus layouts it accepts,
 * the buses and constant answers it starts with, its initial state tree and interface fields, that
 * two instances share no parameter values, and the editor's opening size. Each test builds its own
 * processor, so none depends on changes made by another.
 */
#include "engine/EqAudioProcessor.h"
#include "editor/EqAudioProcessorEditor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout of exactly one input and one output bus, the only shape
// checkBusesLayoutSupported is asked about here.
juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (ProcessorFrame, AcceptsExactlyMonoMonoMonoStereoAndStereoStereo)
{
    EqAudioProcessor processor;
    struct Case { const char* label; Set input, output; bool accepted; };
    // Only mono or stereo input into an output of at least as many channels, up to stereo, passes;
    // a one-channel set holding only left is not JUCE's mono, which is the centre channel, so it
    // fails.
    const Case cases[] = {
        { "mono -> mono", Set::mono(), Set::mono(), true },
        { "mono -> stereo", Set::mono(), Set::stereo(), true },
        { "stereo -> stereo", Set::stereo(), Set::stereo(), true },
        { "stereo -> mono", Set::stereo(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::mono(), Set::disabled(), false },
        { "single left channel in", [] { Set s; s.addChannel (Set::left); return s; }(), Set::stereo(), false },
        { "LCR out", Set::mono(), Set::createLCR(), false },
        { "quadraphonic in", Set::quadraphonic(), Set::stereo(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.input, c.output)), c.accepted) << c.label;
}

TEST (ProcessorFrame, StartsWithTwoStereoBusesNamedInputAndOutput)
{
    EqAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    // The bus count is fixed, so no further input bus can be added.
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (ProcessorFrame, ConstantOverridesAndProgramsChangeNothing)
{
    EqAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Zelvo Krane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Out-of-range indexes such as -1 and 1000 also give an empty name.
    for (int index : { -1, 0, 1, 1000 })
        EXPECT_TRUE (processor.getProgramName (index).isEmpty());
    // Both calls are ignored: the current program stays 0 and its name stays empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
}

TEST (ProcessorFrame, ANewEngineHoldsItsFirstProperties)
{
    EqAudioProcessor processor;
    const auto& state = processor.valueTreeState.state;
    EXPECT_EQ (state.getType().toString(), "Vantorel");
    EXPECT_EQ (state["version"].toString(), "2.1.1");
    EXPECT_EQ (state["presetName"].toString(), "Singularity");
    ASSERT_TRUE (state.hasProperty ("presetPath"));
    EXPECT_TRUE (state["presetPath"].toString().isEmpty());

    const juce::StringArray slots { "Singularity", "Flesh Reaver", "Iron Directive", "Matrix", "Hivemind" };
    // Compares each slot's name in order with the list above.
    for (int slot = 0; slot < EqAudioProcessor::numPresetSlots; ++slot)
        EXPECT_EQ (processor.presetSlotNames[(size_t) slot], slots[slot]);

    EXPECT_EQ (processor.mainKnobParameterID, "amp gain");
    EXPECT_FALSE (processor.editorJustOpened);
    EXPECT_TRUE (processor.selectOnNextSlotClick);
    EXPECT_FALSE (processor.presetListVisible);
    EXPECT_EQ (processor.editorScale, 0.75);
    EXPECT_EQ (processor.hostSampleRate.load(), 48000.0);
}

TEST (ProcessorFrame, TwoEnginesAreIndependent)
{
    EqAudioProcessor first, second;
    // A normalised 0 maps to the bottom of the range, 1.0 for amp gain, while the second engine
    // keeps its default of 8.0.
    first.valueTreeState.getParameter ("amp gain")->setValueNotifyingHost (0.0f);
    EXPECT_EQ (first.valueTreeState.getRawParameterValue ("amp gain")->load(), 1.0f);
    EXPECT_EQ (second.valueTreeState.getRawParameterValue ("amp gain")->load(), 8.0f);
}

TEST (ProcessorFrame, EditorOpensAtThreeQuarterScale)
{
    EqAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 735);
    EXPECT_EQ (editor->getHeight(), 735);
    // Tells the processor the editor is going before the unique_ptr deletes it at the end of the
    // scope.
    processor.editorBeingDeleted (editor.get());
}
