// The standalone program's application: JUCE's own standalone application (built with
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP, which asks for this one) on StandaloneProgram,
// so that the settings file is read as outside input.
#include "standalone/StandaloneProgram.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class StandaloneApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        program.start();
        program.getWindow()->setVisible (true);
    }

    void shutdown() override
    {
        program.stop();
    }

    void systemRequestedQuit() override
    {
        if (auto* window = program.getWindow())
            window->pluginHolder->savePluginState();

        // Modal dialogs close first, as in JUCE's own application.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* application = juce::JUCEApplicationBase::getInstance())
                    application->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    StandaloneProgram program;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApplication();
}
