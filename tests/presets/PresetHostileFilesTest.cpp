// Preset files are shared between players: every kind of broken or hostile file is
// refused in bounded memory, with a reason, and changes nothing. A hang fails by the
// watchdog, naming the file; how quickly each is refused is a benchmark figure
// (bench/presets), not a test's, so a busy machine fails nothing here.
#include "tests/presets/HostileXml.h"
#include "tests/presets/PresetTestSupport.h"

#include "presets/FactoryPresetNames.h"

#include <sys/stat.h>
#include <unistd.h>

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
juce::File presetFile (const juce::String& name)
{
    return PresetManager::presetsDirectory.getChildFile (name + ".preset");
}

/** Every hostile document as a preset file, plus what only a folder can hold. */
juce::StringArray writeHostileFiles()
{
    juce::StringArray names;
    int number = 0;
    for (const auto& document : hostileXmlDocuments())
    {
        const auto name = "Hostile " + juce::String (++number);
        EXPECT_TRUE (presetFile (name).replaceWithData (document.bytes.data(), document.bytes.size())) << document.what;
        names.add (name);
    }

    EXPECT_TRUE (presetFile ("A Folder").createDirectory().wasOk());
    EXPECT_EQ (mkfifo (presetFile ("A Pipe").getFullPathName().toRawUTF8(), 0600), 0); // a read would block
    EXPECT_TRUE (presetFile ("A Loop").createSymbolicLink (presetFile ("A Loop"), true));
    EXPECT_TRUE (presetFile ("Nowhere").createSymbolicLink (presetFile ("Dangling"), true));
    names.addArray ({ "A Folder", "A Pipe", "A Loop", "Dangling" });
    return names;
}

class PresetHostileFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetPresetsAndTemp();
        manager = std::make_unique<PresetManager> (processor.state);
        processor.state.state.setProperty ("presetName", "Current", nullptr);
    }

    ParameterStateProcessor processor;
    std::unique_ptr<PresetManager> manager;
};
} // namespace

TEST_F (PresetHostileFilesTest, EachIsRefusedInBoundedMemoryWithAReasonAndChangesNothing)
{
    const auto names = writeHostileFiles();
    const auto before = processor.state.copyState();
    [[maybe_unused]] const auto memoryBefore = peakMemoryMb();

    for (const auto& name : names)
    {
        const auto result = [&]
        {
            const Watchdog watchdog (60.0, ("loading " + name).toStdString());
            return manager->loadPreset (name);
        }();

        EXPECT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().contains (name)) << result.getErrorMessage();
        EXPECT_TRUE (processor.state.state.isEquivalentTo (before)) << name;
        EXPECT_EQ (manager->getCurrentPreset(), "Current") << name;
    }
#if ! defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine, red zones and fake stacks make the peak meaningless.
    EXPECT_LT (peakMemoryMb() - memoryBefore, 64.0);
#endif
}

TEST_F (PresetHostileFilesTest, TheNextAndPreviousWalkStepsPastEveryOneToTheFilesThatLoad)
{
    const auto names = writeHostileFiles();
    juce::XmlElement good ("Vantorel");
    good.setAttribute ("presetName", "Good");
    ASSERT_TRUE (good.writeTo (presetFile ("Good")));
    ASSERT_TRUE (good.writeTo (presetFile ("Singularity")));

    // Only the regular files are listed, the good one included.
    const auto listed = manager->getAllPresets();
    EXPECT_TRUE (listed.contains ("Good"));
    for (const auto* unlisted : { "A Folder", "A Pipe", "A Loop", "Dangling" })
        EXPECT_FALSE (listed.contains (unlisted)) << unlisted;

    [[maybe_unused]] const auto memoryBefore = peakMemoryMb();
    const auto good1 = listed.indexOf ("Good");
    const Watchdog watchdog (120.0, "stepping through the presets");
    for (int round = 0; round < 2; ++round)
    {
        const auto next = manager->loadNextPreset();
        EXPECT_TRUE (next == 0 || next == good1) << next;
        const auto previous = manager->loadPreviousPreset();
        EXPECT_TRUE (previous == 0 || previous == good1) << previous;
        EXPECT_TRUE (manager->getCurrentPreset() == "Good" || manager->getCurrentPreset() == "Singularity");
    }
#if ! defined(__SANITIZE_ADDRESS__)
    EXPECT_LT (peakMemoryMb() - memoryBefore, 64.0);
#endif
}

// Listings show only regular files with a name: no JUCE temporaries left by a crash,
// no file named just ".preset", no folder.
TEST_F (PresetHostileFilesTest, ListingShowsOnlyRegularFilesWithANameAndNoTemporaries)
{
    juce::XmlElement good ("Vantorel");
    for (const auto* name : { "Kept", "Kept_temp3f2a9c1b", "Crash_tempdeadbeef", "Riff_temp", "Tempo_tempX" })
        ASSERT_TRUE (good.writeTo (presetFile (name)));
    ASSERT_TRUE (PresetManager::presetsDirectory.getChildFile (".preset").replaceWithText ("<Vantorel/>"));
    ASSERT_TRUE (presetFile ("Folder").createDirectory().wasOk());
    ASSERT_TRUE (presetFile ("Kept").createSymbolicLink (presetFile ("Link"), true));

    auto user = PresetManager::splitPresetList (manager->getAllPresets()).second;
    user.sort (false);
    EXPECT_EQ (user, juce::StringArray ({ "Kept", "Link", "Riff_temp", "Tempo_tempX" }));

    // A name the listing would hide is refused at save, with a reason.
    const auto refused = manager->savePreset ("Song_temp12ab");
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("Song_temp12ab"));
    EXPECT_FALSE (presetFile ("Song_temp12ab").exists());
}

