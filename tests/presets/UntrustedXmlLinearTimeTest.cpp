// Outside XML costs time in proportion to its size, in every shape, up to the 1 MB
// limit (a loaded preset up to the largest a load takes): read at ten times the size, a document costs about ten times the processor
// time; a step that is quadratic in the length of a value, the number of references,
// attributes or elements costs about a hundred times. The limit, 30 times, lies between.
// Thread CPU time, the least of a few runs: a busy machine slows a run without moving
// the ratio.
#include "tests/presets/PresetTestSupport.h"
#include "tests/presets/XmlShapes.h"

#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedXml.h"

using Service::PresetManager;
using Service::UntrustedXml;
using namespace zelvo::test;

namespace
{
constexpr size_t largeBytes = UntrustedXml::maxBytes - 64;
constexpr size_t smallBytes = largeBytes / 10;
// A preset load also checks that the state would save within the limit.
constexpr size_t largeLoadedBytes = largestRestoredBytes;
constexpr size_t smallLoadedBytes = largeLoadedBytes / 10;
constexpr double mostRatio = 30.0;

std::vector<XmlShape> everyShape()
{
    auto shapes = worstXmlShapes();
    shapes.insert (shapes.begin(), { "plain", plainDocument });
    return shapes;
}

std::string describe (const XmlShape& shape, const CostOfTwo& cost, size_t small, size_t large)
{
    return std::string (shape.name) + ": " + std::to_string (cost.small * 1000.0) + " ms at " + std::to_string (small)
         + " bytes, " + std::to_string (cost.large * 1000.0) + " ms at " + std::to_string (large) + " bytes";
}
} // namespace

TEST (UntrustedXmlLinearTime, ParsingEveryShapeCostsInProportionToItsSize)
{
    keepLargeBuffersInTheHeap();
    const auto parse = [] (const std::string& document)
    {
        juce::String error;
        return UntrustedXml::parse (document.data(), document.size(), error) != nullptr;
    };
    for (const auto& shape : everyShape())
    {
        const auto small = shape.make (smallBytes), large = shape.make (largeBytes);
        ASSERT_TRUE (parse (small) && parse (large)) << shape.name;
        const auto cost = leastCostOfTwo (small, large, parse);
        EXPECT_LT (cost.ratio(), mostRatio) << describe (shape, cost, smallBytes, largeBytes);
    }
}

TEST (UntrustedXmlLinearTime, LoadingEveryShapeAsAPresetCostsInProportionToItsSize)
{
    keepLargeBuffersInTheHeap();
    resetPresetsAndTemp();
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    auto& presets = *engine.presetManager;
    for (const auto& shape : everyShape())
    {
        const auto small = shape.make (smallLoadedBytes), large = shape.make (largeLoadedBytes);
        const auto write = [] (const char* name, const std::string& document)
        {
            return PresetManager::getPresetFile (name).replaceWithData (document.data(), document.size());
        };
        ASSERT_TRUE (write ("Small", small) && write ("Large", large));
        ASSERT_TRUE (presets.loadPreset ("Small").wasOk() && presets.loadPreset ("Large").wasOk()) << shape.name;

        const auto cost = leastCostOfTwo (small, large, [&] (const std::string& document)
        {
            presets.loadPreset (&document == &small ? "Small" : "Large");
        });
        EXPECT_LT (cost.ratio(), mostRatio) << describe (shape, cost, smallLoadedBytes, largeLoadedBytes);
    }
}
