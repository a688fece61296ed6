// A process killed between writing a temporary file and renaming it leaves the file
// behind. Every start removes those of our own name forms that no running process can
// still be writing (its process has ended and nobody holds its lock; an old save's file
// without a pid once it is an hour old), and nothing else.
#include "tests/presets/PresetTestSupport.h"

#include "presets/FactoryPresetNames.h"

#include "Eventually.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using Service::PresetManager;
using namespace zelvo::test;

namespace
{
juce::File privateTemp()
{
    return isolatedTemp().getChildFile ("zelvo-krane-" + juce::String ((juce::int64) getuid()));
}

/** A child process that waits until it is killed: a pid that stays alive. */
class RunningChild
{
public:
    RunningChild()
    {
        pid = fork();
        if (pid == 0)
        {
            // Gone with the test, even one that crashes, and holding none of its output.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            for (int descriptor = 0; descriptor < 3; ++descriptor)
                close (descriptor);
            for (;;)
                pause();
        }
    }
    ~RunningChild()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

/** The pid of a child that has exited and been reaped: no process has it (pids are
    handed out in turn, so none takes it again within a test). */
pid_t endedPid()
{
    const auto pid = fork();
    if (pid == 0)
        _exit (0);
    waitpid (pid, nullptr, 0);
    return pid;
}

/** The temporary files (names ending in ".tmp") of a folder. */
juce::StringArray temporaryFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.tmp"))
        names.add (file.getFileName());
    return names;
}

/** Whether someone holds the file's lock, as a cleaner would find out. */
bool isLocked (const juce::File& file)
{
    const int descriptor = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool locked = flock (descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close (descriptor);
    return locked;
}

/** Runs the installer helper in one of its stopping modes. */
std::unique_ptr<juce::ChildProcess> startStoppingWriter (const char* mode)
{
    auto child = std::make_unique<juce::ChildProcess>();
    if (! child->start (juce::StringArray { ZELVO_FACTORY_PRESET_INSTALLER, PresetManager::presetsDirectory.getFullPathName(), mode },
                        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;
    return child;
}

class AbandonedTemporaryFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetPresetsAndTemp();
        ASSERT_TRUE (privateTemp().createDirectory());
        ASSERT_EQ (chmod (privateTemp().getFullPathName().toRawUTF8(), 0700), 0);
    }
};

enum class Place { presets, privateTemp };
enum class Shape { file, link, folder };

struct PlantedFile
{
    const char* what;
    Place place;
    const char* name; // {ended}, {running} and {self} stand for pids
    bool remains;
    int ageMinutes = 0;
    bool lockedByAnother = false;
    Shape shape = Shape::file;
    bool ofAnotherUser = false;
};

const PlantedFile plantedFiles[] = {
    // Saves' files in the presets folder.
    { "a save's file of an ended process", Place::presets, ".saving-{ended}-3f2a9c1b.tmp", false },
    { "one with a 16-digit random part", Place::presets, ".saving-{ended}-fedcba9876543210.tmp", false },
    { "one of a running process, hours old", Place::presets, ".saving-{running}-3f2a9c1c.tmp", true, 300 },
    { "one of this process", Place::presets, ".saving-{self}-3f2a9c1d.tmp", true },
    { "one of a process running elsewhere: its pid ended here, its lock is held",
      Place::presets, ".saving-{ended}-3f2a9c1e.tmp", true, 0, true },
    { "one of a process running as init", Place::presets, ".saving-1-3f2a9c1f.tmp", true },
    { "an older save's file without pid, two hours old", Place::presets, ".saving-3f2a9c20.tmp", false, 120 },
    { "an older save's file without pid, of digits only, two hours old", Place::presets, ".saving-12345.tmp", false, 120 },
    { "an older save's file without pid, ten minutes old", Place::presets, ".saving-3f2a9c21.tmp", true, 10 },
    { "an older save's file without pid, two hours old, locked", Place::presets, ".saving-3f2a9c22.tmp", true, 120, true },
    // Look-alikes: other extensions, names and shapes, even with ended pids and hours old.
    { "another extension", Place::presets, ".saving-{ended}-3f2a9c23.bak", true, 120 },
    { "not hidden", Place::presets, "saving-{ended}-3f2a9c24.tmp", true, 120 },
    { "upper-case hex", Place::presets, ".saving-{ended}-3F2A9C25.tmp", true, 120 },
    { "upper-case hex without pid", Place::presets, ".saving-3F2A9C26.tmp", true, 120 },
    { "a random part of 17 digits", Place::presets, ".saving-{ended}-1fedcba9876543210.tmp", true, 120 },
    { "a pid with a leading zero", Place::presets, ".saving-0{ended}-3f2a9c27.tmp", true, 120 },
    { "pid 0, a process group to kill()", Place::presets, ".saving-0-3f2a9c28.tmp", true, 120 },
    { "a pid beyond any process", Place::presets, ".saving-4294967297-3f2a9c29.tmp", true, 120 },
    { "no random part", Place::presets, ".saving-{ended}-.tmp", true, 120 },
    { "another program's file of the same shape", Place::presets, ".backup-{ended}-3f2a9c2f.tmp", true, 120 },
    { "a user's preset", Place::presets, "Mine.preset", true, 120 },
    { "JUCE's temporary file", Place::presets, "Mine_temp3f2a9c2a", true, 120 },
    { "a factory file's temporary name in the presets folder", Place::presets, ".Coil.preset.{ended}-3f2a9c2b.tmp", true, 120 },
    { "a link named like a save's file", Place::presets, ".saving-{ended}-3f2a9c2c.tmp", true, 0, false, Shape::link },
    { "a folder named like a save's file", Place::presets, ".saving-{ended}-3f2a9c2d.tmp", true, 120, false, Shape::folder },
    { "a save's file of another user", Place::presets, ".saving-{ended}-3f2a9c2e.tmp", true, 120, false, Shape::file, true },

    // Factory presets' files in the private temporary folder.
    { "a factory file's temporary of an ended process", Place::privateTemp, ".Coil.preset.{ended}-3f2a9c30.tmp", false },
    { "one with blanks in the name", Place::privateTemp, ".Flesh Reaver.preset.{ended}-3f2a9c31.tmp", false },
    { "one of a running process", Place::privateTemp, ".Coil.preset.{running}-3f2a9c32.tmp", true, 300 },
    { "one of a process running elsewhere: its lock is held",
      Place::privateTemp, ".Coil.preset.{ended}-3f2a9c33.tmp", true, 0, true },
    { "another extension", Place::privateTemp, ".Coil.preset.{ended}-3f2a9c34.txt", true, 120 },
    { "not hidden", Place::privateTemp, "Coil.preset.{ended}-3f2a9c35.tmp", true, 120 },
    { "no preset name", Place::privateTemp, "..preset.{ended}-3f2a9c36.tmp", true, 120 },
    { "no preset extension", Place::privateTemp, ".Coil.{ended}-3f2a9c37.tmp", true, 120 },
    { "another extension inside", Place::privateTemp, ".Coil.session.{ended}-3f2a9c3c.tmp", true, 120 },
    { "no pid", Place::privateTemp, ".Coil.preset.3f2a9c38.tmp", true, 120 },
    { "not hex", Place::privateTemp, ".Coil.preset.{ended}-3f2a9cxy.tmp", true, 120 },
    { "a save's name in the private folder", Place::privateTemp, ".saving-{ended}-3f2a9c39.tmp", true, 120 },
    { "a link named like a factory temporary", Place::privateTemp, ".Coil.preset.{ended}-3f2a9c3a.tmp", true, 0, false, Shape::link },
    { "a folder named like a factory temporary", Place::privateTemp, ".Coil.preset.{ended}-3f2a9c3b.tmp", true, 120, false, Shape::folder },
};
} // namespace

TEST_F (AbandonedTemporaryFilesTest, AStartRemovesOnlyFilesOfOurFormsThatNoRunningProcessCanBeWriting)
{
    RunningChild running;
    ASSERT_GT (running.pid, 0);
    const auto ended = endedPid();
    ASSERT_GT (ended, 0);

    const auto linkTarget = isolatedRoot().getChildFile ("link target");
    ASSERT_TRUE (linkTarget.replaceWithText ("the target of a link"));

    std::vector<int> lockHolders;
    std::vector<juce::File> planted;
    for (const auto& plant : plantedFiles)
    {
        // Only root can give a file away.
        if (plant.ofAnotherUser && geteuid() != 0)
        {
            planted.emplace_back();
            continue;
        }
        const auto name = juce::String (plant.name)
                              .replace ("{ended}", juce::String (ended))
                              .replace ("{running}", juce::String (running.pid))
                              .replace ("{self}", juce::String (getpid()));
        const auto file = (plant.place == Place::presets ? PresetManager::presetsDirectory : privateTemp()).getChildFile (name);
        planted.push_back (file);
        SCOPED_TRACE (plant.what);
        ASSERT_FALSE (file.exists()) << name;

        const auto path = file.getFullPathName().toRawUTF8();
        if (plant.shape == Shape::link)
            ASSERT_EQ (symlink (linkTarget.getFullPathName().toRawUTF8(), path), 0);
        else if (plant.shape == Shape::folder)
            ASSERT_TRUE (file.createDirectory());
        else
            ASSERT_TRUE (file.replaceWithText (name));

        if (plant.ofAnotherUser)
        {
            ASSERT_EQ (chown (path, 65534, 65534), 0);
        }
        if (plant.lockedByAnother)
        {
            // A lock of another open file: it conflicts with the cleaner's as another
            // process's lock would.
            const int descriptor = open (path, O_RDONLY | O_CLOEXEC);
            ASSERT_GE (descriptor, 0);
            ASSERT_EQ (flock (descriptor, LOCK_EX | LOCK_NB), 0);
            lockHolders.push_back (descriptor);
        }
        if (plant.ageMinutes > 0)
        {
            const auto when = (time_t) time (nullptr) - (time_t) plant.ageMinutes * 60;
            const struct timeval times[2] = { { when, 0 }, { when, 0 } };
            ASSERT_EQ (utimes (path, times), 0);
        }
    }

    {
        CapturingLogger log;
        EqAudioProcessor engine;
        EXPECT_EQ (log.lines.size(), 0) << log.lines.joinIntoString ("\n");
    }

    for (size_t index = 0; index < planted.size(); ++index)
    {
        const auto& plant = plantedFiles[index];
        const auto& file = planted[index];
        if (file == juce::File())
            continue;
        const bool exists = plant.shape == Shape::link ? file.isSymbolicLink() : file.exists();
        EXPECT_EQ (exists, plant.remains) << plant.what << ": " << file.getFileName();
        if (exists && plant.shape == Shape::file)
        {
            EXPECT_EQ (file.loadFileAsString(), file.getFileName()) << plant.what;
        }
    }
    EXPECT_EQ (linkTarget.loadFileAsString(), "the target of a link");

    // The start wrote its own files and removed them, as it always did.
    for (int number = 1; number <= numFactoryPresets; ++number)
        EXPECT_TRUE (PresetManager::getPresetFile (factoryPresetNames[number - 1]).existsAsFile());

    for (const auto descriptor : lockHolders)
        close (descriptor);
}

// A crash or a SIGKILL between the write and the rename, in a real process: its files
// are there after it, and gone after the next start.
TEST_F (AbandonedTemporaryFilesTest, AProcessKilledBetweenWriteAndRenameLeavesNothingAfterTheNextStart)
{
    const auto writer = startStoppingWriter ("killed");
    ASSERT_NE (writer, nullptr);
    const auto output = writer->readAllProcessOutput(); // until it is gone
    ASSERT_TRUE (eventually ([&writer] { return ! writer->isRunning(); })) << output;

    // Both files stayed, in full, as a killed process leaves them.
    const auto left = juce::StringArray::fromLines (output.trim());
    ASSERT_EQ (left.size(), 2) << output;
    for (const auto& line : left)
    {
        ASSERT_TRUE (line.startsWith ("wrote ")) << output;
        EXPECT_TRUE (juce::File (line.fromFirstOccurrenceOf ("wrote ", false, false)).existsAsFile()) << line;
    }
    ASSERT_EQ (temporaryFilesIn (PresetManager::presetsDirectory).size(), 1);
    ASSERT_EQ (temporaryFilesIn (privateTemp()).size(), 1);

    CapturingLogger log;
    EqAudioProcessor next;

    EXPECT_EQ (temporaryFilesIn (PresetManager::presetsDirectory), juce::StringArray());
    EXPECT_EQ (temporaryFilesIn (privateTemp()), juce::StringArray());
    EXPECT_EQ (log.lines.size(), 0) << log.lines.joinIntoString ("\n");
}

// With the private folder taken by someone else, a factory preset's file is written in
// the presets folder: a killed process's files there go at the next start all the same,
// and the folder taken is left as it was.
TEST_F (AbandonedTemporaryFilesTest, AProcessKilledWhileThePrivateFolderIsTakenLeavesNothingAfterTheNextStart)
{
    const auto prepared = isolatedTemp().getChildFile ("prepared");
    ASSERT_TRUE (privateTemp().deleteRecursively());
    ASSERT_TRUE (prepared.createDirectory());
    ASSERT_EQ (symlink (prepared.getFullPathName().toRawUTF8(), privateTemp().getFullPathName().toRawUTF8()), 0);

    const auto writer = startStoppingWriter ("killed");
    ASSERT_NE (writer, nullptr);
    const auto output = writer->readAllProcessOutput();
    ASSERT_TRUE (eventually ([&writer] { return ! writer->isRunning(); })) << output;
    ASSERT_EQ (temporaryFilesIn (PresetManager::presetsDirectory).size(), 2) << output;
    ASSERT_EQ (prepared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    CapturingLogger log;
    EqAudioProcessor next;

    EXPECT_EQ (temporaryFilesIn (PresetManager::presetsDirectory), juce::StringArray());
    EXPECT_EQ (prepared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
    for (int number = 1; number <= numFactoryPresets; ++number)
        EXPECT_TRUE (PresetManager::getPresetFile (factoryPresetNames[number - 1]).existsAsFile());
}

// A process still at work keeps its files, locked, through any number of starts; once
// it has ended, the next start removes them.
TEST_F (AbandonedTemporaryFilesTest, FilesOfAProcessStillWritingAreKeptUntilItEnds)
{
    const auto writer = startStoppingWriter ("writing");
    ASSERT_NE (writer, nullptr);
    struct KillWhenDone
    {
        juce::ChildProcess& process;
        ~KillWhenDone()
        {
            if (process.isRunning())
                process.kill();
        }
    } killWhenDone { *writer };

    const auto bothWritten = eventually ([]
    {
        return temporaryFilesIn (PresetManager::presetsDirectory).size() == 1 && temporaryFilesIn (privateTemp()).size() == 1
               && PresetManager::presetsDirectory.findChildFiles (juce::File::findFiles, false, "*.tmp")[0].getSize() > 0
               && privateTemp().findChildFiles (juce::File::findFiles, false, "*.tmp")[0].getSize() > 0;
    });
    ASSERT_TRUE (bothWritten);

    const auto saving = PresetManager::presetsDirectory.findChildFiles (juce::File::findFiles, false, "*.tmp")[0];
    const auto installing = privateTemp().findChildFiles (juce::File::findFiles, false, "*.tmp")[0];
    const auto savingBytes = readBytes (saving), installingBytes = readBytes (installing);
    EXPECT_TRUE (isLocked (saving));
    EXPECT_TRUE (isLocked (installing));

    for (int start = 0; start < 2; ++start)
    {
        EqAudioProcessor engine;
        EXPECT_TRUE (readBytes (saving) == savingBytes) << "start " << start;
        EXPECT_TRUE (readBytes (installing) == installingBytes) << "start " << start;
    }

    ASSERT_TRUE (writer->kill());
    ASSERT_TRUE (eventually ([&writer] { return ! writer->isRunning(); }));
    EqAudioProcessor afterwards;
    EXPECT_FALSE (saving.exists());
    EXPECT_FALSE (installing.exists());
}
