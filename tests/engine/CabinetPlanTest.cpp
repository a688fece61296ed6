// The cabinets' convolution follows the host's block size: every prepare step rebuilds
// them for the largest block the host announced.
#include "engine/EqAudioProcessor.h"

#include <gtest/gtest.h>

TEST (EngineCabinets, ArePlannedForTheHostsLargestBlock)
{
    EqAudioProcessor engine;
    EXPECT_EQ (engine.getFactoryIR (0)->getExpectedBlockFrames(), 0u) << "before any prepare step the size is unknown";

    struct Case { int block; size_t expected; };
    for (const auto& c : { Case { 512, 512 }, Case { 128, 128 }, Case { 0, 0 }, Case { 2048, 2048 } })
    {
        engine.prepareToPlay (48000.0, c.block);
        for (int k = 0; k < EqAudioProcessor::numFactoryIRs; ++k)
            ASSERT_EQ (engine.getFactoryIR (k)->getExpectedBlockFrames(), c.expected) << "cabinet " << k << ", block " << c.block;
    }
}
