/*
 * Checks that constructing EqAudioProcessor installs the twenty embedded factory presets into
 * PresetManager::presetsDirectory, staging them through a per-user temporary folder whose mode
 * ends as 0700. The fixture resets the presets and temporary folders before each test, and its
 * helpers map a preset name to its file and a preset number to its embedded bytes. Files are
 * compared byte for byte with those bytes to tell which existing files are restored and which are
 * kept. Further tests cover a refused temporary folder (one log line, presets still installed
 * through hidden files), and eight helper processes installing at the same time.
 */
#include "tests/presets/PresetTestSupport.h"

#include "presets/FactoryPresetNames.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
class FactoryPresetInstallationTest : public ::testing::Test
{
protected:
    // Each test starts from resetPresetsAndTemp(), so files or folders made by one test never
    // reach the next; the taken-folder test also calls it once per case.
    void SetUp() override { resetPresetsAndTemp(); }

    // Names are used as they stand, so "Live 2.0" maps to "Live 2.0.preset" in the presets folder.
    static juce::File presetFile (const juce::String& name)
    {
        return PresetManager::presetsDirectory.getChildFile (name + ".preset");
    }

    // The private folder is named from the real uid; for uid 1000 it is "zelvo-krane-1000" under
    // isolatedTemp().
    static juce::File privateTemp()
    {
        return isolatedTemp().getChildFile ("zelvo-krane-" + juce::String ((juce::int64) getuid()));
    }

    // Number is 1-based and picks the resource "_<number>_preset"; for example 4 gives
    // "_4_preset", the bytes Matrix must end up with.
    static juce::MemoryBlock factoryResource (int number)
    {
        return resourceBytes (("_" + juce::String (number) + "_preset").toRawUTF8());
    }
};

// The settings the engine and editor act on, as the factory presets carry them
// (nullopt: an element without a value, which loads as the parameter's default).
struct FactorySettings
{
    // Fields run in the order of each factorySettings row; a nullopt flag stands for an element
    // without a value attribute.
    float ampGain; bool isGain2; float eq1, eq2; std::optional<bool> isEq1; float noiseGate, inputGain, outputGain;
    int irSelection; float delayMix, reverb; std::optional<bool> isFx1; int lastBottomButton;
};

// A named nullopt so table rows read as values; it compares equal to what boolOf returns for a
// valueless element.
const std::optional<bool> absent;
// Row k - 1 describes preset number k, in the order of factoryPresetNames; floats are compared
// with EXPECT_EQ, so each entry must be the exact float the preset text parses to.
const FactorySettings factorySettings[20] = {
    { 8.0f, true, 4.9f, 2.7f, absent, -94.2f, 0.0f, 0.0f, 0, 0.00f, 0.01f, absent, 0 },
    { 9.3f, false, -1.4f, 1.9f, false, -94.2f, 0.0f, 0.0f, 3, 0.00f, 0.14f, true, 0 },
    { 7.7f, false, 1.6f, 1.4f, false, -92.9f, 0.0f, 0.0f, 2, 0.00f, 0.14f, true, 0 },
    { 7.8f, true, -2.1f, 1.0f, true, -80.0f, 0.8f, 4.5f, 0, 0.48f, 0.35f, false, 0 },
    { 3.6f, false, 1.2f, 2.9f, false, -100.0f, 0.0f, 14.2f, 1, 0.00f, 0.38f, false, 4 },
    { 8.0f, true, 3.3f, 4.4f, true, -90.0f, 0.0f, 0.0f, 0, 0.00f, 0.00f, true, 0 },
    { 5.1f, true, 1.4f, 1.1f, false, -94.2f, 0.0f, 5.4f, 7, 0.65f, 0.24f, true, 2 },
    { 8.5f, true, 2.2f, -0.5f, false, -94.2f, 0.0f, 0.0f, 9, 0.00f, 0.00f, true, 0 },
    { 7.6f, false, -4.2f, 2.4f, false, -94.2f, 0.0f, 0.0f, 17, 0.00f, 0.00f, false, 2 },
    { 10.0f, true, 6.0f, 6.0f, true, -89.2f, 0.0f, 0.0f, 4, 0.07f, 0.24f, absent, 0 },
    { 5.0f, true, 5.9f, 1.0f, absent, -100.0f, 0.0f, 0.0f, 11, 0.00f, 0.17f, absent, 0 },
    { 8.6f, false, 2.8f, 2.5f, absent, -91.8f, 0.0f, 2.6f, 5, 0.19f, 0.26f, absent, 0 },
    { 2.2f, true, 5.4f, -0.5f, true, -89.0f, 0.0f, 14.2f, 10, 0.37f, 0.21f, true, 2 },
    { 8.2f, true, 2.1f, 2.4f, true, -94.2f, 0.0f, 0.0f, 2, 0.19f, 0.30f, false, 0 },
    { 2.9f, false, 4.9f, 2.3f, true, -90.0f, 0.0f, 17.5f, 4, 0.59f, 0.65f, false, 4 },
    { 5.6f, true, -0.3f, -0.2f, absent, -89.0f, 0.0f, 0.0f, 17, 0.25f, 0.10f, absent, 0 },
    { 8.9f, true, 6.0f, -0.9f, false, -94.2f, 0.0f, 3.5f, 15, 0.60f, 0.35f, absent, 0 },
    { 10.0f, false, 2.9f, 0.1f, true, -91.3f, 0.0f, 0.0f, 13, 0.08f, 0.00f, absent, 0 },
    { 5.2f, true, -5.4f, 1.4f, false, -93.7f, 0.0f, 0.0f, 7, 0.00f, 0.00f, true, 0 },
    { 7.4f, true, 2.3f, 1.1f, false, -94.2f, 0.0f, 1.5f, 8, 0.00f, 0.37f, true, 4 },
};

