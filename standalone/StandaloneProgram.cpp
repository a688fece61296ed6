#include "standalone/StandaloneProgram.h"

#include "engine/EqAudioProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

StandaloneProgram::StandaloneProgram() = default;

StandaloneProgram::~StandaloneProgram()
{
    stop();
}

void StandaloneProgram::start (const juce::File& settingsFile)
{
    settings = std::make_unique<StandaloneSettings> (settingsFile);
    // As JUCE's standalone program creates its window, with the settings owned here so
    // that they are written after the window has recorded its position.
    window = std::make_unique<juce::StandaloneFilterWindow> (
        JucePlugin_Name,
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        settings.get(), false);

    // The engine's restore also refuses a state that it could not save again within the
    // limits of outside XML, which needs the engine: the settings learn of it here.
    if (auto* engine = dynamic_cast<EqAudioProcessor*> (getProcessor()))
        if (const auto refusal = engine->getLastStateRefusal(); refusal.isNotEmpty() && settings->containsKey ("filterState"))
            settings->refuse ("filterState", refusal);
}

void StandaloneProgram::stop()
{
    if (window != nullptr)
        window->pluginHolder->savePluginState();
    window = nullptr;
    if (settings != nullptr)
        settings->saveIfNeeded();
    settings = nullptr;
}

juce::AudioProcessor* StandaloneProgram::getProcessor() const
{
    return window != nullptr ? window->getAudioProcessor() : nullptr;
}

juce::AudioDeviceManager* StandaloneProgram::getDeviceManager() const
{
    return window != nullptr ? &window->getDeviceManager() : nullptr;
}

bool StandaloneProgram::isInputMuted() const
{
    return window != nullptr && (bool) window->getPluginHolder()->shouldMuteInput.getValue();
}
