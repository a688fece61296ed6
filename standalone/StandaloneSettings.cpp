/*
 * Reads the settings file without ever opening anything that is not a regular file, passes its
 * bytes through the format reader and the value checks, and puts the values that survive into the
 * property set. On any problem the file is first kept aside and then what survived is written at
 * once. Otherwise, writes go through save: the timer calls it 3 s after the last change, and the
 * destructor calls it by way of saveIfNeeded. Once mayWrite is false, every later save and rewrite
 * stops. needsWriting marks values not yet on disk.
 */
#include "standalone/StandaloneSettings.h"

#include "standalone/KeptAsideFile.h"
#include "standalone/SettingsFileFormat.h"
#include "standalone/SettingsValueChecks.h"

#include <sys/stat.h>

namespace
{
// Each change restarts the timer, so a burst of changes gives one write, 3 s after the last of
// them.
constexpr int millisecondsBeforeSaving = 3000;

enum class Entry { missing, file, other };

/** What the name is (a link counting as what it leads to), without opening it: a
    FIFO would block the start. */
Entry entryAt (const juce::File& file)
{
    struct stat status;
    // stat follows links, so a link to a regular file counts as a file, and a link to a directory
    // or FIFO counts as other.
    if (stat (file.getFullPathName().toRawUTF8(), &status) == 0)
        return S_ISREG (status.st_mode) ? Entry::file : Entry::other;
    // A link leading nowhere is an entry all the same.
    return lstat (file.getFullPathName().toRawUTF8(), &status) == 0 ? Entry::other : Entry::missing;
}
} // namespace

StandaloneSettings::StandaloneSettings (const juce::File& fileToUse) : file (fileToUse)
{
    // Values and problems are in place before the holder reads anything from this set.
    open();
}

StandaloneSettings::~StandaloneSettings()
{
    saveIfNeeded();
}

juce::File StandaloneSettings::defaultFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

void StandaloneSettings::open()
{
    SettingsFileContents contents;
    switch (entryAt (file))
    {
        // Nothing is read and nothing is refused: the set stays empty and the file is not written
        // until a value changes.
        case Entry::missing:
            return;
        case Entry::other:
            contents.problems.add ("it is not a file");
            break;
        case Entry::file:
        {
            juce::FileInputStream stream (file);
            juce::MemoryBlock bytes;
            if (stream.failedToOpen())
                contents.problems.add ("it cannot be opened (" + stream.getStatus().getErrorMessage() + ")");
            else
            {
                // One byte beyond the limit shows a file that is too large.
                stream.readIntoMemoryBlock (bytes, (ssize_t) SettingsFileFormat::maxBytes + 1);
                // The checks keep the reader's problems and add one for each refused value, so
                // problems covers both.
                contents = SettingsValueChecks::check (SettingsFileFormat::read (bytes.getData(), bytes.getSize()));
            }
            break;
        }
    }

    problems = contents.problems;
    {
        const juce::ScopedLock scopedLock (getLock());
        // The whole set is replaced under the set's lock, the same one save takes.
        getAllProperties() = contents.values;
    }
    if (! problems.isEmpty())
        keepAsideAndRewrite (contents.values.size() > 0);
}

void StandaloneSettings::refuse (const juce::String& name, const juce::String& reason)
{
    problems.add ("the value \"" + name + "\" was refused: " + reason);
    {
        const juce::ScopedLock scopedLock (getLock());
        getAllProperties().remove (juce::StringRef (name));
    }
    keepAsideAndRewrite (true);
}

void StandaloneSettings::keepAsideAndRewrite (bool anythingRead)
{
    const auto what = anythingRead ? "was read in part" : "could not be read";
    // An invalid keptAside means nothing has been kept aside yet; a second refusal reuses the
    // first kept file and only logs and rewrites.
    if (keptAside == juce::File() && mayWrite)
    {
        juce::String error;
        keptAside = keepAside (file, error);
        if (keptAside == juce::File())
        {
            // Whatever it holds is left for the player to recover: never written over.
            mayWrite = false;
            juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " " + what + " (" + problems.joinIntoString ("; ")
                                      + ") and could not be kept aside (" + error + "): it is left as it is, and settings are not saved.");
            return;
        }
    }
    // Once keeping aside has failed, later refusals return here without a log line.
    if (! mayWrite)
        return;
    juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " " + what + " (" + problems.joinIntoString ("; ")
                              + "): it was kept as " + keptAside.getFullPathName() + ".");
    needsWriting = true;
    // Writes now rather than after the timer, so the file on disk matches what was kept even if
    // the program stops early.
    saveIfNeeded();
}

bool StandaloneSettings::saveIfNeeded()
{
    const juce::ScopedLock scopedLock (getLock());
    // Nothing pending counts as success.
    return ! needsWriting || save();
}

bool StandaloneSettings::save()
{
    // Stops a pending timed write, so the same values are not written twice.
    stopTimer();
    // Refuses when something other than a file now sits at the name, for example a directory made
    // after opening.
    if (! mayWrite || entryAt (file) == Entry::other || ! file.getParentDirectory().createDirectory())
        return false;

    // The text goes to a file beside the target, which then replaces it, so a failed write leaves
    // the old file whole.
    juce::TemporaryFile temporary (file);
    const auto text = SettingsFileFormat::write (getAllProperties());
    // On failure needsWriting stays true, so the next saveIfNeeded tries again.
    if (! temporary.getFile().replaceWithText (text, false, false, "\n") || ! temporary.overwriteTargetFileWithTemporary())
        return false;
    needsWriting = false;
    return true;
}

void StandaloneSettings::propertyChanged()
{
    needsWriting = true;
    startTimer (millisecondsBeforeSaving);
}

void StandaloneSettings::timerCallback()
{
    saveIfNeeded();
}
