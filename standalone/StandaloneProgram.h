#pragma once

#include "standalone/StandaloneSettings.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace juce
{
class StandaloneFilterWindow;
}

/** What the standalone program runs at start and at the end, apart from showing its
    window: JUCE's standalone window and holder (audio device, engine, editor) on the
    program's own settings, read as outside input (StandaloneSettings) instead of by
    JUCE's properties file. Message thread. */
class StandaloneProgram
{
public:
    StandaloneProgram();
    ~StandaloneProgram();

    /** Reads the settings file and creates the window, not yet shown: the holder opens
        the audio device from the settings' setup, restores the saved state and the
        input mute, and the window creates the editor. */
    void start (const juce::File& settingsFile = StandaloneSettings::defaultFile());

    /** Saves the engine's state into the settings, deletes the window (which records
        its position) and writes the settings. */
    void stop();

    juce::StandaloneFilterWindow* getWindow() const noexcept { return window.get(); }
    StandaloneSettings* getSettings() const noexcept { return settings.get(); }
    juce::AudioProcessor* getProcessor() const;
    juce::AudioDeviceManager* getDeviceManager() const;
    /** The holder's input mute (true when the device input is replaced by silence). */
    bool isInputMuted() const;

private:
    std::unique_ptr<StandaloneSettings> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
