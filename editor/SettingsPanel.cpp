/*
 * Builds the Settings dialog's content and launches the dialog. The panel binds its toggle to the
 * wrapper's mute value and wraps a device selector. configureSettingsDialog hands ownership of the
 * panel to the launch options. openSettingsDialog ties both to the running standalone wrapper's
 * settings.
 */
#include "editor/SettingsPanel.h"

// The selector offers zero to two input and zero to two output channels, no MIDI options, and
// channels listed singly rather than as stereo pairs.
SettingsPanel::SettingsPanel (juce::AudioDeviceManager& deviceManager, juce::Value shouldMuteInput, juce::LookAndFeel& controlsLookAndFeel)
    : deviceSelector (deviceManager, 0, 2, 0, 2, false, false, false, false)
{
    muteToggle.getToggleStateValue().referTo (shouldMuteInput);

    muteToggle.setLookAndFeel (&controlsLookAndFeel);
    deviceSelector.setLookAndFeel (&controlsLookAndFeel);

    addAndMakeVisible (muteToggle);
    addAndMakeVisible (deviceSelector);

    setSize (defaultWidth, defaultHeight);
}

SettingsPanel::~SettingsPanel()
{
    // The controls drop the borrowed look-and-feel before they are destroyed.
    muteToggle.setLookAndFeel (nullptr);
    deviceSelector.setLookAndFeel (nullptr);
}

void SettingsPanel::resized()
{
    auto area = getLocalBounds().reduced (10);

    // The toggle row is at most 30 px high and starts 90 px in from the left.
    muteToggle.setBounds (area.removeFromTop (juce::jmin (30, area.getHeight())).withTrimmedLeft (90));
    area.removeFromTop (8);
    deviceSelector.setBounds (area);
}

void configureSettingsDialog (juce::DialogWindow::LaunchOptions& options, std::unique_ptr<SettingsPanel> panel)
{
    options.content.setOwned (panel.release());
    options.dialogTitle = "Settings";
    options.dialogBackgroundColour = juce::Colour (0xff050505);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
}

juce::DialogWindow* openSettingsDialog (juce::LookAndFeel& controlsLookAndFeel)
{
    auto settings = findStandaloneAudioSettings();
    if (! settings.has_value())
        return nullptr;

    juce::DialogWindow::LaunchOptions options;
    configureSettingsDialog (options, std::make_unique<SettingsPanel> (settings->deviceManager, settings->shouldMuteInput, controlsLookAndFeel));
    return options.launchAsync();
}
