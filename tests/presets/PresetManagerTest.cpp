/*
 * Drives the preset manager against a real presets folder: the listing (factory names first, then
 * user files newest first), loading a file into the processor's parameter state while some running
 * properties are kept, saving and refusing names, deleting, and stepping next and previous past
 * entries that fail to load. SetUp empties the folders and then builds a new manager on
 * processor.state; TearDown destroys the manager while the processor still exists. Most tests
 * write files with plain juce::XmlElement calls and then check the manager's results, its current
 * preset and the state tree.
 */
#include "tests/presets/PresetTestSupport.h"

#include "presets/FactoryPresetNames.h"
#include "tests/presets/CreationOrder.h"

// HOME and TMPDIR point at fresh folders before the presets folder is fixed.
zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
class PresetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetPresetsAndTemp();
        manager = std::make_unique<PresetManager> (processor.state);
    }

    // Destroys the manager inside TearDown, while the processor and its state are still alive.
    void TearDown() override { manager.reset(); }

    // Maps a name straight to a file without the manager's name checks, so tests can create files
    // under names the manager itself would refuse.
    static juce::File presetFile (const juce::String& name)
    {
        return PresetManager::presetsDirectory.getChildFile (name + ".preset");
    }

    /** A minimal preset file holding one parameter value and a "presetName". */
    static void writePreset (const juce::String& name, float ampGain, const juce::String& rootTag = "Vantorel")
    {
        juce::XmlElement root (rootTag);
        // The stored name differs from the file name, so load tests can tell which of the two the
        // manager uses.
        root.setAttribute ("presetName", "stored " + name);
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "amp gain");
        param->setAttribute ("value", ampGain);
        // ASSERT inside a helper returns only from the helper; the calling test goes on after a
        // failed write.
        ASSERT_TRUE (root.writeTo (presetFile (name)));
    }

    juce::String presetNameProperty() const { return processor.state.state["presetName"].toString(); }

    ParameterStateProcessor processor;
    std::unique_ptr<PresetManager> manager;
};

// Factory names in their list order, followed by the user names in the order given: the shape
// getAllPresets returns.
juce::StringArray factoryThen (std::initializer_list<const char*> userPresets)
{
    juce::StringArray expected (factoryPresetNames);
    for (const auto* name : userPresets)
        expected.add (name);
    return expected;
}
} // namespace

TEST_F (PresetManagerTest, ConstructionCreatesTheFolderAndBindsToPresetName)
{
    manager.reset();
    // The folder and its parent are removed, so the new manager has to create the folder itself.
    PresetManager::presetsDirectory.getParentDirectory().deleteRecursively();
    // Set before construction, so getCurrentPreset must read a property that already exists.
    processor.state.state.setProperty ("presetName", "Hostile", nullptr);

    manager = std::make_unique<PresetManager> (processor.state);

    EXPECT_TRUE (PresetManager::presetsDirectory.isDirectory());
    // Only the end of the path is checked, because the start is the isolated home folder.
    EXPECT_TRUE (PresetManager::presetsDirectory.getFullPathName().endsWith ("/Documents/Halvern DSP/Zelvo Presets"));
    EXPECT_EQ (manager->getCurrentPreset(), "Hostile");
    EXPECT_EQ (PresetManager::presetExtension, "preset");
    EXPECT_EQ (PresetManager::presetNameProperty, "presetName");
}

TEST_F (PresetManagerTest, ListsFactoryNamesThenUserPresetsNewestFirst)
{
    EXPECT_EQ (manager->getAllPresets(), juce::StringArray (factoryPresetNames));

    writePreset ("A", 5.0f);
    // Waits until a file made now would be dated later than A, so B is strictly newer even where
    // the file system's timestamps are coarse.
    ASSERT_TRUE (waitUntilCreatedNowIsYoungerThan (presetFile ("A"))) << "the file system's clock never moved on";
    writePreset ("B", 6.0f);
    // Checked both ways, so isNewerFile is known to be strict.
    ASSERT_TRUE (PresetManager::isNewerFile (presetFile ("B"), presetFile ("A")));
    EXPECT_FALSE (PresetManager::isNewerFile (presetFile ("A"), presetFile ("B")));

    EXPECT_EQ (manager->getAllPresets(), factoryThen ({ "B", "A" }));
}

