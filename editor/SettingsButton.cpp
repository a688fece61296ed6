/*
 * Builds the gear button from two embedded images and shows it only in the standalone program.
 */
#include "editor/SettingsButton.h"

SettingsButton::SettingsButton()
    : WindowImageButton ("SettingsButton", "settingsgear_png", "settingsgearhover_png")
{
}

bool SettingsButton::shouldBeShown()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}
