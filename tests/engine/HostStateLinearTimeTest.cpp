// A host state block costs time in proportion to its size, in every shape of outside
// XML, up to the largest a restore takes: restored at ten times the size, a state costs about ten
// times the processor time; a step quadratic in a value's length or in the number of
// references, attributes or elements costs about a hundred times. The limit, 30 times,
// lies between. Thread CPU time, the least of a few runs: a busy machine slows a run
// without moving the ratio.
#include "tests/presets/PresetTestSupport.h"
#include "tests/presets/XmlShapes.h"
#include "tests/engine/HostStateBlock.h"

#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedXml.h"

using namespace zelvo::test;

TEST (HostStateLinearTime, RestoringEveryShapeCostsInProportionToItsSize)
{
    keepLargeBuffersInTheHeap();
    resetPresetsAndTemp();
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);

    constexpr size_t largeBytes = largestRestoredBytes;
    constexpr size_t smallBytes = largeBytes / 10;
    auto shapes = worstXmlShapes();
    shapes.insert (shapes.begin(), { "plain", plainDocument });
    for (const auto& shape : shapes)
    {
        const auto small = hostStateBlockOf (shape.make (smallBytes)), large = hostStateBlockOf (shape.make (largeBytes));
        const auto restore = [&engine] (const juce::MemoryBlock& block)
        {
            const auto before = engine.valueTreeState.state;
            engine.setStateInformation (block.getData(), (int) block.getSize());
            return engine.valueTreeState.state != before;
        };
        ASSERT_TRUE (restore (small) && restore (large)) << shape.name;

        // The blocks as text, so that the shared helper can take them.
        const std::string smallText (static_cast<const char*> (small.getData()), small.getSize());
        const std::string largeText (static_cast<const char*> (large.getData()), large.getSize());
        const auto cost = leastCostOfTwo (smallText, largeText, [&] (const std::string& block)
        {
            engine.setStateInformation (block.data(), (int) block.size());
        });
        EXPECT_LT (cost.ratio(), 30.0) << shape.name << ": " << cost.small * 1000.0 << " ms at " << smallBytes << " bytes, "
                                       << cost.large * 1000.0 << " ms at " << largeBytes << " bytes";
    }
}
