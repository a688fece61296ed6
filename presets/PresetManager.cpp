#include "presets/PresetManager.h"

#include "presets/FactoryPresetNames.h"
#include "presets/UntrustedNumbers.h"
#include "presets/UntrustedState.h"
#include "presets/UntrustedXml.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace Service
{
namespace
{
juce::File findPresetsDirectory()
{
    // The common documents location is /opt on Linux, which users cannot write; there
    // the presets live in the user's own documents folder instead.
   #if JUCE_LINUX
    const auto base = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
   #else
    const auto base = juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
   #endif
    return base.getChildFile ("Halvern DSP").getChildFile (juce::String ("Zelvo") + " Presets");
}

// Read from the running state before a load and carried into the loaded tree.
const char* const keptProperties[] = {
    "muteInputInitialized", "bufferSizeInitialized", "size", "p1n", "p2n", "p3n", "p4n", "p5n"
};

bool hasCharacterTheFileSystemRejects (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return true;
       #if JUCE_WINDOWS || JUCE_MAC
        if (c == ':')
            return true;
       #endif
       #if JUCE_WINDOWS
        if (juce::String ("<>\"|?*").containsChar (c))
            return true;
       #endif
    }
    return false;
}

#if JUCE_WINDOWS
bool isReservedWindowsName (const juce::String& name)
{
    // Windows strips trailing dots and blanks, and device names are not files at all.
    if (name.endsWithChar ('.') || name.endsWithChar (' '))
        return true;
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL",
                                             "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                             "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    return devices.contains (stem);
}
#endif

/** Follows links, so that a link to a preset file counts and a dangling or looping
    link, a folder, a pipe (whose read would block) or a device does not. */
bool isRegularFile (const juce::File& file)
{
   #if JUCE_LINUX
    struct stat info {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #else
    return file.existsAsFile();
   #endif
}

/** The name of JUCE's temporary file beside a target ("<name>_temp<hex>"), which older
    versions wrote into the presets folder and a crash could leave behind. */
bool isJuceTemporaryName (const juce::String& name)
{
    const auto marker = name.lastIndexOf ("_temp");
    if (marker < 0)
        return false;
    const auto digits = name.substring (marker + 5);
    return digits.length() >= 1 && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

const juce::String savingPrefix { ".saving-" }, savingSuffix { ".tmp" };

/** The owner of a save's temporary file: ".saving-<pid>-<hex>.tmp", or, as versions
    before wrote them, ".saving-<hex>.tmp", which names no process. */
OwnedTemporaryFile::Owner savingFileOwner (const juce::String& name)
{
    if (! name.startsWith (savingPrefix) || ! name.endsWith (savingSuffix)
        || name.length() <= savingPrefix.length() + savingSuffix.length())
        return {};

    const auto mark = name.substring (savingPrefix.length(), name.length() - savingSuffix.length());
    if (const auto pid = OwnedTemporaryFile::readOwnerMark (mark))
        return { OwnedTemporaryFile::Owner::Kind::process, *pid };
    if (OwnedTemporaryFile::isRandomMark (mark))
        return { OwnedTemporaryFile::Owner::Kind::unrecorded, 0 };
    return {};
}

// A save writes one small document and renames it within a second; an older version
// still running somewhere touches its file all the while it writes. An hour is far
// beyond any save, even to a stalled network folder, and short enough that a crash's
// leftovers go the same day.
const auto unrecordedSavingFileAge = juce::RelativeTime::hours (1.0);
} // namespace

const juce::File PresetManager::presetsDirectory = findPresetsDirectory();
const juce::String PresetManager::presetExtension { "preset" };
const juce::String PresetManager::presetNameProperty { "presetName" };

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvts)
    : valueTreeState (apvts)
{
    if (! presetsDirectory.exists())
        presetsDirectory.createDirectory(); // creates the missing parents too; failure is not reported

    valueTreeState.state.addListener (this);
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));
}

PresetManager::~PresetManager()
{
    valueTreeState.state.removeListener (this);
}

void PresetManager::valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged)
{
    currentPreset.referTo (treeWhichHasBeenChanged.getPropertyAsValue (presetNameProperty, nullptr));
}

juce::String PresetManager::getCurrentPreset() const
{
    return currentPreset.getValue().toString();
}

