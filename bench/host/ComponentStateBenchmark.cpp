// Every hand-made component state form at about 1 MB (tests/host/ComponentStateForms.h)
// through the built VST3, as a host restores a project: JUCE's hosting decodes its saved
// XML and hands the component block to IComponent::setState. For each form: what it did
// (refused: the save is unchanged; restored: the save is the block's), the time of the
// host's setStateInformation on the calling thread's CPU clock (median and largest of the
// rounds; wall time, which a loaded machine stretches, beside it), and the growth of the
// process's peak resident memory during the first round (the kernel's peak is reset
// before it). Goal: each within 1 s (the median) and 64 MB; the program exits 2 when one
// is not.
#include "bench/engine/ThreadTime.h"
#include "tests/host/ComponentStateForms.h"
#include "tests/host/HostProgram.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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
    auto plugin = zelvo::test::createBuiltVst3 (format, 48000.0, 512);
    if (plugin == nullptr)
        return 1;

    // The forms carry the block of another state than the first, so a restore shows.
    const auto first = saveOf (*plugin);
    plugin->getParameters()[8]->setValueNotifyingHost (0.75f); // amp gain
    const auto pluginBlock = zelvo::test::pluginBlockOf (zelvo::test::componentBlockOf (saveOf (*plugin)));
    bool allWithinGoal = true;
    std::printf ("%-42s %9s %8s %8s %8s %8s %8s %8s\n", "form (about 1 MB)", "outcome", "bytes", "cpu ms", "max", "wall ms", "max", "peak MB");
    for (const auto& form : zelvo::test::componentStateForms())
    {
        const auto block = zelvo::test::makeOfSize (form, pluginBlock, formBytes);
        const auto state = zelvo::test::withComponentBlock (first, block);
        std::vector<double> milliseconds, wallMilliseconds;
        double peakMegabytes = 0.0;
        bool refused = true;
        for (int round = 0; round < rounds; ++round)
        {
            plugin->setStateInformation (first.getData(), (int) first.getSize());
            const auto before = saveOf (*plugin);
            resetPeakMemory();
            const auto residentBefore = statusKiB ("VmRSS");
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto startCpu = threadNanoseconds();
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            milliseconds.push_back ((threadNanoseconds() - startCpu) * 1.0e-6);
            wallMilliseconds.push_back (juce::Time::getMillisecondCounterHiRes() - start);
            if (round == 0)
            {
                peakMegabytes = (double) (statusKiB ("VmHWM") - residentBefore) / 1024.0;
                refused = saveOf (*plugin) == before;
            }
        }
        std::sort (milliseconds.begin(), milliseconds.end());
        std::sort (wallMilliseconds.begin(), wallMilliseconds.end());
        const auto median = milliseconds[milliseconds.size() / 2];
        allWithinGoal = allWithinGoal && median < goalMilliseconds && peakMegabytes < goalMegabytes;
        std::printf ("%-42s %9s %8zu %8.2f %8.2f %8.2f %8.2f %8.1f\n", form.what, refused ? "refused" : "restored", block.getSize(),
                     median, milliseconds.back(), wallMilliseconds[wallMilliseconds.size() / 2], wallMilliseconds.back(), peakMegabytes);
    }
    std::printf ("goal: each within %.0f ms (median thread CPU time) and %.0f MB: %s\n", goalMilliseconds, goalMegabytes, allWithinGoal ? "met" : "NOT MET");
    return allWithinGoal ? 0 : 2;
}
} // namespace

int main()
{
    // The loaded plug-in writes its factory presets under HOME and TMPDIR.
    const zelvo::test::TemporaryHome home ("/tmp/zelvo-host-bench-XXXXXX");
    if (! home.isValid())
        return 1;
    const juce::ScopedJuceInitialiser_GUI juce;
    return run();
}
