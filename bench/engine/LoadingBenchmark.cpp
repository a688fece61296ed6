// Start-up and loading costs of the engine on the real embedded models and cabinets:
// construction, prepare steps at an unchanged and at a new rate, and how long a custom
// folder of 20 WAV files keeps the message thread from running anything else.
//
// The message thread's longest stall is measured as the longest gap between the ticks
// of a 1 ms timer while the operation and everything it posts run to completion.
#include "engine/EqAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace juce
{
// JUCE's own message pump (juce_events); Linux has no modal loop to run it for us.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Records the longest gap between its ticks while the message loop runs. */
class StallMeter : private juce::Timer
{
public:
    StallMeter() { startTimer (1); }
    ~StallMeter() override { stopTimer(); }

    void restart() { last = Clock::now(); longest = 0.0; }
    double longestMs() const { return longest; }

private:
    void timerCallback() override
    {
        longest = std::max (longest, millisecondsSince (last));
        last = Clock::now();
    }

    Clock::time_point last = Clock::now();
    double longest = 0.0;
};

/** Runs the message loop for a while (JUCE's Linux build has no modal loop). */
void runMessagesFor (int milliseconds)
{
    const auto start = Clock::now();
    while (millisecondsSince (start) < milliseconds)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Runs work on the message thread, then keeps the loop running for settleMs so that
    whatever the work posts (or hands to other threads and gets back) runs too. Returns
    the work's own time and the longest stall. */
std::pair<double, double> measureOnMessageThread (StallMeter& meter, const std::function<void()>& work, int settleMs)
{
    double workMs = 0.0;
    runMessagesFor (20);
    meter.restart();
    juce::MessageManager::callAsync ([&]
                                     {
                                         const auto start = Clock::now();
                                         work();
                                         workMs = millisecondsSince (start);
                                     });
    runMessagesFor (settleMs);
    return { workMs, std::max (meter.longestMs(), workMs) };
}

void writeCabinetFolder (const juce::File& folder, int count)
{
    folder.createDirectory();
    juce::Random random (11);
    for (int n = 0; n < count; ++n)
    {
        // Stereo, half a second at 44.1 kHz, 24 bit: a decaying noise burst.
        juce::AudioBuffer<float> response (2, 22050);
        for (int channel = 0; channel < 2; ++channel)
            for (int k = 0; k < response.getNumSamples(); ++k)
                response.setSample (channel, k, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) k / 2000.0f));
        const auto file = folder.getChildFile ("cab" + juce::String (n + 1).paddedLeft ('0', 2) + ".wav");
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 2, 24, {}, 0));
        if (writer == nullptr)
            continue;
        stream.release();
        writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples());
    }
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow (const char* what, double ms, double goalMs)
{
    std::printf ("%-58s %9.1f ms   (goal <= %.0f ms)\n", what, ms, goalMs);
}
} // namespace

int main()
{
    // The engine writes its factory presets under HOME: use a throw-away one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zelvo-bench-", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    struct SilentLogger : juce::Logger { void logMessage (const juce::String&) override {} } logger;
    juce::Logger::setCurrentLogger (&logger);
    StallMeter meter;

    std::vector<double> constructions;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = Clock::now();
        auto engine = std::make_unique<EqAudioProcessor>();
        constructions.push_back (millisecondsSince (start));
        engine.reset();
        runMessagesFor (50);
    }

    auto engine = std::make_unique<EqAudioProcessor>();
    engine->setRateAndBufferSizeDetails (48000.0, 512);
    engine->prepareToPlay (48000.0, 512);

    std::vector<double> sameRate, newRate, newBlock;
    for (int run = 0; run < 3; ++run)
    {
        auto start = Clock::now();
        engine->prepareToPlay (48000.0, 512);
        sameRate.push_back (millisecondsSince (start));

        start = Clock::now();
        engine->prepareToPlay (run % 2 == 0 ? 96000.0 : 44100.0, 512);
        newRate.push_back (millisecondsSince (start));
        engine->prepareToPlay (48000.0, 512);

        start = Clock::now();
        engine->prepareToPlay (48000.0, run % 2 == 0 ? 256 : 1024);
        newBlock.push_back (millisecondsSince (start));
        engine->prepareToPlay (48000.0, 512);
    }

    std::printf ("Engine loading (real models and cabinets; medians of 3)\n");
    printRow ("construction", median (constructions), 300);
    printRow ("prepareToPlay, unchanged rate and block size", median (sameRate), 20);
    printRow ("prepareToPlay, new rate", median (newRate), 150);
    printRow ("prepareToPlay, new block size", median (newBlock), 150);

    // Custom folder: 20 stereo half-second 44.1 kHz files, a new folder in each round so
    // that its first load reads every file.
    const std::vector<const char*> steps { "load the folder and stage the file (file chooser path)",
                                           "updateIRSelection (reloads the folder)",
                                           "host state restore naming a custom file",
                                           "prepareToPlay (96000) with the folder listed",
                                           "prepareToPlay (48000) with the folder listed" };
    std::vector<std::vector<double>> ownTimes (steps.size()), stalls (steps.size());
    for (int round = 0; round < 3; ++round)
    {
        const auto folder = home.getChildFile ("cabinets" + juce::String (round));
        writeCabinetFolder (folder, 20);
        const auto chosen = folder.getChildFile ("cab03.wav").getFullPathName();

        const auto saved = [&]
        {
            auto state = engine->valueTreeState.state;
            state.setProperty ("customIR", chosen, nullptr);
            state.setProperty ("lastTouchedDropdown", false, nullptr);
            state.setProperty ("customIrOff", false, nullptr);
            juce::MemoryBlock block;
            engine->getStateInformation (block);
            return block;
        }();

        const std::vector<std::function<void()>> work {
            // What the editor does with a file picked in its chooser: the folder becomes
            // the custom list and the picked file's cabinet is staged.
            [&]
            {
                engine->loadCustomIRFolder (chosen);
                engine->rebuildCustomIRs (engine->hostSampleRate);
                engine->stageIR (engine->getCustomIR (2));
                engine->irEnabled.store (true);
            },
            [&] { engine->updateIRSelection(); },
            [&] { engine->setStateInformation (saved.getData(), (int) saved.getSize()); },
            [&] { engine->prepareToPlay (96000.0, 512); },
            [&] { engine->prepareToPlay (48000.0, 512); },
        };
        for (size_t step = 0; step < steps.size(); ++step)
        {
            const auto [own, stall] = measureOnMessageThread (meter, work[step], 1000);
            ownTimes[step].push_back (own);
            stalls[step].push_back (stall);
        }
    }

    std::printf ("\nCustom folder of 20 files, message thread (own time / longest stall; medians of 3)\n");
    for (size_t step = 0; step < steps.size(); ++step)
        std::printf ("%-58s %7.1f / %7.1f ms   (goal stall <= 20 ms)\n", steps[step], median (ownTimes[step]), median (stalls[step]));

    engine.reset();
    juce::Logger::setCurrentLogger (nullptr);
    home.deleteRecursively();
    return 0;
}