bool PresetManager::isAcceptablePresetName (const juce::String& presetName)
{
    const auto trimmed = presetName.trim();
    if (trimmed.isEmpty() || trimmed == "." || trimmed == "..")
        return false;
    if (hasCharacterTheFileSystemRejects (presetName))
        return false;
   #if JUCE_WINDOWS
    if (isReservedWindowsName (presetName))
        return false;
   #endif

    // Writes go through a temporary file of a short name of its own.
    const auto fileName = presetName + "." + presetExtension;
    if (fileName.getNumBytesAsUTF8() > (size_t) maxFileNameBytes)
        return false;

    // Whatever the checks above missed: the file must be exactly that child of the folder.
    const auto file = presetsDirectory.getChildFile (fileName);
    return file.getParentDirectory() == presetsDirectory && file.getFileName() == fileName;
}

juce::File PresetManager::getPresetFile (const juce::String& presetName)
{
    if (! isAcceptablePresetName (presetName))
        return {};
    return presetsDirectory.getChildFile (presetName + "." + presetExtension);
}

juce::int64 PresetManager::getCreationTimeMs (const juce::File& file)
{
   #if JUCE_LINUX
    // JUCE reports the status-change time on Linux; the birth time is the creation time.
    struct statx info {};
    if (statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME) != 0)
        return (juce::int64) info.stx_btime.tv_sec * 1000 + (juce::int64) info.stx_btime.tv_nsec / 1000000;
   #endif
    return file.getCreationTime().toMilliseconds();
}

bool PresetManager::isNewerFile (const juce::File& a, const juce::File& b)
{
    return getCreationTimeMs (a) > getCreationTimeMs (b);
}

juce::StringArray PresetManager::getAllPresets() const
{
    juce::StringArray presets (factoryPresetNames);

    struct UserPreset { juce::int64 created; juce::String name; };
    std::vector<UserPreset> userPresets;
    const auto suffix = "." + presetExtension;
    for (const auto& file : presetsDirectory.findChildFiles (juce::File::findFiles, false, "*" + suffix))
    {
        // The name before the extension; a file named just ".preset" has none.
        const auto name = file.getFileName().dropLastCharacters (suffix.length());
        // A file under a factory name is that factory preset's file, never a user preset.
        if (name.isEmpty() || factoryPresetNames.contains (name) || isJuceTemporaryName (name)
            || ! isAcceptablePresetName (name) || ! isRegularFile (file))
            continue;
        userPresets.push_back ({ getCreationTimeMs (file), name });
    }

    // Times are read once: a file changing during the sort must not break the ordering.
    std::sort (userPresets.begin(), userPresets.end(),
               [] (const UserPreset& a, const UserPreset& b) { return a.created > b.created; });

    for (const auto& preset : userPresets)
        presets.add (preset.name);
    return presets;
}

std::unique_ptr<juce::XmlElement> PresetManager::readPresetFile (const juce::File& file, juce::String& error) const
{
    if (! isRegularFile (file))
    {
        error = "there is no such preset file";
        return nullptr;
    }

    auto xml = UntrustedXml::parseFile (file, error);
    if (xml == nullptr)
        return nullptr;

    // Any other root would become the state tree's type, which the host's next restore
    // refuses: every setting of the project would come back at its default. Letter case
    // is ignored, as the restore ignores it.
    if (! xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString()))
    {
        error = "it is not a preset of this program";
        return nullptr;
    }
    return xml;
}

juce::Result PresetManager::loadPreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (file == juce::File())
        return juce::Result::fail (quoted (presetName) + " is not a preset name.");

    juce::String error;
    const auto xml = readPresetFile (file, error);
    if (xml == nullptr)
        return juce::Result::fail ("The preset " + quoted (presetName) + " was not loaded: " + error + ".");

    auto newState = UntrustedState::fromXml (*xml, error);
    if (! newState.isValid())
        return juce::Result::fail ("The preset " + quoted (presetName) + " was not loaded: " + error + ".");
    UntrustedNumbers::makeParameterValuesSafe (newState);

    // The tree is completed before it replaces the state: a host may copy the state on
    // another thread at any time, and only the replacement is under the copy's lock.
    for (const auto* key : keptProperties)
        if (const auto* value = valueTreeState.state.getPropertyPointer (key))
            newState.setProperty (key, *value, nullptr);
    newState.setProperty (presetNameProperty, presetName, nullptr);

    if (const auto fits = UntrustedState::checkSavesWithinLimits (newState, valueTreeState.processor); fits.failed())
        return juce::Result::fail ("The preset " + quoted (presetName) + " was not loaded: " + fits.getErrorMessage() + ".");

    // Re-binds currentPreset through valueTreeRedirected and loads the parameters.
    valueTreeState.replaceState (newState);
    return juce::Result::ok();
}

