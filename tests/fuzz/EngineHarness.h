#pragma once

// The engine the state-block and preset-file targets feed: made once per process (with
// HOME, TMPDIR and the presets folder in a private temporary folder), prepared as a host
// prepares it, and put back to its first state before each input.

#include "engine/EqAudioProcessor.h"
#include "tests/presets/IsolatedEnvironment.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

namespace zelvo::fuzz
{
class EngineHarness
{
public:
    static EngineHarness& get()
    {
        // Never destroyed: libFuzzer may exit from any point, and the engine's threads
        // must not be torn down under it.
        static auto* harness = new EngineHarness();
        return *harness;
    }

    EqAudioProcessor& startInput()
    {
        engine.setStateInformation (firstState.getData(), (int) firstState.getSize());
        return engine;
    }

    /** A block of a plucked signal through the engine; aborts unless every output
        sample is finite. */
    void processAndCheck()
    {
        juce::AudioBuffer<float> buffer (2, blockFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) i) * std::exp (-0.01f * (float) i));
        juce::MidiBuffer midi;
        engine.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    std::abort();
    }

private:
    static constexpr int blockFrames = 256;

    EngineHarness()
    {
        engine.setPlayConfigDetails (2, 2, 48000.0, blockFrames);
        engine.prepareToPlay (48000.0, blockFrames);
        engine.getStateInformation (firstState);
        // How the corpus's state-block seed was made (see make_corpus.py).
        if (const char* seed = std::getenv ("ZELVO_FUZZ_WRITE_STATE"))
            juce::File (seed).replaceWithData (firstState.getData(), firstState.getSize());
    }

    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor engine;
    juce::MemoryBlock firstState;
};
} // namespace zelvo::fuzz
