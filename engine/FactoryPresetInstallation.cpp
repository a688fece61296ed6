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
    real folder (no link) owned by this user, narrowing its permissions to 0700. */
bool makePrivateFolder (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return folder.createDirectory().wasOk();
   #else
    const auto path = folder.getFullPathName().toStdString();
    if (mkdir (path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;

    struct stat info {};
    if (lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != getuid())
        return false;
    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 || chmod (path.c_str(), S_IRWXU) == 0;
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

    auto [file, element] = writeTemporaryPresetFile (data, size, name + ".preset");

    // The file's name, not the element's "presetName" (which numbers the preset), names it.
    if (! file.existsAsFile())
        juce::Logger::writeToLog ("Error: File does not exist at "
                                  + temporaryPresetFolder().getChildFile (name + ".preset").getFullPathName());
    else if (! holdsSomeoneElsesPreset (*presetManager, Service::PresetManager::getPresetFile (name), number))
        presetManager->savePresetXml (file.getFileNameWithoutExtension(), std::move (element));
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
    if (folder.isDirectory() && makePrivateFolder (folder))
        Service::OwnedTemporaryFile::removeAbandoned (folder, temporaryPresetFileOwner, juce::RelativeTime());

    Service::PresetManager::removeAbandonedTemporaryFiles();
}

std::unique_ptr<Service::OwnedTemporaryFile> EqAudioProcessor::createTemporaryPresetFile (const juce::String& fileName)
{
    const auto folder = temporaryPresetFolder();

    // Nothing is written to, or read from, a folder that others could have prepared.
    if (! makePrivateFolder (folder))
        return {};

    auto file = std::make_unique<Service::OwnedTemporaryFile> (folder, "." + fileName + ".", ".tmp");
    if (! file->isValid())
        return {};
    return file;
}

// Each call writes and parses a file of its own, then renames it over the shared name,
// so that processes installing at the same time never find their file gone or half
// written: every writer brings the same bytes, so whichever rename comes last leaves the
// same file. An empty File when this call could not write its file.
std::pair<juce::File, std::unique_ptr<juce::XmlElement>>
    EqAudioProcessor::writeTemporaryPresetFile (const char* data, int size, const juce::String& fileName)
{
    const auto folder = temporaryPresetFolder();
    const auto own = createTemporaryPresetFile (fileName);
    if (own == nullptr || ! own->write (data, (size_t) juce::jmax (0, size)))
        return {};

    // Read back by the one parser the program has for XML from files, before the file
    // is shared: no other process writes this one.
    juce::String ignoredReason;
    auto element = Service::UntrustedXml::parseFile (own->getFile(), ignoredReason);

    const auto file = folder.getChildFile (fileName);
    if (! own->renameOver (file))
        return {};
    return { file, std::move (element) };
}
