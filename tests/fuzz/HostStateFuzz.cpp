// Host state blocks: the bytes a host restores from a project, handed to a prepared
// engine, then a block processed (its output must be finite), and the state saved and
// restored as the host's next session does (the harness's round trip). A refused block
// is fine; a crash, a hang, a sanitizer report or a broken round trip is a finding.

#include "tests/fuzz/EngineHarness.h"

#include <climits>
#include <cstddef>
#include <cstdint>

zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelvo::fuzz::EngineHarness::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    auto& harness = zelvo::fuzz::EngineHarness::get();
    auto& engine = harness.startInput();
    engine.setStateInformation (data, (int) size);
    harness.processAndCheck();
    harness.checkNoPropertyTwice();
    harness.checkRoundTrip();
    return 0;
}
