#pragma once

#include "editor/WindowImageButton.h"

class EqAudioProcessor;
class EqAudioProcessorEditor;

/** The button at the window's bottom right that switches the window between full size
    (scale 1.0) and three quarters (0.75). The editor nests it as
    EqAudioProcessorEditor::ResizeButton and handles its click with toggleEditorScale. */
class ResizeButton : public WindowImageButton
{
public:
    ResizeButton();

    /** The scale a click switches to: 1.0 and 0.75 swap; any other (restored) scale stays. */
    static double toggledScale (double currentScale) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizeButton)
};

/** A click on the resize button: toggles the editor's scale, records it in the state
    property "size" and in EqAudioProcessor::editorScale, and re-sizes the window. */
void toggleEditorScale (EqAudioProcessor& engine, EqAudioProcessorEditor& editor);