TEST_F (PresetManagerTest, ListingSkipsFactoryFilesOtherExtensionsAndFolders)
{
    writePreset ("Coil", 3.0f);                  // a factory name: that factory preset's file
    writePreset ("Live 2.0", 3.0f);              // the name runs up to the last point
    presetFile ("Sub").createDirectory();        // a folder, even with the extension
    PresetManager::presetsDirectory.getChildFile ("notes.txt").replaceWithText ("x");
    PresetManager::presetsDirectory.getChildFile ("Sub.preset").getChildFile ("Deep.preset").replaceWithText ("<a/>");

    // Coil is a factory name and is not listed a second time, notes.txt has another extension, and
    // Sub.preset is a folder, so the file inside it is never reached.
    EXPECT_EQ (manager->getAllPresets(), factoryThen ({ "Live 2.0" }));

    // On a case-sensitive file system another case is another preset.
    writePreset ("coil", 3.0f);
    EXPECT_TRUE (manager->getAllPresets().contains ("coil"));
    // 22 entries: the 20 factory names plus "Live 2.0" and "coil".
    EXPECT_EQ (manager->getAllPresets().size(), 22);
}

TEST_F (PresetManagerTest, LoadTakesParametersFromTheFileAndNamesThePresetAfterTheFile)
{
    writePreset ("Crunch", 3.3f);
    // The result is ignored; the effects on the state are checked instead.
    manager->loadPreset ("Crunch");

    EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 3.3f);
    EXPECT_EQ (presetNameProperty(), "Crunch"); // not the file's "stored Crunch"
    EXPECT_EQ (manager->getCurrentPreset(), "Crunch");
    // Parameters without a PARAM element fall back to their defaults.
    EXPECT_FLOAT_EQ (plainValue (processor.state, "noise gate"), -94.2f);
}

TEST_F (PresetManagerTest, LoadKeepsFirstRunFlagsScaleAndSlotNamesOfTheRunningState)
{
    // A ValueTree copy shares its data, so these properties are set on the live state itself.
    auto running = processor.state.state;
    running.setProperty ("muteInputInitialized", true, nullptr);
    running.setProperty ("size", 1.0, nullptr);
    for (int slot = 1; slot <= 5; ++slot)
        running.setProperty ("p" + juce::String (slot) + "n", "Running " + juce::String (slot), nullptr);
    running.setProperty ("lastTouchedDropdown", false, nullptr);
    running.setProperty ("customIR", "/somewhere/cab.wav", nullptr);

    juce::XmlElement file ("Vantorel");
    file.setAttribute ("size", "0.75");
    file.setAttribute ("p3n", "From File");
    file.setAttribute ("bufferSizeInitialized", "1");  // the running state lacks it: the file wins
    ASSERT_TRUE (file.writeTo (presetFile ("Kept")));

    manager->loadPreset ("Kept");

    const auto& state = processor.state.state;
    // The flag, the size and the slot names keep their running values even though the file gives
    // others.
    EXPECT_TRUE ((bool) state["muteInputInitialized"]);
    EXPECT_EQ ((double) state["size"], 1.0);
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_EQ (state["p" + juce::String (slot) + "n"].toString(), "Running " + juce::String (slot));
    EXPECT_EQ (state["bufferSizeInitialized"].toString(), "1");
    // Everything else comes from the file, absences included.
    EXPECT_FALSE (state.hasProperty ("lastTouchedDropdown"));
    EXPECT_FALSE (state.hasProperty ("customIR"));
    EXPECT_EQ (state["presetName"].toString(), "Kept");
}

