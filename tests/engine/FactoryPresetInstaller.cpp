// Helper program for the concurrent installation test: one of several processes of the
// same user that install the factory presets at the same time, as hosts, plug-in
// scanners and sandboxed instances do when they start together.
//
//     zelvo_factory_preset_installer <presets folder> <rounds>
//
// Constructs an engine (which installs every factory preset), then installs all of
// them again for the given number of rounds. Every line written to the log is printed
// as "log: <line>"; the last line is "installed <rounds> rounds".
#include "engine/EqAudioProcessor.h"
#include "presets/FactoryPresetNames.h"
#include "presets/PresetManager.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
class PrintingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override { std::cout << "log: " << message << std::endl; }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " <presets folder> <rounds>\n";
        return 2;
    }

    // The caller names the folder it expects, so that a stray run never writes a real
    // user's presets.
    const juce::File expectedFolder (juce::String::fromUTF8 (argv[1]));
    if (Service::PresetManager::presetsDirectory != expectedFolder)
    {
        std::cerr << "the presets folder is " << Service::PresetManager::presetsDirectory.getFullPathName()
                  << ", not " << expectedFolder.getFullPathName() << "\n";
        return 2;
    }
    const int rounds = juce::String (argv[2]).getIntValue();

    juce::ScopedJuceInitialiser_GUI juce;
    PrintingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    {
        EqAudioProcessor engine;
        for (int round = 0; round < rounds; ++round)
            for (int number = 1; number <= numFactoryPresets; ++number)
                engine.installFactoryPreset (number);
    }
    juce::Logger::setCurrentLogger (nullptr);

    std::cout << "installed " << rounds << " rounds" << std::endl;
    return 0;
}
