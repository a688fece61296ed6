// A host-state restore re-applies the stored scale to an open editor.
#include "editor/EqAudioProcessorEditor.h"
#include "engine/EqAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
// A host block from the engine's tree with "size" set to the given var, or removed when the var is
// void, as a {} argument gives.
juce::MemoryBlock stateWithSize (EqAudioProcessor& engine, const juce::var& size)
{
    auto state = engine.valueTreeState.copyState();
    if (size.isVoid())
        state.removeProperty ("size", nullptr);
    else
        state.setProperty ("size", size, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
    return block;
}
} // namespace

TEST (HostStateEditor, RestoredScaleResizesAnOpenEditor)
{
    EqAudioProcessor engine;
    // The unique_ptr owns the editor; editorBeingDeleted is called before the editor is destroyed
    // at the end of the test.
    std::unique_ptr<juce::AudioProcessorEditor> editor (engine.createEditorIfNeeded());
    // 735 is 980 × 0.75, the default scale; the restore to 1.0 below grows it to 980 by 980.
    ASSERT_EQ (editor->getWidth(), 735);

    const auto block = stateWithSize (engine, "1.0");
    engine.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (engine.editorScale, 1.0);
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 980);

    // Without "size" the property becomes 0.75 but the engine and the window keep 1.0.
    const auto withoutSize = stateWithSize (engine, {});
    engine.setStateInformation (withoutSize.getData(), (int) withoutSize.getSize());
    EXPECT_EQ ((double) engine.valueTreeState.state["size"], 0.75);
    EXPECT_EQ (engine.editorScale, 1.0);
    EXPECT_EQ (editor->getWidth(), 980);

    engine.editorBeingDeleted (editor.get());
}

TEST (HostStateEditor, ARestoreWithoutEditorShowsTheScaleWhenTheEditorOpens)
{
    EqAudioProcessor engine;
    const auto block = stateWithSize (engine, "1.0");
    engine.setStateInformation (block.getData(), (int) block.getSize());

    // An editor created after the restore reads editorScale, so it opens at the restored size.
    std::unique_ptr<juce::AudioProcessorEditor> editor (engine.createEditorIfNeeded());
    EXPECT_EQ (editor->getWidth(), 980);
    engine.editorBeingDeleted (editor.get());
}
