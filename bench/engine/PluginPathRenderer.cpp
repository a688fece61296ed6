// The plug-in path of the chain benchmark: loads the built VST3 bundle through JUCE's VST3
// hosting (as tests/host loads it) in a process of its own, since the engine's library is
// built without JUCE's hosting, and renders on request. zelvo_engine_bench_chain starts it
// on its own core and talks to it through stdin and stdout, one line per request:
//   prepare <rate> <block>  ->  ok          (prepareToPlay, then a few untimed blocks)
//   render <blocks>         ->  <ns>        (the render's thread CPU time, whole)
//   quit
#include "PluckedInput.h"
#include "ThreadTime.h"
#include "tests/host/HostProgram.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace juce
{
// JUCE's own message pump (juce_events), to deliver what the plug-in posts.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace

int main()
{
    // Answers go to a private copy of stdout; anything else printed goes to stderr.
    FILE* answers = fdopen (dup (STDOUT_FILENO), "w");
    dup2 (STDERR_FILENO, STDOUT_FILENO);
    if (answers == nullptr)
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    auto instance = zelvo::test::createBuiltVst3 (format, 48000.0, 512);
    if (instance == nullptr)
        return 1;
    dispatchPendingMessages();
    std::fprintf (answers, "ready\n");
    std::fflush (answers);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    std::unique_ptr<PluckedInput> input;
    int64_t frame = 0;
    char line[128];
    while (std::fgets (line, sizeof line, stdin) != nullptr)
    {
        double rate = 0.0;
        int block = 0, blocks = 0;
        if (std::sscanf (line, "prepare %lf %d", &rate, &block) == 2)
        {
            instance->releaseResources();
            instance->setRateAndBufferSizeDetails (rate, block);
            instance->prepareToPlay (rate, block);
            dispatchPendingMessages();
            const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            buffer.setSize (channels, block);
            input = std::make_unique<PluckedInput> (rate);
            frame = 0;
            // The wrapper's first blocks may set things up; the staged cabinet is taken over.
            for (int k = 0; k < std::max (4, 2048 / block); ++k, frame += block)
            {
                input->fill (buffer, frame);
                instance->processBlock (buffer, midi);
            }
            std::fprintf (answers, "ok\n");
        }
        else if (std::sscanf (line, "render %d", &blocks) == 1 && input != nullptr)
        {
            const double start = threadNanoseconds();
            for (int k = 0; k < blocks; ++k, frame += buffer.getNumSamples())
            {
                input->fill (buffer, frame);
                instance->processBlock (buffer, midi);
            }
            std::fprintf (answers, "%.0f\n", threadNanoseconds() - start);
        }
        else
        {
            break;
        }
        std::fflush (answers);
    }
    instance->releaseResources();
    instance.reset();
    std::fclose (answers);
    return 0;
}