// Another root would become the state's type, which the host's next restore refuses.
TEST_F (PresetManagerTest, LoadRefusesOtherRootsBadXmlFoldersAndMissingFilesWithAReason)
{
    writePreset ("Odd", 2.0f, "SomethingElse");
    writePreset ("Shouting", 3.0f, "VANTOREL"); // the host's restore ignores case too
    presetFile ("Broken").replaceWithText ("<Vantorel presetName=\"unterminated");
    presetFile ("Text").replaceWithText ("hello");
    presetFile ("Folder").createDirectory();
    processor.state.state.setProperty ("presetName", "Current", nullptr);

    const auto before = processor.state.copyState();
    // The empty name is tried as well, together with a wrong root, broken XML, plain text, a
    // folder and a file that does not exist.
    for (const auto* name : { "", "Odd", "Broken", "Text", "Folder", "Missing" })
    {
        const auto result = manager->loadPreset (name);
        EXPECT_TRUE (result.failed()) << name;
        // Skipped for the empty name, since every message contains the empty string and the check
        // would prove nothing.
        if (*name != 0)
        {
            EXPECT_TRUE (result.getErrorMessage().contains (name)) << result.getErrorMessage();
        }
        // Compared with a copy taken before the loop, so a partial change by any failed load shows
        // up.
        EXPECT_TRUE (processor.state.state.isEquivalentTo (before)) << name;
        EXPECT_EQ (manager->getCurrentPreset(), "Current") << name;
    }

    // The upper-case root loads, so the root tag is compared without regard to case.
    EXPECT_TRUE (manager->loadPreset ("Shouting").wasOk());
    EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 3.0f);
}

TEST_F (PresetManagerTest, SaveThenLoadBringsBackEveryParameterAndProperty)
{
    auto& state = processor.state;
    std::map<juce::String, float> saved;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        // A non-default value on the parameter's own grid.
        ranged->setValueNotifyingHost (ranged->getValue() > 0.5f ? 0.25f : 0.75f);
        // The plain value is read after the parameter has applied the value, so the check after
        // loading compares the value the parameter actually held.
        saved[ranged->getParameterID()] = plainValue (state, ranged->getParameterID());
    }
    state.state.setProperty ("lastTouchedDropdown", false, nullptr);
    state.state.setProperty ("customIR", "/irs/room.wav", nullptr);
    state.state.setProperty ("presetVisibility", true, nullptr);

    manager->savePreset ("Everything");
    EXPECT_EQ (manager->getCurrentPreset(), "Everything");
    ASSERT_TRUE (presetFile ("Everything").existsAsFile());

    // Parameters go back to their defaults and all properties are removed, so anything seen after
    // the load can only have come from the file.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    state.state.removeAllProperties (nullptr);

    manager->loadPreset ("Everything");

    for (const auto& [id, value] : saved)
        EXPECT_FLOAT_EQ (plainValue (state, id), value) << id;
    EXPECT_FALSE ((bool) state.state["lastTouchedDropdown"]);
    EXPECT_EQ (state.state["customIR"].toString(), "/irs/room.wav");
    EXPECT_TRUE ((bool) state.state["presetVisibility"]);
    EXPECT_EQ (state.state["presetName"].toString(), "Everything");
}

// A user preset under a factory name would hide the factory preset; the save says so.
TEST_F (PresetManagerTest, SaveUnderAFactoryNameIsRefusedWithAReason)
{
    processor.state.state.setProperty ("presetName", "Current", nullptr);
    // "Coil" is a factory name.
    const auto result = manager->savePreset ("Coil");
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("Coil")) << result.getErrorMessage();
    EXPECT_FALSE (presetFile ("Coil").exists());
    EXPECT_EQ (manager->getCurrentPreset(), "Current");
    EXPECT_EQ (manager->getAllPresets(), juce::StringArray (factoryPresetNames));

    // Letter case makes another name.
    EXPECT_TRUE (manager->savePreset ("coil").wasOk());
    EXPECT_EQ (manager->getAllPresets(), factoryThen ({ "coil" }));
}

TEST_F (PresetManagerTest, SavePresetXmlWritesTheElementAndLeavesTheCurrentPreset)
{
    processor.state.state.setProperty ("presetName", "Before", nullptr);
    auto element = std::make_unique<juce::XmlElement> ("Vantorel");
    element->setAttribute ("presetName", "3. Given");
    // The element is written as given, keeping its own presetName, and the current preset is not
    // touched.
    manager->savePresetXml ("Given", std::move (element));

    const auto written = juce::XmlDocument::parse (presetFile ("Given"));
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getStringAttribute ("presetName"), "3. Given");
    EXPECT_EQ (manager->getCurrentPreset(), "Before");

    // Neither an empty name nor a null element writes anything, so the folder still holds only
    // Given.preset.
    manager->savePresetXml ("", std::make_unique<juce::XmlElement> ("Vantorel"));
    manager->savePresetXml ("Null", nullptr);
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (manager->getCurrentPreset(), "Before");
}

