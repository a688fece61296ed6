#pragma once

#include "editor/WindowImageButton.h"

/** The gear button at the window's bottom left that opens the audio settings dialog
    (openSettingsDialog). Only the standalone program shows it (shouldBeShown); the
    editor nests it as EqAudioProcessorEditor::SettingsButton. */
class SettingsButton : public WindowImageButton
{
public:
    SettingsButton();

    /** True only in the standalone program: the plug-ins' hosts own the audio devices. */
    static bool shouldBeShown();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsButton)
};
