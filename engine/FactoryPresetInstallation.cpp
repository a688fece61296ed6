// Factory preset installation: every engine construction writes the 20 embedded
// factory presets into the presets folder, by way of a temporary file each, so that a
// missing, damaged or outdated factory file is restored at the next start. A preset
// that someone saved under a factory name is left alone.
#include "engine/EqAudioProcessor.h"

#include "presets/FactoryPresetNames.h"
#include "presets/OwnedTemporaryFile.h"
#include "presets/PresetManager.h"
#include "presets/UntrustedXml.h"
#include "resources/NamedResources.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstring>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
/** The installation's own sub-folder of the temporary location.

    The temporary location is shared with every local user on Linux and macOS. A file
    planted there under a factory name would be parsed and become that factory preset,
    so the files go into a sub-folder only this user can enter. On Windows the
    temporary folder is already per user. */
juce::File temporaryPresetFolder()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
   #if JUCE_WINDOWS
    return temp.getChildFile ("Zelvo Krane");
   #else
    return temp.getChildFile ("zelvo-krane-" + juce::String ((juce::int64) getuid()));
   #endif
}

/** Creates the folder with mode 0700, or accepts an existing one only when it is a
    real folder (no link) owned by this user, narrowing its permissions to 0700. Another
    local user can create the name first, or put a link there: such a folder is refused,
    with the reason. */
juce::Result makePrivateFolder (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return folder.createDirectory();
   #else
    const auto failure = [] (const juce::String& what)
    { return juce::Result::fail (what + " (" + juce::String (std::strerror (errno)) + ")"); };

    const auto path = folder.getFullPathName().toStdString();
    if (mkdir (path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return failure ("it cannot be created");

    struct stat info {};
    if (lstat (path.c_str(), &info) != 0)
        return failure ("it cannot be looked at");
    if (S_ISLNK (info.st_mode))
        return juce::Result::fail ("it is a link");
    if (! S_ISDIR (info.st_mode))
        return juce::Result::fail ("it is not a folder");
    if (info.st_uid != getuid())
        return juce::Result::fail ("it belongs to another user (uid " + juce::String ((juce::int64) info.st_uid) + ")");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod (path.c_str(), S_IRWXU) != 0)
        return failure ("others may enter it, and that cannot be changed");
    return juce::Result::ok();
   #endif
}

/** The owner of a temporary file in the private folder, as createTemporaryPresetFile
    names them: ".<name>.preset.<pid>-<random hex>.tmp". Hidden, so that it never looks
    like a preset while it is being written. */
Service::OwnedTemporaryFile::Owner temporaryPresetFileOwner (const juce::String& name)
{
    const juce::String extension (".preset."), suffix (".tmp");
    const auto marker = name.lastIndexOf (extension);
    // marker >= 2: a name of at least one character after the leading dot.
    if (! name.startsWithChar ('.') || ! name.endsWith (suffix) || marker < 2)
        return {};

    const auto pid = Service::OwnedTemporaryFile::readOwnerMark (
        name.substring (marker + extension.length(), name.length() - suffix.length()));
    if (! pid.has_value())
        return {};
    return { Service::OwnedTemporaryFile::Owner::Kind::process, *pid };
}

/** True when the presets folder holds a preset under this factory name that is not a
    factory version. A factory file records its number ("17. Coil"), a preset saved under
    the name records the name alone; only a factory version, or a file that does not load
    at all, is rewritten, so that a preset someone saved or copied in stays. */
bool holdsSomeoneElsesPreset (const Service::PresetManager& presets, const juce::File& presetFile, int number)
{
    juce::String ignoredReason;
    const auto existing = presets.readPresetFile (presetFile, ignoredReason);
    if (existing == nullptr
        || existing->getStringAttribute (Service::PresetManager::presetNameProperty).startsWith (juce::String (number) + ". "))
        return false;

    juce::Logger::writeToLog ("Kept " + presetFile.getFullPathName() + ": it is not a factory preset");
    return true;
}
} // namespace

