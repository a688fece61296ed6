// The custom cabinet list offers only files that can be used; choosing one that cannot
// is refused and leaves the list and the cabinet as they were.
#include "tests/dsp/HostileWav.h"
#include "tests/presets/PresetTestSupport.h"

using namespace zelvo::test;

TEST (CustomCabinetHostileFiles, UnusableFilesAreLeftOutAndRefusedWhenChosen)
{
    resetPresetsAndTemp();
    const auto folder = isolatedTemp().getChildFile ("cabinets");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto good = wavBytes (44100u, 2, 256);
    ASSERT_TRUE (folder.getChildFile ("Good.wav").replaceWithData (good.getData(), good.getSize()));
    const auto hostile = writeHostileWavFiles (folder);

    EqAudioProcessor engine;
    const auto memoryBefore = peakResidentMb();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (engine.loadCustomIRFolder (folder.getChildFile ("Good.wav").getFullPathName()),
               juce::StringArray ({ "Good", "Off" }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0 * (double) hostile.size());
    const auto loaded = engine.getCustomIR (0);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getRawAudioSampleRate(), 44100.0);

    for (const auto& path : hostile)
    {
        EXPECT_TRUE (engine.loadCustomIRFolder (path).isEmpty()) << path;
        EXPECT_EQ (engine.customIRBox.getNumItems(), 2) << path;
        EXPECT_EQ (engine.getCustomIR (0), loaded) << path;
        EXPECT_EQ (engine.getCustomIRPath (0), folder.getChildFile ("Good.wav").getFullPathName()) << path;
    }
    EXPECT_LT (peakResidentMb() - memoryBefore, 64.0);
}
