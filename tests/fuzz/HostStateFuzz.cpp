// Host state blocks: the bytes a host restores from a project, handed to a prepared
// engine, then a block processed (its output must be finite) and the state saved again.
// A refused block is fine; a crash, a hang or a sanitizer report is a finding.

#include "tests/fuzz/EngineHarness.h"

#include <climits>
#include <cstddef>
#include <cstdint>

zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    auto& harness = zelvo::fuzz::EngineHarness::get();
    auto& engine = harness.startInput();
    engine.setStateInformation (data, (int) size);
    harness.processAndCheck();
    juce::MemoryBlock saved;
    engine.getStateInformation (saved);
    return 0;
}
