// Every hand-made component state form at about 1 MB (tests/host/ComponentStateForms.h)
// through the built VST3, as a host restores a project: JUCE's hosting decodes its saved
// XML and hands the component block to IComponent::setState. For each form: what it did
// (refused: the save is unchanged; restored), the wall time of the host's
// setStateInformation (median and largest of the rounds), and the growth of the process's
// peak resident memory during the first round (the kernel's peak is reset before it).
// Goal: each within 1 s and 64 MB; the program exits non-zero when one is not.
#include "tests/host/ComponentStateForms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr size_t formBytes = 1024 * 1024;
constexpr int rounds = 5;
constexpr double goalMilliseconds = 1000.0, goalMegabytes = 64.0;

/** A field of /proc/self/status in kB (VmRSS, VmHWM). */
long statusKiB (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::atol (line.c_str() + field.size() + 1);
    return 0;
}

/** Sets the kernel's peak resident size (VmHWM) back to the current size. */
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

juce::MemoryBlock saveOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

int run()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, ZELVO_VST3_BUNDLE);
    if (found.size() != 1)
    {
        std::fprintf (stderr, "no plug-in found in %s\n", ZELVO_VST3_BUNDLE);
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "the plug-in did not load: %s\n", error.toRawUTF8());
        return 1;
    }

    const auto first = saveOf (*plugin);
    const auto pluginBlock = zelvo::test::pluginBlockOf (zelvo::test::componentBlockOf (first));
    bool allWithinGoal = true;
    std::printf ("%-42s %9s %10s %10s %10s %9s\n", "form (about 1 MB)", "outcome", "bytes", "median ms", "max ms", "peak MB");
    for (const auto& form : zelvo::test::componentStateForms())
    {
        const auto block = zelvo::test::makeOfSize (form, pluginBlock, formBytes);
        const auto state = zelvo::test::withComponentBlock (first, block);
        std::vector<double> milliseconds;
        double peakMegabytes = 0.0;
        bool refused = true;
        for (int round = 0; round < rounds; ++round)
        {
            plugin->setStateInformation (first.getData(), (int) first.getSize());
            const auto before = saveOf (*plugin);
            resetPeakMemory();
            const auto residentBefore = statusKiB ("VmRSS");
            const auto start = juce::Time::getMillisecondCounterHiRes();
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            milliseconds.push_back (juce::Time::getMillisecondCounterHiRes() - start);
            if (round == 0)
            {
                peakMegabytes = (double) (statusKiB ("VmHWM") - residentBefore) / 1024.0;
                refused = saveOf (*plugin) == before;
            }
        }
        std::sort (milliseconds.begin(), milliseconds.end());
        const auto largest = milliseconds.back();
        allWithinGoal = allWithinGoal && largest < goalMilliseconds && peakMegabytes < goalMegabytes;
        std::printf ("%-42s %9s %10zu %10.2f %10.2f %9.1f\n", form.what, refused ? "refused" : "restored", block.getSize(),
                     milliseconds[milliseconds.size() / 2], largest, peakMegabytes);
    }
    std::printf ("goal: each within %.0f ms and %.0f MB: %s\n", goalMilliseconds, goalMegabytes, allWithinGoal ? "met" : "NOT MET");
    return allWithinGoal ? 0 : 2;
}
} // namespace

int main()
{
    // The loaded plug-in writes its factory presets under HOME and TMPDIR.
    char folder[] = "/tmp/zelvo-host-bench-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 1;
    const std::string home (folder);
    setenv ("HOME", home.c_str(), 1);
    setenv ("TMPDIR", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = run();
    }
    juce::File (home).deleteRecursively();
    return result;
}
