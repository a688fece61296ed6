// Preset files: the bytes written as a preset in the private presets folder and loaded
// by name, as a player loads a shared preset, then a block processed (its output must be
// finite). A refused file must leave the state as it was; an accepted one must survive
// being saved as a preset and loaded again (the same state, byte for byte) and the host's
// save and restore (the harness's round trip). A crash, a hang, a sanitizer report or a
// broken rule is a finding.

#include "tests/fuzz/EngineHarness.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelvo::fuzz::EngineHarness::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = zelvo::fuzz::EngineHarness::get();
    auto& engine = harness.startInput();
    const auto file = Service::PresetManager::presetsDirectory.getChildFile ("Fuzzed." + Service::PresetManager::presetExtension);
    if (! file.replaceWithData (data, size))
        std::abort();
    juce::MemoryBlock before;
    engine.getStateInformation (before);
    const auto loaded = engine.presetManager->loadPreset ("Fuzzed").wasOk();
    harness.processAndCheck();
    harness.checkNoPropertyTwice();

    juce::MemoryBlock after;
    engine.getStateInformation (after);
    if (! loaded)
    {
        if (after != before)
        {
            std::fprintf (stderr, "a refused preset changed the state\n");
            std::abort();
        }
        return 0;
    }

    // Saved under another name and loaded from it, the preset gives the same state but
    // for its name, which a load sets to the file's.
    const auto saved = engine.presetManager->savePreset ("Fuzzed again");
    if (saved.failed() || engine.presetManager->loadPreset ("Fuzzed again").failed())
    {
        std::fprintf (stderr, "the loaded preset could not be saved and loaded again: %s\n", saved.getErrorMessage().toRawUTF8());
        std::abort();
    }
    engine.valueTreeState.state.setProperty (Service::PresetManager::presetNameProperty, "Fuzzed", nullptr);
    juce::MemoryBlock again;
    engine.getStateInformation (again);
    if (harness.comparable (again) != harness.comparable (after))
    {
        std::fprintf (stderr, "the preset saved and loaded again gave another state\nloaded: %.2000s\nagain:  %.2000s\n",
                      zelvo::fuzz::EngineHarness::textOf (after).toRawUTF8(),
                      zelvo::fuzz::EngineHarness::textOf (again).toRawUTF8());
        std::abort();
    }

    harness.checkRoundTrip();
    return 0;
}
