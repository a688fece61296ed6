#pragma once

#include "presets/OwnedTemporaryFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>

namespace Service
{
/** Lists, loads, saves and deletes the preset files of the presets folder, and keeps
    the current preset's name in the engine's state tree ("presetName").

    One manager per engine, over the engine's parameter state. Message thread only;
    it holds no list, cache or file handle between calls. Preset files are outside
    input (players share them): a refused name, a missing, unreadable or refused file
    and a failed write or delete leave the state and the folder as they were, and load
    and save say why in their result. */
class PresetManager : public juce::ValueTree::Listener
{
public:
    /** The folder all presets live in, shared by every user and deliverable. */
    static const juce::File presetsDirectory;
    /** File extension of preset files, without the dot. */
    static const juce::String presetExtension;
    /** The state-tree property holding the current preset's name. */
    static const juce::String presetNameProperty;
    /** Longest file name (in UTF-8 bytes) that the common file systems accept; a preset's
        name may use all of it but the extension. */
    static constexpr int maxFileNameBytes = 255;

    /** Creates the presets folder when missing and binds to the state's "presetName". */
    explicit PresetManager (juce::AudioProcessorValueTreeState& apvts);
    ~PresetManager() override;

    /** The 20 factory names in their order, then the user presets, newest first. */
    juce::StringArray getAllPresets() const;
    juce::String getCurrentPreset() const;

    /** Replaces the state by the preset file's tree, keeping the running state's
        first-run flags, editor scale and quick-slot names. */
    juce::Result loadPreset (const juce::String& presetName);
    /** Writes the whole state under presetName and makes it current. Factory names are
        reserved: a user preset under one would hide the factory preset. */
    juce::Result savePreset (const juce::String& presetName);
    /** Writes a given element under presetName; the current preset stays as it is. */
    juce::Result savePresetXml (const juce::String& presetName, std::unique_ptr<juce::XmlElement> xml);
    /** Deletes the preset's file; a successful delete leaves no current preset. */
    void deletePreset (const juce::String& presetName);

    /** Load the entry after / before the current preset in getAllPresets, wrapping
        around and stepping past entries that do not load; return the index of the
        entry loaded, or -1 when none loads (or the list is empty). */
    int loadNextPreset();
    int loadPreviousPreset();

    /** The factory part (the first numFactoryPresets entries) and the user part. */
    static std::pair<juce::StringArray, juce::StringArray> splitPresetList (juce::StringArray list);

    /** True when a is newer than b by creation time (milliseconds since 1970; 0 when
        unknown), the order of the user presets in the list. */
    static bool isNewerFile (const juce::File& a, const juce::File& b);
    /** A file's creation time in milliseconds since 1970, 0 when it cannot be read. */
    static juce::int64 getCreationTimeMs (const juce::File& file);

    /** A preset name is outside input that becomes a path: it is accepted only when
        its file lies directly in the presets folder under exactly that name (no path
        separators, not "." or "..", not blank, nothing the file system rejects). */
    static bool isAcceptablePresetName (const juce::String& presetName);
    /** The preset's file in the presets folder, or a default juce::File for a name
        that isAcceptablePresetName refuses. */
    static juce::File getPresetFile (const juce::String& presetName);

    /** The hidden file a save writes in full in folder before renaming it over the
        preset file: ".saving-<pid>-<random hex>.tmp". */
    static std::unique_ptr<OwnedTemporaryFile> createSavingFile (const juce::File& folder);
    /** Removes the saves' temporary files of the presets folder that no running process
        can still be writing (see OwnedTemporaryFile::removeAbandoned); those of the older
        form without a pid only once they are an hour old. */
    static void removeAbandonedTemporaryFiles();

    /** Reads a preset file as outside input: the element, or nullptr with the reason
        in error (not a regular file, refused or malformed XML, a root element other than
        the state's type). */
    std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error) const;

    /** Follows the live state: re-binds the current preset to "presetName" of the tree
        that has just replaced the state (a preset load or a host state restore). */
    void valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged) override;

private:
    static juce::Result writePresetFile (const juce::XmlElement& xml, const juce::File& file);
    int loadNeighbour (bool forward);

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Value currentPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace Service