TEST_F (PresetManagerTest, DeleteEmptiesTheCurrentPresetOnlyWhenAFileWasDeleted)
{
    writePreset ("Old", 4.0f);
    processor.state.state.setProperty ("presetName", "Current", nullptr);

    // A name with no file and an empty name delete nothing and leave the current preset as it was.
    manager->deletePreset ("Nothing Here");
    EXPECT_EQ (manager->getCurrentPreset(), "Current");
    manager->deletePreset ("");
    EXPECT_EQ (manager->getCurrentPreset(), "Current");

    manager->deletePreset ("Old"); // not the current one: the current preset is emptied all the same
    EXPECT_FALSE (presetFile ("Old").exists());
    EXPECT_EQ (manager->getCurrentPreset(), "");
}

TEST_F (PresetManagerTest, NextAndPreviousWrapAroundTheList)
{
    // Index 0 gets amp gain 1.0, rising by 0.1 per index, so the loaded value shows which file was
    // read.
    for (const auto& name : factoryPresetNames)
        writePreset (name, 1.0f + (float) factoryPresetNames.indexOf (name) * 0.1f);

    processor.state.state.setProperty ("presetName", "Void Titan", nullptr);
    // From the last entry, index 19, next wraps to index 0; amp gain 1.0 confirms that index 0's
    // file was read.
    EXPECT_EQ (manager->loadNextPreset(), 0);
    EXPECT_EQ (manager->getCurrentPreset(), "Singularity");
    EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 1.0f);

    // Previous from index 0 wraps to the last index, 19.
    EXPECT_EQ (manager->loadPreviousPreset(), 19);
    EXPECT_EQ (manager->getCurrentPreset(), "Void Titan");

    EXPECT_EQ (manager->loadPreviousPreset(), 18);
    EXPECT_EQ (manager->getCurrentPreset(), "Rib Grinder");

    // With an empty current name, next starts at index 0 and previous starts at the last index.
    processor.state.state.setProperty ("presetName", "", nullptr);
    EXPECT_EQ (manager->loadNextPreset(), 0);
    processor.state.state.setProperty ("presetName", "", nullptr);
    EXPECT_EQ (manager->loadPreviousPreset(), 19);
}

TEST_F (PresetManagerTest, NextAndPreviousStepPastPresetsThatDoNotLoadAndNeverCircle)
{
    // Only "Matrix" (index 3) and the user preset "Mine" (index 20) have usable files.
    writePreset ("Matrix", 3.0f);
    writePreset ("Mine", 7.0f);
    // A file holding a DOCTYPE fails to load, so the walk steps past Hivemind.
    presetFile ("Hivemind").replaceWithText ("<!DOCTYPE Vantorel []><Vantorel/>");
    processor.state.state.setProperty ("presetName", "Singularity", nullptr);

    // From Singularity at index 0, next skips every entry without a usable file and stops at
    // Matrix, index 3.
    EXPECT_EQ (manager->loadNextPreset(), 3);
    EXPECT_EQ (manager->getCurrentPreset(), "Matrix");
    EXPECT_EQ (manager->loadNextPreset(), 20);
    EXPECT_EQ (manager->getCurrentPreset(), "Mine");
    // Past the end the walk wraps and again skips ahead to index 3; previous then wraps back to
    // 20.
    EXPECT_EQ (manager->loadNextPreset(), 3); // round past the end
    EXPECT_EQ (manager->loadPreviousPreset(), 20);
    EXPECT_FLOAT_EQ (plainValue (processor.state, "amp gain"), 7.0f);
    EXPECT_TRUE (manager->getAllPresets().contains ("Flesh Reaver")); // listed without a file

    // The only preset that loads is the current one: one round brings it back.
    presetFile ("Matrix").deleteFile();
    // With Matrix gone, a full round from Mine finds nothing else that loads and returns to index
    // 20.
    EXPECT_EQ (manager->loadNextPreset(), 20);

    // Nothing loads: the step reports it and changes nothing.
    presetFile ("Mine").deleteFile();
    const auto before = processor.state.copyState();
    // When no entry loads, both directions return -1.
    EXPECT_EQ (manager->loadNextPreset(), -1);
    EXPECT_EQ (manager->loadPreviousPreset(), -1);
    EXPECT_TRUE (processor.state.state.isEquivalentTo (before));
    EXPECT_EQ (manager->getCurrentPreset(), "Mine");
}