// Linear search of the PARAM children by their id attribute; returns the first match, or nullptr
// when no child has that id.
juce::XmlElement* findParam (const juce::XmlElement& root, const juce::String& id)
{
    for (auto* param : root.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return param;
    return nullptr;
}
} // namespace

// Construction alone must leave exactly 20 entries in the presets folder, each equal to its
// resource, with a staged copy in the private folder.
TEST_F (FactoryPresetInstallationTest, ConstructionWritesTheTwentyFactoryFilesAsEmbedded)
{
    EqAudioProcessor engine;

    EXPECT_EQ (engine.valueTreeState.state["presetName"].toString(), "Singularity");
    // findFilesAndDirectories counts folders too, so any extra entry, not only an extra file,
    // changes the 20.
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 20);
    for (int number = 1; number <= 20; ++number)
    {
        const auto name = factoryPresetNames[number - 1];
        // Parsed and rewritten by the manager, the embedded bytes come back unchanged.
        EXPECT_TRUE (readBytes (presetFile (name)) == factoryResource (number)) << name;
        // The staged copy stays in the private folder once installed; the concurrent test also
        // expects all 20 there.
        EXPECT_TRUE (privateTemp().getChildFile (name + ".preset").existsAsFile()) << name;
    }

    // File names come from the name list, not from the stored "presetName".
    const auto second = juce::XmlDocument::parse (presetFile ("Flesh Reaver"));
    ASSERT_NE (second, nullptr);
    // The stored name is spelled "Flash" while the file is "Flesh", and carries the "2. " prefix,
    // so a file found this way proves the name came from the list.
    EXPECT_EQ (second->getStringAttribute ("presetName"), "2. Flash Reaver");

    struct stat info {};
    ASSERT_EQ (stat (privateTemp().getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared: 0700 is read, write and search for the owner and
    // nothing for group or others.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (FactoryPresetInstallationTest, EmbeddedPresetsCarryTheFactorySettings)
{
    EqAudioProcessor engine;
    auto& parameters = engine.valueTreeState;

    for (int number = 1; number <= 20; ++number)
    {
        SCOPED_TRACE ("preset " + std::to_string (number));
        const auto bytes = factoryResource (number);
        const auto text = bytes.toString();
        ASSERT_GT (text.length(), 0);
        // Removing every CR LF pair must leave no lone CR or LF, which holds only if every line
        // end in the embedded text is CR LF.
        EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "line ends other than CR LF";

        const auto root = juce::parseXML (text);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "Vantorel");
        EXPECT_EQ (root->getStringAttribute ("version"), "1.0.0");
        EXPECT_EQ (root->getStringAttribute ("lastTouchedDropdown"), "1");
        EXPECT_EQ (root->getStringAttribute ("lastPresetButton"), "0");
        // Presets 2 and 7 store a spelling that differs from their file names; every stored name
        // is "<number>. <name>", for example "3. " followed by the third list name.
        const auto storedName = number == 2 ? "Flash Reaver" : number == 7 ? "Target Eliminater" : factoryPresetNames[number - 1];
        EXPECT_EQ (root->getStringAttribute ("presetName"), juce::String (number) + ". " + storedName);

        // Every parameter has an element; every value is the nearest float, in juce::var's text.
        for (auto* parameter : engine.getParameters())
            EXPECT_NE (findParam (*root, dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID()), nullptr);
        // Each stored value must be exactly the text juce::var gives for the float it parses to,
        // so a value written with more or fewer digits fails here.
        for (auto* param : root->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("value"))
            {
                const auto value = param->getStringAttribute ("value");
                EXPECT_EQ (juce::var ((double) value.getFloatValue()).toString(), value) << param->getStringAttribute ("id");
            }
        // These ids are asserted one by one so a missing element stops this preset's checks with
        // the id in the message.
        for (const auto* id : { "delay feedback", "delay timing", "feedback", "timing", "reverb decay", "reverb predelay" })
            ASSERT_NE (findParam (*root, id), nullptr) << id;

        const auto& expected = factorySettings[number - 1];
        // Reads the attribute as double and narrows to float, so it matches the float literals of
        // the table exactly.
        const auto valueOf = [&root] (const char* id) { return (float) findParam (*root, id)->getDoubleAttribute ("value"); };
        // Three outcomes: nullopt when the element has no value attribute, otherwise true only for
        // values above 0.5.
        const auto boolOf = [&root] (const char* id) -> std::optional<bool>
        {
            auto* param = findParam (*root, id);
            return param->hasAttribute ("value") ? std::optional<bool> (param->getDoubleAttribute ("value") > 0.5) : std::nullopt;
        };
        EXPECT_EQ (valueOf ("amp gain"), expected.ampGain);
        EXPECT_EQ (boolOf ("is gain 2"), expected.isGain2);
        EXPECT_EQ (valueOf ("eq1"), expected.eq1);
        EXPECT_EQ (valueOf ("eq2"), expected.eq2);
        EXPECT_EQ (boolOf ("is eq 1"), expected.isEq1);
        EXPECT_EQ (valueOf ("noise gate"), expected.noiseGate);
        EXPECT_NEAR (valueOf ("input gain"), expected.inputGain, 1.0e-6f);
        EXPECT_NEAR (valueOf ("output gain"), expected.outputGain, 1.0e-6f);
        // The value is truncated to int, so a stored 3.0 reads as selection 3.
        EXPECT_EQ ((int) valueOf ("ir selection"), expected.irSelection);
        EXPECT_EQ (valueOf ("delay mix"), expected.delayMix);
        EXPECT_EQ (valueOf ("reverb"), expected.reverb);
        EXPECT_EQ (boolOf ("is fx 1"), expected.isFx1);
        EXPECT_EQ (root->getIntAttribute ("lastBottomButton"), expected.lastBottomButton);
        // Exactly one of gain, eq and reverb state is 1, chosen by lastBottomButton: 0 picks gain,
        // 2 eq, 4 reverb; preset 5, with 4, has reverb state 1 and the other two 0.
        EXPECT_EQ (valueOf ("gain state"), expected.lastBottomButton == 0 ? 1.0f : 0.0f);
        EXPECT_EQ (valueOf ("eq state"), expected.lastBottomButton == 2 ? 1.0f : 0.0f);
        EXPECT_EQ (valueOf ("reverb state"), expected.lastBottomButton == 4 ? 1.0f : 0.0f);
        // p1 state is set only in preset 1.
        EXPECT_EQ (valueOf ("p1 state"), number == 1 ? 1.0f : 0.0f);
        EXPECT_EQ (valueOf ("custom ir selection"), 1.0f);
        // These elements exist but carry no value, so loading leaves those parameters at their
        // defaults.
        for (const auto* valueless : { "back state", "boost gain", "delay state", "fx state", "is amp 1" })
            EXPECT_FALSE (findParam (*root, valueless)->hasAttribute ("value")) << valueless;
    }

    // Preset 1 is the engine's starting sound: loading it changes no parameter.
    std::map<juce::String, float> defaults;
    // Snapshot of every parameter's plain value right after construction, which started on preset
    // 1.
    for (auto* parameter : engine.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        defaults[id] = plainValue (parameters, id);
    }
    // Moving amp gain away first makes the load observable: if loading Singularity did not restore
    // it, the loop below would see 2.0.
    setParameter (parameters, "amp gain", 2.0f);
    engine.presetManager->loadPreset ("Singularity");
    for (const auto& [id, value] : defaults)
        EXPECT_EQ (plainValue (parameters, id), value) << id;
    EXPECT_EQ (engine.presetManager->getCurrentPreset(), "Singularity");
}

// Construction restores missing, damaged and outdated factory files, and nothing else:
// a preset saved or copied in under a factory name (it records that name, not the
// factory's numbered one) and every user preset stay byte for byte.
TEST_F (FactoryPresetInstallationTest, ConstructionRewritesOnlyFactoryVersionsAndLeavesEveryOtherFileAlone)
{
    // Bytes as they were written during the first engine's lifetime, compared after the second
    // construction.
    juce::MemoryBlock userCoil, outdatedMatrix;
    std::map<juce::String, juce::MemoryBlock> userPresets;
    {
        // The scope destroys the first engine before the second is built, so the second
        // construction is the one that meets the files prepared here.
        EqAudioProcessor engine;
        setParameter (engine.valueTreeState, "amp gain", 1.5f);
        ASSERT_TRUE (engine.presetManager->savePreset ("Mine").wasOk());
        setParameter (engine.valueTreeState, "amp gain", 9.5f);
        // Two user presets with different amp gains, so their files differ; one name has a dot and
        // digits in it.
        ASSERT_TRUE (engine.presetManager->savePreset ("Live 2.0").wasOk());
        for (const auto* name : { "Mine", "Live 2.0" })
            userPresets[name] = readBytes (presetFile (name));

        // Saved under the factory name by an older version, or copied in from a friend.
        auto copy = engine.valueTreeState.copyState();
        // presetName "Coil" without the number prefix is what marks this file as not the
        // factory's, whose file stores "17. Coil".
        copy.setProperty ("presetName", "Coil", nullptr);
        ASSERT_TRUE (copy.createXml()->writeTo (presetFile ("Coil")));
        userCoil = readBytes (presetFile ("Coil"));

        // An older factory version: numbered name, other values.
        auto matrix = juce::XmlDocument::parse (presetFile ("Matrix"));
        ASSERT_NE (matrix, nullptr);
        // Only amp gain changes; the numbered presetName stays, so the file still counts as an
        // outdated factory file.
        findParam (*matrix, "amp gain")->setAttribute ("value", 1.0);
        ASSERT_TRUE (matrix->writeTo (presetFile ("Matrix")));
        outdatedMatrix = readBytes (presetFile ("Matrix"));
        // Guards that the edit really altered the bytes; otherwise the restore check below would
        // pass without a rewrite.
        ASSERT_FALSE (outdatedMatrix == factoryResource (4));

        // Hostile is factory preset 9 and Catalyst 18; one gets bytes that do not parse, the other
        // goes missing.
        ASSERT_TRUE (presetFile ("Hostile").replaceWithText ("\x01\x02 not XML")); // damaged
        ASSERT_TRUE (presetFile ("Catalyst").deleteFile());
    }

    CapturingLogger log;
    EqAudioProcessor next;

    EXPECT_TRUE (readBytes (presetFile ("Coil")) == userCoil);
    // The kept Coil file is named in the log by its full path.
    EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (presetFile ("Coil").getFullPathName())) << log.lines.joinIntoString ("\n");
    for (const auto& [name, bytes] : userPresets)
        EXPECT_TRUE (readBytes (presetFile (name)) == bytes) << name;
    // An outdated, an unparsable and a missing factory file are all restored to the embedded
    // bytes.
    EXPECT_TRUE (readBytes (presetFile ("Matrix")) == factoryResource (4));
    EXPECT_TRUE (readBytes (presetFile ("Hostile")) == factoryResource (9));
    EXPECT_TRUE (readBytes (presetFile ("Catalyst")) == factoryResource (18));

    // Coil keeps its factory place in the list and loads the file that is there.
    EXPECT_EQ (next.presetManager->getAllPresets().indexOf ("Coil"), 16);
    // 20 factory names plus Mine and Live 2.0 make 22; Coil sits at index 16, the place of factory
    // number 17.
    EXPECT_EQ (next.presetManager->getAllPresets().size(), 22);
}

