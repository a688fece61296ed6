// The custom cabinet list offers only files that can be used: one that cannot is never
// listed, so it can never be staged in place of the cabinet in use.
#include "tests/dsp/HostileWav.h"
#include "tests/presets/PresetTestSupport.h"

#include "HangWatchdog.h"

using namespace zelvo::test;

TEST (CustomCabinetHostileFiles, UnusableFilesAreNeverListed)
{
    resetPresetsAndTemp();
    const auto folder = isolatedTemp().getChildFile ("cabinets");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto good = wavBytes (44100u, 2, 256);
    ASSERT_TRUE (folder.getChildFile ("Good.wav").replaceWithData (good.getData(), good.getSize()));
    const auto hostile = writeHostileWavFiles (folder);

    EqAudioProcessor engine;
    const auto memoryBefore = peakResidentMb();
    {
        const HangWatchdog watchdog ("listing a folder of hostile cabinet files");
        EXPECT_EQ (engine.loadCustomIRFolder (folder.getChildFile ("Good.wav").getFullPathName()),
                   juce::StringArray ({ "Good", "Off" }));
    }
    const auto loaded = engine.getCustomIR (0);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getRawAudioSampleRate(), 44100.0);

    // Chosen, each lists the folder's usable files again (or, naming no file, changes no
    // list); none is offered, so none can be staged.
    for (const auto& path : hostile)
    {
        const HangWatchdog watchdog ("listing the folder of " + path.toStdString());
        const auto texts = engine.loadCustomIRFolder (path);
        EXPECT_TRUE (texts.isEmpty() || texts == juce::StringArray ({ "Good", "Off" })) << path;
        EXPECT_EQ (engine.customIRBox.getNumItems(), 2) << path;
        EXPECT_EQ (engine.getCustomIRPath (0), folder.getChildFile ("Good.wav").getFullPathName()) << path;
        EXPECT_EQ (engine.getCustomIRPath (1), juce::String()) << path;
    }
    EXPECT_LT (peakResidentMb() - memoryBefore, 64.0);
}

// A file whose audio claims far more than the file holds is offered with what it holds:
// a cabinet of its 60 frames, not of 10 s of zeros past the end.
TEST (CustomCabinetHostileFiles, AudioClaimingMoreThanTheFileIsListedForWhatItHolds)
{
    resetPresetsAndTemp();
    const auto folder = isolatedTemp().getChildFile ("claims");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto bytes = dataClaimingGigabytes();
    const auto file = folder.getChildFile ("Claims.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    EqAudioProcessor engine;
    const auto memoryBefore = peakResidentMb();
    {
        const HangWatchdog watchdog ("listing a file whose audio claims gigabytes");
        EXPECT_EQ (engine.loadCustomIRFolder (file.getFullPathName()), juce::StringArray ({ "Claims", "Off" }));
    }
    EXPECT_LT (peakResidentMb() - memoryBefore, 64.0) << "no memory for what the header claims";
    const auto loaded = engine.getCustomIR (0);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getRawAudio().size(), 60u);
    EXPECT_EQ (loaded->getRawAudioSampleRate(), 44100.0);
}