juce::Result PresetManager::savePreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (file == juce::File())
        return juce::Result::fail (quoted (presetName) + " cannot be a preset name: please choose another name.");
    if (factoryPresetNames.contains (presetName))
        return juce::Result::fail (quoted (presetName) + " is the name of a factory preset: please choose another name.");
    // The listing hides such names, so a preset saved under one would vanish.
    if (isJuceTemporaryName (presetName))
        return juce::Result::fail (quoted (presetName) + " looks like a temporary file's name: please choose another name.");

    // The copy records the preset's own name; the running state takes it only once the
    // file is written.
    auto copy = valueTreeState.copyState();
    copy.setProperty (presetNameProperty, presetName, nullptr);
    const auto xml = copy.createXml();
    if (xml == nullptr)
        return juce::Result::fail ("The preset " + quoted (presetName) + " was not saved: the settings could not be written as XML.");

    const auto written = writePresetFile (*xml, file);
    if (written.failed())
        return juce::Result::fail ("The preset " + quoted (presetName) + " was not saved: " + written.getErrorMessage());

    currentPreset.setValue (presetName);
    return juce::Result::ok();
}

juce::Result PresetManager::savePresetXml (const juce::String& presetName, std::unique_ptr<juce::XmlElement> xml)
{
    const auto file = getPresetFile (presetName);
    if (file == juce::File())
        return juce::Result::fail (quoted (presetName) + " cannot be a preset name.");
    if (xml == nullptr)
        return juce::Result::fail ("There is nothing to save as " + quoted (presetName) + ".");
    return writePresetFile (*xml, file);
}

void PresetManager::deletePreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (file.existsAsFile() && file.deleteFile())
        currentPreset.setValue (juce::String());
}

int PresetManager::loadNextPreset() { return loadNeighbour (true); }
int PresetManager::loadPreviousPreset() { return loadNeighbour (false); }

int PresetManager::loadNeighbour (bool forward)
{
    const auto presets = getAllPresets();
    const auto size = presets.size();

    // Entries that do not load are stepped past; after one round (the current preset
    // last) the step gives up rather than circle for ever.
    auto index = presets.indexOf (getCurrentPreset());
    for (int attempt = 0; attempt < size; ++attempt)
    {
        if (forward)
            index = index + 1 < size ? index + 1 : 0;
        else
            index = index - 1 >= 0 ? index - 1 : size - 1;

        if (loadPreset (presets[index]).wasOk())
            return index;
    }
    return -1;
}

std::pair<juce::StringArray, juce::StringArray> PresetManager::splitPresetList (juce::StringArray list)
{
    const auto factoryCount = juce::jmin (list.size(), numFactoryPresets);
    juce::StringArray factory, user;
    for (int i = 0; i < list.size(); ++i)
        (i < factoryCount ? factory : user).add (list[i]);
    return { factory, user };
}

std::unique_ptr<OwnedTemporaryFile> PresetManager::createSavingFile (const juce::File& folder)
{
    return std::make_unique<OwnedTemporaryFile> (folder, savingPrefix, savingSuffix);
}

void PresetManager::removeAbandonedTemporaryFiles()
{
    OwnedTemporaryFile::removeAbandoned (presetsDirectory, savingFileOwner, unrecordedSavingFileAge);
}

juce::Result PresetManager::writePresetFile (const juce::XmlElement& xml, const juce::File& file)
{
    if (file.isDirectory())
        return juce::Result::fail ("a folder of that name is in the way.");

    // Written in full to a hidden temporary file beside the target, whose name the
    // listing never shows, then renamed over the target: a preset file is either the old
    // one or the new one, never half written. JUCE's default text format: declaration,
    // CR LF, attributes wrapped after 60 characters.
    const auto temporary = createSavingFile (file.getParentDirectory());
    if (! temporary->isValid())
        return juce::Result::fail ("the presets folder cannot be written (" + temporary->getErrorMessage() + ").");

    juce::MemoryOutputStream text;
    xml.writeTo (text, juce::XmlElement::TextFormat());
    if (! temporary->write (text.getData(), text.getDataSize()))
        return juce::Result::fail ("the file could not be written.");

    // Shared or private as the preset was, or as any new document of the user.
    if (! temporary->renameOver (file, OwnedTemporaryFile::Access::document))
        return juce::Result::fail ("the file could not be replaced.");
    return juce::Result::ok();
}
} // namespace Service
