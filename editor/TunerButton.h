#pragma once

#include "editor/WindowImageButton.h"

/** The small image button at the bottom right of the window that opens and closes the
    tuner panel. It shows its hover image while the pointer is over it and draws at 60 %
    opacity while pressed. The click reaches the editor through juce::Button::Listener.
    The editor nests it as EqAudioProcessorEditor::TunerButton. */
class TunerButton : public WindowImageButton
{
public:
    TunerButton() : WindowImageButton ("TunerButton", "tuner_png", "tunerhover_png", 0.6f) {}
};
