#include "editor/StandaloneAudioSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The shared code is compiled with the standalone wrapper enabled, so the wrapper's
// header-only holder is reachable here; outside the standalone program it finds no
// window and returns nothing.
#if JucePlugin_Build_Standalone
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

std::optional<StandaloneAudioSettings> findStandaloneAudioSettings()
{
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        return StandaloneAudioSettings { holder->deviceManager, holder->shouldMuteInput };
#endif
    return std::nullopt;
}

void applyFirstRunAudioSettings (juce::ValueTree state, StandaloneAudioSettings settings)
{
    if (! state.hasProperty ("muteInputInitialized"))
    {
        settings.shouldMuteInput = true;
        state.setProperty ("muteInputInitialized", true, nullptr);
    }

    if (! state.hasProperty ("bufferSizeInitialized"))
    {
        auto setup = settings.deviceManager.getAudioDeviceSetup();
        setup.bufferSize = 128;
        settings.deviceManager.setAudioDeviceSetup (setup, true);
        state.setProperty ("bufferSizeInitialized", true, nullptr);
    }
}

void applyFirstRunAudioSettingsInStandalone (juce::ValueTree state)
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return;

    if (auto settings = findStandaloneAudioSettings())
        applyFirstRunAudioSettings (state, *settings);
}
