#pragma once

#include "editor/StandaloneAudioSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>

/** The content of the standalone program's "Settings" dialog: the input mute toggle and
    JUCE's audio device selector. Neither keeps state of its own: both act directly on
    the wrapper's mute value and device manager. It paints nothing, so the dialog's
    background shows through. */
class SettingsPanel : public juce::Component
{
public:
    /** The look-and-feel is given to both controls, not to the panel, and must outlive it. */
    SettingsPanel (juce::AudioDeviceManager& deviceManager, juce::Value shouldMuteInput, juce::LookAndFeel& controlsLookAndFeel);
    ~SettingsPanel() override;

    void resized() override;

    juce::ToggleButton& getMuteToggle() noexcept { return muteToggle; }
    juce::AudioDeviceSelectorComponent& getDeviceSelector() noexcept { return deviceSelector; }

    static constexpr int defaultWidth = 500;
    static constexpr int defaultHeight = 400;

private:
    juce::ToggleButton muteToggle { "Mute audio input to avoid feedback" };
    juce::AudioDeviceSelectorComponent deviceSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};

/** Fills a dialog's options around a panel: titled "Settings", near-black, centred on the
    screen, fixed in size, closed by its title bar's button or Escape, owning the panel. */
void configureSettingsDialog (juce::DialogWindow::LaunchOptions& options, std::unique_ptr<SettingsPanel> panel);

/** A click on the settings button: opens a new modal "Settings" dialog on the standalone
    wrapper's settings, which deletes itself and its panel when closed. Returns the dialog,
    or nullptr without doing anything outside the standalone program. */
juce::DialogWindow* openSettingsDialog (juce::LookAndFeel& controlsLookAndFeel);