// A save goes through a temporary file that no listing shows, renamed over the target.
TEST_F (PresetHostileFilesTest, SavesLeaveOnlyThePresetFileAndReplaceItWhole)
{
    ASSERT_TRUE (manager->savePreset ("Mine").wasOk());
    ASSERT_TRUE (manager->savePreset ("Mine").wasOk());
    const auto files = PresetManager::presetsDirectory.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "Mine.preset");

    // The longest name the file system takes saves: no suffix is added to it.
    const auto longest = juce::String::repeatedString ("y", 255 - 7);
    EXPECT_TRUE (manager->savePreset (longest).wasOk());
    EXPECT_TRUE (presetFile (longest).existsAsFile());
    EXPECT_EQ (manager->getCurrentPreset(), longest);
}

// A failed save says so and changes neither the folder nor the current preset.
TEST_F (PresetHostileFilesTest, AFailedSaveIsReportedAndChangesNothing)
{
    const auto& folder = PresetManager::presetsDirectory;
    ASSERT_TRUE (manager->savePreset ("Existing").wasOk());
    const auto existing = readBytes (presetFile ("Existing"));
    processor.state.state.setProperty ("presetName", "Current", nullptr);

    auto expectRefused = [this] (const char* name)
    {
        const auto result = manager->savePreset (name);
        EXPECT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().contains (name)) << result.getErrorMessage();
        EXPECT_EQ (manager->getCurrentPreset(), "Current") << name;
    };

    // A read-only folder (permissions do not bind the superuser).
    if (geteuid() != 0)
    {
        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0500), 0);
        expectRefused ("NewOne");
        expectRefused ("Existing");
        chmod (folder.getFullPathName().toRawUTF8(), 0700);
        EXPECT_FALSE (presetFile ("NewOne").exists());
        EXPECT_TRUE (readBytes (presetFile ("Existing")) == existing);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }

    // A folder in the preset's place, and a presets folder that is no folder: both
    // fail for every user.
    ASSERT_TRUE (presetFile ("Taken").createDirectory().wasOk());
    expectRefused ("Taken");
    EXPECT_TRUE (presetFile ("Taken").isDirectory());

    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    expectRefused ("NewOne");
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
    folder.deleteFile();
}

// Numbers JUCE's readers overflow on: the preset loads, each parameter keeps its value.
TEST_F (PresetHostileFilesTest, ParameterValuesBeyondEveryRangeLoadAndKeepTheValueTheParameterHad)
{
    setParameter (processor.state, "amp gain", 3.0f);
    setParameter (processor.state, "eq1", -3.0f);
    auto state = processor.state.copyState();
    state.getChildWithProperty ("id", "amp gain").setProperty ("value", "1e9999999999", nullptr);
    state.getChildWithProperty ("id", "eq1").setProperty ("value", "-1e9999999999", nullptr);
    state.getChildWithProperty ("id", "eq2").setProperty ("value", "1e-9999999999", nullptr);
    state.setProperty ("lastPresetButton", "-2147483648", nullptr);
    ASSERT_TRUE (presetFile ("Numbers").replaceWithText (state.toXmlString()));

    const auto result = [&]
    {
        const Watchdog watchdog (60.0, "loading hostile numbers");
        return manager->loadPreset ("Numbers");
    }();
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (processor.state, "eq1"), -3.0f);
    EXPECT_FLOAT_EQ (plainValue (processor.state, "eq2"), 0.0f);
    EXPECT_EQ (processor.state.state["lastPresetButton"].toString(), "-2147483648");
}

// What well-formed preset files may hold besides our own writer's output still loads.
TEST_F (PresetHostileFilesTest, OrdinaryXmlStillLoads)
{
    const juce::String bom (juce::CharPointer_UTF8 ("\xef\xbb\xbf"));
    const std::pair<const char*, juce::String> files[] = {
        { "Comment", "<?xml version=\"1.0\"?>\n<!-- shared by a friend -->\n<Vantorel presetName=\"x\"><PARAM id=\"amp gain\" value=\"4\"/></Vantorel>" },
        { "Angles", "<Vantorel customIR=\"/irs/a > b/c/>.wav\" p1n='Single &amp; quoted'><PARAM id=\"amp gain\" value=\"4\"/></Vantorel>" },
        { "Bom", bom + "<Vantorel><PARAM id=\"amp gain\" value=\"4\"></PARAM></Vantorel>" },
        { "Crlf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Vantorel\r\n   presetName=\"y\">\r\n  <PARAM id=\"amp gain\" value=\"4\"/>\r\n</Vantorel>\r\n" },
    };
    for (const auto& [name, text] : files)
    {
        ASSERT_TRUE (presetFile (name).replaceWithText (text));
        setParameter (processor.state, "amp gain", 1.0f);
        const auto result = manager->loadPreset (name);
        EXPECT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 4.0f) << name;
    }
    ASSERT_TRUE (manager->loadPreset ("Angles").wasOk());
    EXPECT_EQ (processor.state.state["customIR"].toString(), "/irs/a > b/c/>.wav");
    EXPECT_EQ (processor.state.state["p1n"].toString(), "Single & quoted");
}
