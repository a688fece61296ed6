#include "editor/ResizeButton.h"

#include "editor/EqAudioProcessorEditor.h"

ResizeButton::ResizeButton()
    : WindowImageButton ("ResizeButton", "resize_png", "resizehover_png")
{
}

double ResizeButton::toggledScale (double currentScale) noexcept
{
    if (currentScale == 1.0)
        return 0.75;
    if (currentScale == 0.75)
        return 1.0;
    return currentScale;
}

void toggleEditorScale (EqAudioProcessor& engine, EqAudioProcessorEditor& editor)
{
    const auto newScale = ResizeButton::toggledScale (editor.getScale());
    // An unchanged scale is still written back and laid out again, as after a restore.
    engine.valueTreeState.state.setProperty ("size", newScale, nullptr);
    engine.editorScale = newScale;
    editor.applyScale (newScale);
}
