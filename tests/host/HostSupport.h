#pragma once

#include "MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace zelvo::test
{
/** A number from the environment, or the fallback when it is unset or not a number. */
inline double environmentNumber (const char* name, double fallback)
{
    const char* text = std::getenv (name);
    if (text == nullptr || *text == 0)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod (text, &end);
    return end != text ? value : fallback;
}

/** Whether a display is there for windows: the suite's runner starts one with a window
    manager (run_with_display.sh); a plain ctest run has none. */
inline bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

/** Seconds since some fixed point, for progress stamps shared between threads. */
inline double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

/** Runs the host's message loop for a while, as a host's message thread runs beside its
    audio threads. Not a wait for anything (runMessageLoopUntil is): it paces a workload. */
inline void runMessageLoop (double milliseconds = 50.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** A top-level window holding a plug-in's editor, as a host shows one: on the desktop,
    under the window manager, with the system's title bar. Deleting it deletes the editor. */
class PluginWindow : public juce::DocumentWindow
{
public:
    explicit PluginWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Zelvo Krane", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** What /proc says about this process: resident memory, open descriptors, threads. */
struct ProcessFootprint
{
    long residentKiB = 0;
    int openFiles = 0;
    int threads = 0;

    static ProcessFootprint measure()
    {
        ProcessFootprint footprint;
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("VmRSS:"))
                footprint.residentKiB = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        footprint.openFiles = juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
        footprint.threads = juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles);
        return footprint;
    }
};
} // namespace zelvo::test
