#pragma once

// The engine the state-block and preset-file targets feed: made once per process (with
// HOME, TMPDIR and the presets folder in a private temporary folder), prepared as a host
// prepares it, and put back to its first state before each input.

#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedNumbers.h"
#include "presets/UntrustedXml.h"
#include "tests/presets/IsolatedEnvironment.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace zelvo::fuzz
{
class EngineHarness
{
public:
    /** Made by LLVMFuzzerInitialize, so that the first input of each process is not
        charged with the engine's construction (seconds under the sanitizers). */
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

    /** Aborts when an element of the state holds two properties of one name: the save
        writes both and the next restore reads the other one. */
    void checkNoPropertyTwice() const
    {
        checkNoPropertyTwice (engine.valueTreeState.state);
    }

    /** A saved state's XML text, for a finding's report. */
    static juce::String textOf (const juce::MemoryBlock& state)
    {
        return state.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9)
                                   : juce::String();
    }

    /** The round trip every accepted input must survive: the state the engine now holds,
        saved as a host saves it, is restored by the engine of a new session (here: the
        harness engine put back to its first state, with every parameter moved away from
        it, so that nothing left over can pass for restored). Aborts unless that restore
        is accepted and leaves the same state, which means:
        - every parameter has the value the input left (bit for bit), but "amp smooth",
          the crossfade flag that every restore raises and the audio thread clears;
        - the saved trees are equal as text (every property and child, in order) once
          the children naming a parameter by "id" (PARAM, or any type: JUCE binds by id
          alone, the last such child) are compared by their parameters' values instead
          of their "value" text (the parameter state writes that text only for a
          parameter whose value has changed since the last write, so one state may save
          a parameter's default without text and the other with, and into whichever
          child it bound), the properties a host restore adds when missing
          ("lastPresetButton", "lastBottomButton", "size", "lastTouchedDropdown") count
          as present with the value it adds, and the two buttons count as the number the
          restore reads from them (a preset load keeps their text, a host restore
          writes the number).
        Everything else a restore rewrites (numbers and flags read from text, legacy slot
        names, an unusable window scale, parameter values a parameter ignored) is already
        rewritten in the first save, so the second restore leaves it as it is; a rewrite
        that does not settle after one restore is a finding. */
    void checkRoundTrip()
    {
        juce::MemoryBlock saved;
        engine.getStateInformation (saved);
        const auto values = parameterValues();

        startInput();
        for (auto* parameter : engine.getParameters())
            parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
        const auto before = engine.valueTreeState.state;
        engine.setStateInformation (saved.getData(), (int) saved.getSize());
        if (engine.valueTreeState.state == before)
            fail ("the saved state was refused", saved, {});

        juce::MemoryBlock savedAgain;
        engine.getStateInformation (savedAgain);
        if (const auto expected = comparable (saved), actual = comparable (savedAgain); actual != expected)
        {
            std::fprintf (stderr, "compared:       %.3000s\ncompared again: %.3000s\n", expected.toRawUTF8(), actual.toRawUTF8());
            fail ("the saved state restored to another state", saved, savedAgain);
        }
        const auto restoredValues = parameterValues();
        for (size_t i = 0; i < values.size(); ++i)
            if (std::memcmp (&values[i], &restoredValues[i], sizeof (float)) != 0)
            {
                std::fprintf (stderr, "parameter %s: %.9g before, %.9g restored\n",
                              parameterIds()[(int) i].toRawUTF8(), values[i], restoredValues[i]);
                fail ("a parameter restored to another value", saved, savedAgain);
            }
    }

    /** A saved state's text as checkRoundTrip compares it (see there). */
    juce::String comparable (const juce::MemoryBlock& state) const
    {
        const auto text = textOf (state);
        juce::String error;
        const auto xml = Service::UntrustedXml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
        if (xml == nullptr)
            return "refused: " + error;

        const std::pair<const char*, const char*> addedByRestore[] = {
            { "lastPresetButton", "0" }, { "lastBottomButton", "0" }, { "size", "0.75" }, { "lastTouchedDropdown", "1" }
        };
        for (const auto& [name, value] : addedByRestore)
            if (! xml->hasAttribute (name))
                xml->setAttribute (name, value);

        const auto ids = parameterIds();
        for (auto* child : xml->getChildIterator())
            if (ids.contains (child->getStringAttribute ("id")))
                child->removeAttribute ("value");

        for (const auto* name : { "lastPresetButton", "lastBottomButton" })
            xml->setAttribute (name, Service::UntrustedNumbers::toInt (xml->getStringAttribute (name)));
        return xml->toString (juce::XmlElement::TextFormat().singleLine());
    }

private:
    static constexpr int blockFrames = 256;

    static void checkNoPropertyTwice (const juce::ValueTree& tree)
    {
        std::set<juce::String> names;
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (! names.insert (tree.getPropertyName (i).toString()).second)
            {
                std::fprintf (stderr, "an element of type %s holds the property %s twice\n", tree.getType().toString().toRawUTF8(),
                              tree.getPropertyName (i).toString().toRawUTF8());
                std::abort();
            }
        for (const auto& child : tree)
            checkNoPropertyTwice (child);
    }

    /** Every parameter's value, the crossfade flag "amp smooth" as 0. */
    std::vector<float> parameterValues() const
    {
        std::vector<float> values;
        const auto ids = parameterIds();
        for (int i = 0; i < ids.size(); ++i)
            values.push_back (ids[i] == "amp smooth" ? 0.0f : engine.getParameters()[i]->getValue());
        return values;
    }

    juce::StringArray parameterIds() const
    {
        juce::StringArray ids;
        for (auto* parameter : engine.getParameters())
            ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID);
        return ids;
    }

    [[noreturn]] static void fail (const char* what, const juce::MemoryBlock& saved, const juce::MemoryBlock& savedAgain)
    {
        std::fprintf (stderr, "round trip: %s\nsaved:       %.2000s\nsaved again: %.2000s\n", what,
                      textOf (saved).toRawUTF8(), textOf (savedAgain).toRawUTF8());
        std::abort();
    }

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
