// Factory preset installation: every engine construction writes the 20 embedded
// factory presets into the presets folder, by way of a temporary file each, so that a
// missing, damaged or outdated factory file is restored at the next start. A preset
// that someone saved under a factory name is left alone.
#include "engine/EqAudioProcessor.h"

#include "presets/FactoryPresetNames.h"
#include "presets/PresetManager.h"
#include "presets/UntrustedXml.h"
#include "resources/NamedResources.h"

#if JUCE_WINDOWS
 #include <filesystem>
 #include <system_error>
#else
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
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

/** A name in the private folder that no other process or installation uses: several
    processes of one user (hosts, plug-in scanners, sandboxed instances) install at the
    same time, and none may write, read or remove another's file. Hidden, so that it
    never looks like a preset while it is being written. */
juce::File ownTemporaryFile (const juce::File& folder, const juce::String& fileName)
{
   #if JUCE_WINDOWS
    const auto process = juce::String();
   #else
    const auto process = juce::String ((juce::int64) getpid()) + "-";
   #endif
    return folder.getChildFile ("." + fileName + "." + process
                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
}

/** Creates the file afresh (never opening an existing file or a link) and writes the
    bytes in full. On failure nothing of it is left. */
bool writeNewFile (const juce::File& file, const char* data, size_t size)
{
   #if JUCE_WINDOWS
    if (file.exists())
        return false;

    bool written = false;
    {
        juce::FileOutputStream out (file);
        written = out.openedOk() && out.write (data, size) && (out.flush(), out.getStatus().wasOk());
    }
   #else
    const auto path = file.getFullPathName();
    const int descriptor = open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return false;

    bool written = true;
    for (size_t done = 0; written && done < size;)
    {
        const auto count = write (descriptor, data + done, size - done);
        if (count > 0)
            done += (size_t) count;
        else
            written = count < 0 && errno == EINTR;
    }
    written = close (descriptor) == 0 && written;
   #endif

    if (! written)
        file.deleteFile();
    return written;
}

/** Renames source over target in one step: a reader of target finds the previous file
    or the new one, never none and never a part of one. JUCE's moveFileTo removes an
    existing target first, which would leave a moment without a file. */
bool moveIntoPlace (const juce::File& source, const juce::File& target)
{
   #if JUCE_WINDOWS
    std::error_code error;
    std::filesystem::rename (source.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(), error);
    return ! error;
   #else
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
   #endif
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

// Each call writes and parses a file of its own, then renames it over the shared name,
// so that processes installing at the same time never find their file gone or half
// written: every writer brings the same bytes, so whichever rename comes last leaves the
// same file. An empty File when this call could not write its file.
std::pair<juce::File, std::unique_ptr<juce::XmlElement>>
    EqAudioProcessor::writeTemporaryPresetFile (const char* data, int size, const juce::String& fileName)
{
    const auto folder = temporaryPresetFolder();

    // Nothing is written to, or read from, a folder that others could have prepared.
    if (! makePrivateFolder (folder))
        return {};

    const auto own = ownTemporaryFile (folder, fileName);
    if (! writeNewFile (own, data, (size_t) juce::jmax (0, size)))
        return {};

    // Read back by the one parser the program has for XML from files, before the file
    // is shared: no other process writes this one.
    juce::String ignoredReason;
    auto element = Service::UntrustedXml::parseFile (own, ignoredReason);

    const auto file = folder.getChildFile (fileName);
    if (! moveIntoPlace (own, file))
    {
        own.deleteFile();
        return {};
    }
    return { file, std::move (element) };
}
