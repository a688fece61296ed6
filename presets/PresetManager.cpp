#include "presets/PresetManager.h"

#include "presets/FactoryPresetNames.h"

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

// Read from the running state before a load and written back after it.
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

// Longest file name (in UTF-8 bytes) that the common file systems accept.
constexpr size_t maxFileNameBytes = 255;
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

    const auto fileName = presetName + "." + presetExtension;
    if (fileName.getNumBytesAsUTF8() > maxFileNameBytes)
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
    for (const auto& file : presetsDirectory.findChildFiles (juce::File::findFiles, false, "*." + presetExtension))
    {
        const auto name = file.getFileNameWithoutExtension();
        // A file under a factory name is that factory preset's file, never a user preset.
        if (factoryPresetNames.contains (name) || ! isAcceptablePresetName (name))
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

void PresetManager::loadPreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (! file.existsAsFile())
        return;

    const auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr)
        return;

    const auto newState = juce::ValueTree::fromXml (*xml);
    if (! newState.isValid())
        return;

    struct Kept { juce::Identifier key; juce::var value; };
    std::vector<Kept> kept;
    for (const auto* key : keptProperties)
        if (const auto* value = valueTreeState.state.getPropertyPointer (key))
            kept.push_back ({ key, *value });

    // Re-binds currentPreset through valueTreeRedirected and loads the parameters.
    valueTreeState.replaceState (newState);

    for (const auto& property : kept)
        valueTreeState.state.setProperty (property.key, property.value, nullptr);

    currentPreset.setValue (presetName);
}

void PresetManager::savePreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (file == juce::File())
        return;

    // The name changes before the copy so that the file records its own name.
    currentPreset.setValue (presetName);

    if (const auto xml = valueTreeState.copyState().createXml())
        writePresetFile (*xml, file);
}

void PresetManager::savePresetXml (const juce::String& presetName, std::unique_ptr<juce::XmlElement> xml)
{
    const auto file = getPresetFile (presetName);
    if (file != juce::File() && xml != nullptr)
        writePresetFile (*xml, file);
}

void PresetManager::deletePreset (const juce::String& presetName)
{
    const auto file = getPresetFile (presetName);
    if (file.existsAsFile() && file.deleteFile())
        currentPreset.setValue (juce::String());
}

int PresetManager::loadNextPreset()
{
    const auto presets = getAllPresets();
    if (presets.isEmpty())
        return -1;

    const auto current = presets.indexOf (getCurrentPreset());
    const auto next = current + 1 < presets.size() ? current + 1 : 0;
    loadPreset (presets[next]);
    return next;
}

int PresetManager::loadPreviousPreset()
{
    const auto presets = getAllPresets();
    if (presets.isEmpty())
        return -1;

    const auto current = presets.indexOf (getCurrentPreset());
    const auto previous = current - 1 >= 0 ? current - 1 : presets.size() - 1;
    loadPreset (presets[previous]);
    return previous;
}

std::pair<juce::StringArray, juce::StringArray> PresetManager::splitPresetList (juce::StringArray list)
{
    const auto factoryCount = juce::jmin (list.size(), numFactoryPresets);
    juce::StringArray factory, user;
    for (int i = 0; i < list.size(); ++i)
        (i < factoryCount ? factory : user).add (list[i]);
    return { factory, user };
}

void PresetManager::writePresetFile (const juce::XmlElement& xml, const juce::File& file)
{
    // JUCE's default text format: declaration, CR LF, attributes wrapped after 60
    // characters. The write goes through a temporary file beside the target.
    xml.writeTo (file, juce::XmlElement::TextFormat());
}
} // namespace Service
