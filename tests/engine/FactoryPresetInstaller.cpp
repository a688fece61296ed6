// Helper program for the installation tests: one of several processes of the same user
// that install the factory presets at the same time, as hosts, plug-in scanners and
// sandboxed instances do when they start together, or one stopped while it writes.
//
//     zelvo_factory_preset_installer <presets folder> <rounds>
//
// Constructs an engine (which installs every factory preset), then installs all of
// them again for the given number of rounds. Every line written to the log is printed
// as "log: <line>"; the last line is "installed <rounds> rounds".
//
//     zelvo_factory_preset_installer <presets folder> killed|writing
//
// Writes the temporary file of a factory preset in the private temporary folder (in the
// presets folder when that one is refused) and that of a save in the presets folder,
// each in full, through the program's own functions, and prints "wrote <path>" for
// each. Then, before renaming either, it kills itself ("killed", as a crash or a
// SIGKILL would) or waits until it is killed ("writing", a process still at work).
#include "engine/EqAudioProcessor.h"
#include "presets/FactoryPresetNames.h"
#include "presets/PresetManager.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

#include <sys/prctl.h>
#include <unistd.h>

namespace
{
class PrintingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override { std::cout << "log: " << message << std::endl; }
};

/** Writes a temporary file of each kind and stops before the renames. */
int stopWhileWriting (bool killed)
{
    juce::String refusal;
    const auto installing = EqAudioProcessor::createTemporaryPresetFile ("Coil.preset", refusal);
    const auto saving = Service::PresetManager::createSavingFile (Service::PresetManager::presetsDirectory);
    if (! installing->isValid() || ! saving->isValid())
    {
        std::cerr << "could not create the temporary files\n";
        return 1;
    }

    const juce::String text ("<Vantorel presetName=\"17. Coil\"/>");
    for (auto* file : { installing.get(), saving.get() })
    {
        if (! file->write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        {
            std::cerr << "could not write " << file->getFile().getFullPathName() << "\n";
            return 1;
        }
        std::cout << "wrote " << file->getFile().getFullPathName() << std::endl;
    }

    if (killed)
        std::raise (SIGKILL);
    // Gone with the test that started it, even one that crashes.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    for (;;)
        pause();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " <presets folder> <rounds> | killed | writing\n";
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
    const juce::String mode (argv[2]);
    if (mode == "killed" || mode == "writing")
        return stopWhileWriting (mode == "killed");
    const int rounds = mode.getIntValue();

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
