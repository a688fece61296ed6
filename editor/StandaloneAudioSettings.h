#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The standalone wrapper's audio settings that the editor shows and changes: its
    audio device manager and its input mute (true feeds silence to the engine in place
    of the device input). The wrapper keeps both in its settings file. */
struct StandaloneAudioSettings
{
    juce::AudioDeviceManager& deviceManager;
    juce::Value shouldMuteInput;
};

/** The running standalone wrapper's settings, or nothing in the plug-ins (and wherever
    no standalone window exists, such as in tests). */
std::optional<StandaloneAudioSettings> findStandaloneAudioSettings();

/** The standalone program's first-run audio settings: once per settings file, the input
    is muted (against feedback through the computer's microphone and speakers) and the
    device buffer set to 128 samples. The state properties "muteInputInitialized" and
    "bufferSizeInitialized" record each step; a present property, whatever its value,
    counts as done. A failed device change is not reported and not retried. */
void applyFirstRunAudioSettings (juce::ValueTree state, StandaloneAudioSettings settings);

/** The editor's first-run step: applyFirstRunAudioSettings on the running standalone
    wrapper's settings; in the plug-ins it does nothing and writes no property. */
void applyFirstRunAudioSettingsInStandalone (juce::ValueTree state);
