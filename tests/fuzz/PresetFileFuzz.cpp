// Preset files: the bytes written as a preset in the private presets folder and loaded
// by name, as a player loads a shared preset, then a block processed (its output must be
// finite). A refused file is fine; a crash, a hang or a sanitizer report is a finding.

#include "tests/fuzz/EngineHarness.h"

#include <cstddef>
#include <cstdint>

zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = zelvo::fuzz::EngineHarness::get();
    auto& engine = harness.startInput();
    const auto file = Service::PresetManager::presetsDirectory.getChildFile ("Fuzzed." + Service::PresetManager::presetExtension);
    if (! file.replaceWithData (data, size))
        std::abort();
    engine.presetManager->loadPreset ("Fuzzed");
    harness.processAndCheck();
    return 0;
}