TEST_F (PresetManagerTest, CurrentPresetFollowsAReplacedStateTree)
{
    juce::ValueTree replacement ("Vantorel");
    replacement.setProperty ("presetName", "Restored", nullptr);
    // replaceState swaps in a new tree, and the manager must read presetName from it.
    processor.state.replaceState (replacement);
    EXPECT_EQ (manager->getCurrentPreset(), "Restored");

    manager->savePreset ("Saved Later");
    EXPECT_EQ (processor.state.state["presetName"].toString(), "Saved Later");
    // replacement shares its data with the live state, so the name set by the save shows through
    // it too.
    EXPECT_EQ (replacement["presetName"].toString(), "Saved Later"); // the live tree, not a stale one
}

TEST (PresetManagerSplit, SplitsAtTheNumberOfFactoryPresets)
{
    struct Case { int size; int factory; int user; };
    // Lists of 20 entries or fewer are all factory; 23 entries split into 20 and 3.
    for (const auto& c : { Case { 0, 0, 0 }, Case { 5, 5, 0 }, Case { 20, 20, 0 }, Case { 23, 20, 3 } })
    {
        juce::StringArray list;
        for (int i = 0; i < c.size; ++i)
            list.add ("P" + juce::String (i));
        const auto [factory, user] = PresetManager::splitPresetList (list);
        EXPECT_EQ (factory.size(), c.factory) << c.size;
        EXPECT_EQ (user.size(), c.user) << c.size;
        if (c.user > 0)
        {
            // The split falls between index 19 and index 20.
            EXPECT_EQ (factory[19], "P19");
            EXPECT_EQ (user[0], "P20");
        }
    }
}

// A preset name becomes a file name; one that would leave the presets folder, or that
// the file system would refuse or alter, is refused by every operation.
TEST_F (PresetManagerTest, RefusedNamesNeitherWriteNorLoadNorDelete)
{
    const auto outside = PresetManager::presetsDirectory.getParentDirectory();
    // A preset file outside the presets folder, which a name that climbs out of the folder would
    // reach.
    outside.getChildFile ("evil.preset").replaceWithText ("<Vantorel presetName=\"evil\"/>");
    writePreset ("victim", 9.0f);
    processor.state.state.setProperty ("presetName", "Current", nullptr);

    // 249 characters plus ".preset" is 256 bytes, one over a 255-byte file name; the 248-character
    // name below fits exactly.
    const juce::String tooLong = juce::String::repeatedString ("x", 249);
    const juce::String refused[] = { "", "   ", "..", ".", "../evil", "a/b", "/tmp/evil", "sub\\..\\victim",
                                     "tab\there", "line\nbreak", tooLong };
    for (const auto& name : refused)
    {
        EXPECT_FALSE (PresetManager::isAcceptablePresetName (name)) << name.toStdString();
        // A refused name maps to a default juce::File instead of to any path.
        EXPECT_EQ (PresetManager::getPresetFile (name), juce::File());

        const auto before = processor.state.copyState();
        // Every operation is tried with the refused name; none may change the state or the current
        // preset.
        manager->savePreset (name);
        manager->loadPreset (name);
        manager->deletePreset (name);
        manager->savePresetXml (name, std::make_unique<juce::XmlElement> ("Vantorel"));
        EXPECT_TRUE (processor.state.state.isEquivalentTo (before)) << name.toStdString();
        EXPECT_EQ (manager->getCurrentPreset(), "Current") << name.toStdString();
    }

    // The file outside is still there and still alone, and the presets folder holds only
    // victim.preset.
    EXPECT_TRUE (outside.getChildFile ("evil.preset").existsAsFile());
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (presetFile ("victim").existsAsFile());

    // Dots inside or at the end of a name, a leading space, the 248-character limit and non-ASCII
    // letters are all accepted.
    juce::StringArray accepted { "Live 2.0", " Lead", "Wait...", "a..b", juce::String::repeatedString ("y", 248) };
    accepted.add (juce::CharPointer_UTF8 ("Cr\xc3\xa8me"));
    for (const auto& name : accepted)
        EXPECT_TRUE (PresetManager::isAcceptablePresetName (name)) << name.toStdString();
}
