#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The standalone program's settings (audio device setup, input mute, saved state,
    window position), kept in the file JUCE's standalone program uses and handed to its
    holder in place of JUCE's properties file, which reads the file with readers made
    for trusted text.

    At opening the file is read as outside input (SettingsFileFormat) and only the
    values the program can use are kept (SettingsValueChecks). When anything of it
    could not be read or was refused, the file is first kept aside under a name saying
    so (keepAside), the log says why and where, and what was kept is written at once;
    when it cannot be kept aside it is never written. A missing file is a fresh start.
    Changes are written 3 s after the last one (as JUCE's file does) and on deletion,
    by way of a temporary file that replaces it. Message thread. */
class StandaloneSettings : public juce::PropertySet, private juce::Timer
{
public:
    explicit StandaloneSettings (const juce::File& file);
    ~StandaloneSettings() override;

    /** Where JUCE's standalone program keeps them: ~/.config/<program name>.settings. */
    static juce::File defaultFile();

    /** A value that was read but that its user refused (the engine's restore does a
        check of the saved state that needs the engine): it is removed, and the file is
        kept aside and written as at opening, unless it was already. */
    void refuse (const juce::String& name, const juce::String& reason);

    /** Writes the values when they changed since the last write; false when that failed. */
    bool saveIfNeeded();

    const juce::File& getFile() const noexcept { return file; }
    /** The name the file was kept under at opening, or an invalid File. */
    const juce::File& getKeptAsideFile() const noexcept { return keptAside; }
    /** What could not be read or was refused at opening. */
    const juce::StringArray& getProblems() const noexcept { return problems; }

private:
    void open();
    /** Keeps the file aside (when it was not already), logs why and where, and writes
        what is left at once. */
    void keepAsideAndRewrite (bool anythingRead);
    bool save();
    void propertyChanged() override;
    void timerCallback() override;

    const juce::File file;
    juce::File keptAside;
    juce::StringArray problems;
    bool needsWriting = false;
    bool mayWrite = true;
};