void EqAudioProcessor::installFactoryPreset (int number)
{
    const auto name = number >= 1 && number <= factoryPresetNames.size() ? factoryPresetNames[number - 1] : juce::String();

    int size = 0;
    const auto resourceName = "_" + juce::String (number) + "_preset";
    const char* data = getNamedResource (resourceName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return;

    const auto fileName = name + ".preset";
    juce::String refusal;
    const auto own = createTemporaryPresetFile (fileName, refusal);
    if (refusal.isNotEmpty())
        logInstallationProblem ("Refused the temporary folder " + temporaryPresetFolder().getFullPathName() + ": " + refusal
                                + ". Factory presets are written through hidden files in "
                                + Service::PresetManager::presetsDirectory.getFullPathName() + " instead.");

    juce::String error;
    auto element = writeTemporaryPresetFile (*own, data, size, fileName, error);
    if (element == nullptr)
        logInstallationProblem ("Error: factory presets cannot be written through "
                                + own->getFile().getParentDirectory().getFullPathName() + ": " + error);
    else if (! holdsSomeoneElsesPreset (*presetManager, Service::PresetManager::getPresetFile (name), number))
        presetManager->savePresetXml (name, std::move (element));
}

// Every engine starts by installing the twenty presets: a problem all of them share is
// one line, not twenty.
void EqAudioProcessor::logInstallationProblem (const juce::String& line)
{
    if (loggedInstallationProblems.addIfNotAlreadyThere (line))
        juce::Logger::writeToLog (line);
}

// Every program start (the standalone program, each plug-in instance, a host's plug-in
// scan) constructs an engine, and the engine's construction is where both kinds of
// temporary file are written: so the files of processes killed before their rename are
// removed here, and a crash leaves its files only until the next start.
void EqAudioProcessor::removeAbandonedTemporaryFiles()
{
    const auto folder = temporaryPresetFolder();
    // The same checks as before writing there: a folder that others could have prepared
    // is not looked into.
    if (folder.isDirectory() && makePrivateFolder (folder).wasOk())
        Service::OwnedTemporaryFile::removeAbandoned (folder, temporaryPresetFileOwner, juce::RelativeTime());

    Service::PresetManager::removeAbandonedTemporaryFiles();
}

// The presets folder is this user's own and on the file system of the preset files, so
// a save's hidden file there serves when the private folder does not: the manager's
// cleanup removes it as any save's file once its process has ended.
std::unique_ptr<Service::OwnedTemporaryFile> EqAudioProcessor::createTemporaryPresetFile (const juce::String& fileName,
                                                                                         juce::String& refusal)
{
    const auto folder = temporaryPresetFolder();

    // Nothing is written to, or read from, a folder that others could have prepared.
    if (const auto usable = makePrivateFolder (folder); usable.failed())
    {
        refusal = usable.getErrorMessage();
    }
    else
    {
        auto file = std::make_unique<Service::OwnedTemporaryFile> (folder, "." + fileName + ".", ".tmp");
        if (file->isValid())
            return file;
        refusal = "no file can be created in it (" + file->getErrorMessage() + ")";
    }
    return Service::PresetManager::createSavingFile (Service::PresetManager::presetsDirectory);
}

// Each call writes and parses a file of its own, then, in the private folder, renames it
// over the shared name, so that processes installing at the same time never find their
// file gone or half written: every writer brings the same bytes, so whichever rename
// comes last leaves the same file. A file in the presets folder is never renamed: it
// goes once parsed, and the preset manager writes the preset.
std::unique_ptr<juce::XmlElement> EqAudioProcessor::writeTemporaryPresetFile (Service::OwnedTemporaryFile& own,
                                                                             const char* data, int size,
                                                                             const juce::String& fileName,
                                                                             juce::String& error)
{
    if (! own.isValid())
    {
        error = own.getErrorMessage();
        return {};
    }
    if (! own.write (data, (size_t) juce::jmax (0, size)))
    {
        error = "the file could not be written";
        return {};
    }

    // Read back by the one parser the program has for XML from files, before the file
    // is shared: no other process writes this one.
    auto element = Service::UntrustedXml::parseFile (own.getFile(), error);
    if (element == nullptr)
        return {};

    const auto folder = temporaryPresetFolder();
    if (own.getFile().getParentDirectory() == folder
        && ! own.renameOver (folder.getChildFile (fileName), Service::OwnedTemporaryFile::Access::ownerOnly))
    {
        error = "the file could not be renamed";
        return {};
    }
    return element;
}
