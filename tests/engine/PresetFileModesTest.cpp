// Preset files are documents players share with other accounts and groups, or serve
// from their folder: a new one gets what any new document of the user gets (0666 less
// the umask), and one written again keeps what it had. Only the private temporary
// folder is narrowed to its owner.
#include "tests/presets/PresetTestSupport.h"

#include "presets/FactoryPresetNames.h"

#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
/** The umask is the process's: set for one case and put back after it. */
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : previous (umask (mask)) {}
    ~ScopedUmask() { umask (previous); }

private:
    mode_t previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedUmask)
};

struct Status
{
    mode_t mode = 0; // permission, set-id and sticky bits
    gid_t group = 0;
    ino_t inode = 0;
};

Status statusOf (const juce::File& file)
{
    struct stat info {};
    if (lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { info.st_mode & 07777, info.st_gid, info.st_ino };
}

/** What another program's new document gets in the folder (open with 0666, as editors
    and copy tools create files). */
mode_t newDocumentModeIn (const juce::File& folder)
{
    const auto probe = folder.getChildFile ("probe.txt");
    const int descriptor = open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return 0;
    close (descriptor);
    const auto mode = statusOf (probe).mode;
    unlink (probe.getFullPathName().toRawUTF8());
    return mode;
}

juce::File privateTemp()
{
    return isolatedTemp().getChildFile ("zelvo-krane-" + juce::String ((juce::int64) getuid()));
}

juce::File presetFile (const juce::String& name)
{
    return PresetManager::presetsDirectory.getChildFile (name + ".preset");
}

struct NewFileCase
{
    mode_t umask;
    mode_t expected;
    bool privateFolderTaken;
};

const NewFileCase newFileCases[] = {
    { 022, 0644, false },
    { 077, 0600, false },
    { 002, 0664, false },
    { 027, 0640, true }, // installed through the presets folder
    { 022, 0644, true },
};
} // namespace

TEST (PresetFileModesTest, NewPresetFilesGetWhatAnyNewDocumentGets)
{
    for (const auto& test : newFileCases)
    {
        std::ostringstream trace;
        trace << "umask 0" << std::oct << test.umask << (test.privateFolderTaken ? ", private folder taken" : "");
        SCOPED_TRACE (trace.str());
        resetPresetsAndTemp();
        if (test.privateFolderTaken)
        {
            const auto elsewhere = isolatedTemp().getChildFile ("elsewhere");
            ASSERT_TRUE (elsewhere.createDirectory());
            ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), privateTemp().getFullPathName().toRawUTF8()), 0);
        }
        ScopedUmask mask (test.umask);
        ASSERT_EQ (newDocumentModeIn (PresetManager::presetsDirectory), test.expected);

        EqAudioProcessor engine;
        ASSERT_TRUE (engine.presetManager->savePreset ("Mine").wasOk());

        EXPECT_EQ (statusOf (presetFile ("Mine")).mode, test.expected);
        for (const auto& name : factoryPresetNames)
            EXPECT_EQ (statusOf (presetFile (name)).mode, test.expected) << name;
        if (! test.privateFolderTaken)
        {
            EXPECT_EQ (statusOf (privateTemp()).mode, 0700u);
            for (const auto& file : privateTemp().findChildFiles (juce::File::findFiles, false))
                EXPECT_EQ (statusOf (file).mode, 0600u) << file.getFileName();
        }
    }
}

namespace
{
struct KeptModeCase
{
    const char* what;
    mode_t before;
    mode_t umask;
    mode_t after;
    bool ofAnotherGroup = false;
};

// A file keeps exactly the access it had: narrowing it would lock out those it was
// shared with, widening it would open what its owner closed. Set-id and sticky bits
// mean nothing on a preset and are never carried over.
const KeptModeCase keptModeCases[] = {
    { "more open than the umask allows", 0644, 077, 0644 },
    { "narrower than the umask", 0600, 022, 0600 },
    { "group-writable under a umask without that", 0664, 022, 0664 },
    { "read-only", 0444, 022, 0444 },
    { "executable, set-id and sticky", 07755, 022, 0755 },
    { "of another group", 0640, 077, 0640, true },
};
} // namespace