// A folder in the way is neither removed nor waited on; no temporary file is left over.
TEST_F (FactoryPresetInstallationTest, AFolderUnderAFactoryNameIsLeftAloneAndLeavesNoTemporaryFiles)
{
    // A folder with a file inside, so removing it would need a recursive delete.
    ASSERT_TRUE (presetFile ("Coil").createDirectory().wasOk());
    ASSERT_TRUE (presetFile ("Coil").getChildFile ("inside.txt").replaceWithText ("x"));

    EqAudioProcessor engine;

    EXPECT_TRUE (presetFile ("Coil").getChildFile ("inside.txt").existsAsFile());
    // The Coil folder takes the place of the Coil file in the count, so 19 factory files plus the
    // folder give 20; a leftover temporary file would make it 21.
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories,
                                                                     "*"),
               20);
}

namespace
{
// A preset that would set output gain to 20.0; the tests plant it where a staged or temporary file
// could be picked up and check it never becomes a factory file.
const juce::String planted ("<Vantorel presetName=\"planted\"><PARAM id=\"output gain\" value=\"20.0\"/></Vantorel>");
} // namespace

// An existing private folder open to everyone is kept but narrowed to 0700, and its planted
// Coil.preset is replaced by the embedded one without any log line.
TEST_F (FactoryPresetInstallationTest, PlantedTemporaryFilesNeverBecomeFactoryPresets)
{
    // An existing folder of ours that others could enter: narrowed, and what it held is replaced.
    ASSERT_TRUE (privateTemp().createDirectory());
    ASSERT_EQ (chmod (privateTemp().getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_TRUE (privateTemp().getChildFile ("Coil.preset").replaceWithText (planted));

    CapturingLogger log;
    EqAudioProcessor engine;
    EXPECT_TRUE (readBytes (presetFile ("Coil")) == factoryResource (17));
    struct stat info {};
    ASSERT_EQ (stat (privateTemp().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (log.lines.size(), 0) << log.lines.joinIntoString ("\n");
}

namespace
{
// Another local user can take the private folder's name first (the temporary location
// is shared), or put a link there to a folder of theirs. Such a folder is neither
// written nor read, not even to remove what looks like a temporary file of an ended
// process; the presets are installed through hidden files of the presets folder, and
// the log says once what was refused and why.
enum class Taken { fileAsTemporaryLocation, fileAsFolder, linkToPreparedFolder, folderOfAnotherUser };

// what labels the trace; reason is the expected text after "Refused the temporary folder <path>:
// "; presetsFolderBlocked also puts a file in place of the presets folder.
struct TakenFolderCase
{
    const char* what;
    Taken taken;
    const char* reason;
    bool presetsFolderBlocked = false;
};

// The last case repeats the link case with the presets folder blocked too, so a second, error line
// follows the refusal.
const TakenFolderCase takenFolderCases[] = {
    { "a file where the temporary location should be", Taken::fileAsTemporaryLocation, "it cannot be created (Not a directory)" },
    { "a file under the folder's name", Taken::fileAsFolder, "it is not a folder" },
    { "a link to a folder someone else prepared", Taken::linkToPreparedFolder, "it is a link" },
    { "a folder of another user", Taken::folderOfAnotherUser, "it belongs to another user (uid 65534)" },
    { "a link, and a file in place of the presets folder", Taken::linkToPreparedFolder, "it is a link", true },
};
} // namespace

TEST_F (FactoryPresetInstallationTest, ATakenTemporaryFolderIsLoggedOnceAndTheFactoryPresetsAreStillInstalled)
{
    for (const auto& taken : takenFolderCases)
    {
        SCOPED_TRACE (taken.what);
        // Only root can give a folder away.
        if (taken.taken == Taken::folderOfAnotherUser && geteuid() != 0)
            continue;
        // Each case starts from clean folders, since the previous case left files, links or
        // folders behind.
        resetPresetsAndTemp();

        // What the other user left where the folder (or its link) leads.
        auto prepared = privateTemp();
        // Stays a default File unless a prepared folder is made; the checks near the end rely on
        // that to tell the cases apart.
        juce::File lookAlike;
        // A regular file as TMPDIR makes the private folder impossible to create, the "Not a
        // directory" case.
        if (taken.taken == Taken::fileAsTemporaryLocation)
        {
            const auto blocked = isolatedTemp().getChildFile ("not-a-folder");
            ASSERT_TRUE (blocked.replaceWithText ("x"));
            setenv ("TMPDIR", blocked.getFullPathName().toRawUTF8(), 1);
        }
        else if (taken.taken == Taken::fileAsFolder)
        {
            // A file with the planted text stands at the folder's path; it must still hold that
            // text afterwards.
            ASSERT_TRUE (privateTemp().replaceWithText (planted));
        }
        else
        {
            // For the link case the prepared folder lives elsewhere and privateTemp() becomes a
            // link to it; for the other-user case it is privateTemp() itself, handed to uid 65534.
            if (taken.taken == Taken::linkToPreparedFolder)
                prepared = isolatedTemp().getChildFile ("prepared");
            ASSERT_TRUE (prepared.createDirectory());
            ASSERT_TRUE (prepared.getChildFile ("Coil.preset").replaceWithText (planted));
            // A child that exits at once and is reaped leaves a pid of an ended process; the
            // look-alike file embeds that pid, like a file a stopped installer could leave behind.
            const auto ended = fork();
            if (ended == 0)
                _exit (0);
            ASSERT_EQ (waitpid (ended, nullptr, 0), ended);
            lookAlike = prepared.getChildFile (".Coil.preset." + juce::String (ended) + "-3f2a9c1b.tmp");
            ASSERT_TRUE (lookAlike.replaceWithText (planted));
            if (taken.taken == Taken::linkToPreparedFolder)
            {
                ASSERT_EQ (symlink (prepared.getFullPathName().toRawUTF8(), privateTemp().getFullPathName().toRawUTF8()), 0);
            }
            else
            {
                // Giving a folder to uid 65534 needs root, which is why the case is skipped for
                // other users; the expected reason names the same uid.
                ASSERT_EQ (chown (prepared.getFullPathName().toRawUTF8(), 65534, 65534), 0);
            }
        }
        if (taken.presetsFolderBlocked)
        {
            ASSERT_TRUE (PresetManager::presetsDirectory.deleteRecursively());
            ASSERT_TRUE (PresetManager::presetsDirectory.replaceWithText ("x"));
        }
        // Computed after TMPDIR may have changed, so the expected message names the same path the
        // engine tried.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zelvo-krane-" + juce::String ((juce::int64) getuid()));

        CapturingLogger log;
        EqAudioProcessor engine;

        // Exactly one refusal line, plus one error line only when the presets folder is a file.
        juce::StringArray expected { "Refused the temporary folder " + folder.getFullPathName() + ": " + taken.reason
                                     + ". Factory presets are written through hidden files in "
                                     + PresetManager::presetsDirectory.getFullPathName() + " instead." };
        if (taken.presetsFolderBlocked)
            expected.add ("Error: factory presets cannot be written through " + PresetManager::presetsDirectory.getFullPathName()
                          + ": Not a directory");
        EXPECT_EQ (log.lines, expected);
        // Even when nothing could be written, the engine still starts on Singularity.
        EXPECT_EQ (engine.valueTreeState.state["presetName"].toString(), "Singularity");

        if (taken.presetsFolderBlocked)
        {
            // The file in place of the presets folder keeps its text.
            EXPECT_EQ (PresetManager::presetsDirectory.loadFileAsString(), "x");
        }
        else
        {
            // Every preset as embedded, and no hidden file left behind.
            EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 20);
            for (int number = 1; number <= 20; ++number)
                EXPECT_TRUE (readBytes (presetFile (factoryPresetNames[number - 1])) == factoryResource (number))
                    << factoryPresetNames[number - 1];
        }

        if (taken.taken == Taken::fileAsFolder)
        {
            EXPECT_EQ (privateTemp().loadFileAsString(), planted);
        }
        // Nothing in the refused folder was read, removed or added: both planted files keep their
        // text and the folder still holds exactly those 2 entries.
        if (lookAlike != juce::File())
        {
            EXPECT_EQ (prepared.getChildFile ("Coil.preset").loadFileAsString(), planted);
            EXPECT_EQ (lookAlike.loadFileAsString(), planted);
            EXPECT_EQ (prepared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        }
    }
}

TEST_F (FactoryPresetInstallationTest, TemporaryFileIsReplacedAndParsed)
{
    EqAudioProcessor engine;
    const juce::String xml ("<Vantorel presetName=\"x\"/>");
    const auto file = privateTemp().getChildFile ("Mine.preset");
    // The old text is longer than the new, so an exact match below also shows that no tail of it
    // remains.
    file.replaceWithText ("old content that is longer than the new");

    juce::String refusal, error;
    // An empty refusal means the private folder was accepted for this file.
    const auto own = EqAudioProcessor::createTemporaryPresetFile ("Mine.preset", refusal);
    EXPECT_EQ (refusal, juce::String());
    // Writes the bytes to the staged file and returns the parsed root element, here with
    // presetName "x".
    const auto element = engine.writeTemporaryPresetFile (*own, xml.toRawUTF8(), (int) xml.getNumBytesAsUTF8(), "Mine.preset", error);
    EXPECT_EQ (file.loadFileAsString(), xml);
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getStringAttribute ("presetName"), "x");

    // Text that does not parse is not shared: the file keeps what it had.
    const juce::String garbage ("not < xml");
    const auto another = EqAudioProcessor::createTemporaryPresetFile ("Mine.preset", refusal);
    // For text that does not parse it returns nullptr and fills error, and the staged file keeps
    // the xml from before.
    const auto nothing = engine.writeTemporaryPresetFile (*another, garbage.toRawUTF8(), (int) garbage.length(), "Mine.preset", error);
    EXPECT_EQ (nothing, nullptr);
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), xml);
}

// Hosts, plug-in scanners and sandboxed instances of one user start together: each
// installs every factory preset through the same private folder. However their steps
// interleave, every one of them installs all twenty and none logs an error, and the
// folders end up holding the factory files and nothing else.
TEST_F (FactoryPresetInstallationTest, ProcessesInstallingAtOnceInstallEveryPresetAndLogNothing)
{
    // Each process installs on construction and then 40 more rounds of all twenty presets, so
    // their writes overlap many times.
    constexpr int processes = 8;
    constexpr int rounds = 40;
    // One deadline shared by all waits, so the whole wait is bounded by 300 s, not each process.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 300000.0; // a hang guard only

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int index = 0; index < processes; ++index)
    {
        auto child = std::make_unique<juce::ChildProcess>();
        // The arguments follow the helper's "<presets folder> <rounds>" form; the helper exits
        // with 2 when the folder differs from its own presets folder.
        ASSERT_TRUE (child->start (juce::StringArray { ZELVO_FACTORY_PRESET_INSTALLER,
                                                       PresetManager::presetsDirectory.getFullPathName(),
                                                       juce::String (rounds) },
                                   juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            << "process " << index << " did not start";
        children.push_back (std::move (child));
    }

    // Read as they write, so that no process stalls on a full pipe.
    std::vector<juce::String> outputs ((size_t) processes);
    // One reader thread per process drains its output while the main thread waits.
    std::vector<std::thread> readers;
    for (int index = 0; index < processes; ++index)
        readers.emplace_back ([&outputs, &children, index] { outputs[(size_t) index] = children[(size_t) index]->readAllProcessOutput(); });

    for (int index = 0; index < processes; ++index)
    {
        // Time left is clamped at 0, so once the deadline has passed each later wait returns at
        // once.
        const auto left = juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        if (! children[(size_t) index]->waitForProcessToFinish (left))
        {
            ADD_FAILURE() << "process " << index << " had not finished after 300 s";
            children[(size_t) index]->kill();
        }
    }
    for (auto& reader : readers)
        reader.join();

    for (int index = 0; index < processes; ++index)
    {
        // trimEnd drops the final newline so the last array entry is the closing line.
        const auto lines = juce::StringArray::fromLines (outputs[(size_t) index].trimEnd());
        // A crash also reads as exit code 0 once reaped, hence the closing line.
        EXPECT_EQ (lines[lines.size() - 1], "installed " + juce::String (rounds) + " rounds") << "process " << index << ":\n" << outputs[(size_t) index];
        // A single line means the helper printed no "log: " line, so no installation logged
        // anything.
        EXPECT_EQ (lines.size(), 1) << "process " << index << " logged:\n" << outputs[(size_t) index];
    }

    // Both counts are 20 only if no hidden temporary file remains beside the factory files.
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 20);
    EXPECT_EQ (PresetManager::presetsDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 20) << "files left over";
    // The private folder keeps exactly the 20 staged copies, none of the temporaries.
    EXPECT_EQ (privateTemp().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 20) << "temporary files left over";
    for (int number = 1; number <= 20; ++number)
    {
        const auto name = factoryPresetNames[number - 1];
        EXPECT_TRUE (readBytes (presetFile (name)) == factoryResource (number)) << name;
        EXPECT_TRUE (readBytes (privateTemp().getChildFile (name + ".preset")) == factoryResource (number)) << name;
    }
}