TEST (PresetFileModesTest, APresetWrittenAgainKeepsTheAccessItHad)
{
    for (const auto& test : keptModeCases)
    {
        SCOPED_TRACE (test.what);
        // Only root can give a file to a group it is not in.
        if (test.ofAnotherGroup && geteuid() != 0)
            continue;
        resetPresetsAndTemp();

        auto engine = std::make_unique<EqAudioProcessor>();
        ASSERT_TRUE (engine->presetManager->savePreset ("Mine").wasOk());
        for (const auto* name : { "Mine", "Coil" })
        {
            const auto path = presetFile (name).getFullPathName();
            if (test.ofAnotherGroup)
            {
                ASSERT_EQ (chown (path.toRawUTF8(), (uid_t) -1, 65534), 0);
            }
            ASSERT_EQ (chmod (path.toRawUTF8(), test.before), 0);
        }
        const auto mineBefore = statusOf (presetFile ("Mine")), coilBefore = statusOf (presetFile ("Coil"));

        ScopedUmask mask (test.umask);
        ASSERT_TRUE (engine->presetManager->savePreset ("Mine").wasOk());
        engine = std::make_unique<EqAudioProcessor>(); // rewrites the factory presets

        for (const auto& [name, before] : { std::pair ("Mine", mineBefore), std::pair ("Coil", coilBefore) })
        {
            const auto after = statusOf (presetFile (name));
            EXPECT_NE (after.inode, before.inode) << name << " was not written again";
            EXPECT_EQ (after.mode, test.after) << name;
            EXPECT_EQ (after.group, test.ofAnotherGroup ? (gid_t) 65534 : before.group) << name;
        }
    }
}

// A file of a group its writer is not in cannot keep that group: it takes the writer's,
// to whom the old group bits were never given, so no more of them than a new document
// gets. Run as another user in a child process (only root can set one up).
TEST (PresetFileModesTest, AFileOfAGroupTheWriterIsNotInGetsNoWiderGroupBitsThanANewFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    constexpr uid_t nobody = 65534;
    // Under /tmp, which every user can pass through: the isolated root may lie below a
    // folder that only root can enter.
    char pattern[] = "/tmp/zelvo-modes-XXXXXX";
    ASSERT_NE (mkdtemp (pattern), nullptr);
    const juce::File folder (pattern);
    struct RemoveWhenDone
    {
        juce::File folder;
        ~RemoveWhenDone() { folder.deleteRecursively(); }
    } removeWhenDone { folder };
    const auto target = folder.getChildFile ("Shared.preset");
    ASSERT_TRUE (target.replaceWithText ("shared"));
    ASSERT_EQ (chown (folder.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    ASSERT_EQ (chown (target.getFullPathName().toRawUTF8(), nobody, 0), 0); // a group nobody is not in
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0660), 0);

    const auto child = fork();
    if (child == 0)
    {
        int code = 1;
        if (setgroups (0, nullptr) == 0 && setgid (nobody) == 0 && setuid (nobody) == 0)
        {
            umask (022);
            Service::OwnedTemporaryFile file (folder, ".saving-", ".tmp");
            code = file.isValid() && file.write ("again", 5)
                           && file.renameOver (target, Service::OwnedTemporaryFile::Access::document)
                       ? 0
                       : 2;
        }
        _exit (code);
    }
    int status = -1;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;

    struct stat info {};
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, nobody);
    EXPECT_EQ (info.st_gid, (gid_t) nobody);
    EXPECT_EQ (info.st_mode & 07777, 0640u); // rw of the old group, r of a new file's
    EXPECT_EQ (target.loadFileAsString(), "again");
}
